"""Faults a careless host or a hostile environment can provoke: overlapping runs, signals,
proxy credentials, stuck name resolution, output that cannot be written, odd arguments."""

import json
import os
import signal
import subprocess
import textwrap

import pytest
from conftest import BUILD, PYTHON, Answer

# One slow command on a second thread while the main thread runs `--help` again and again.
_OVERLAP = """
    import os, signal, sys, threading, time
    from corvane import _corv

    def slow():
        try:
            _corv.run(["cv", "instance", "list"])
        except RuntimeError as error:
            print("slow failed:", error, file=sys.stderr)

    worker = threading.Thread(target=slow)
    worker.start()
    helps = 0
    while worker.is_alive() and helps < 200:
        _corv.run(["cv", "--help"])
        helps += 1
    if sys.argv[1] == "during":
        os.kill(os.getpid(), signal.SIGTERM)
        time.sleep(5)
        print("still alive during", flush=True)
        sys.exit(0)
    worker.join()
    try:
        os.kill(os.getpid(), signal.SIGINT)
        time.sleep(2)
        print("no interrupt", flush=True)
    except KeyboardInterrupt:
        print("interrupted", flush=True)
    os.kill(os.getpid(), signal.SIGTERM)
    time.sleep(2)
    print("still alive", flush=True)
"""


@pytest.mark.parametrize(
    "when, delay, status, last_line",
    [
        # Python's handlers are back once both runs are over.
        ("after", 1.0, -signal.SIGTERM, "interrupted"),
        # While one run still goes on, a signal ends the process as for a single run.
        ("during", 3.0, 143, ""),
    ],
)
def test_overlapping_runs_keep_signals_working(cv, double, when, delay, status, last_line):
    double.script("GET", "/v2/spot/bids", Answer(delay_head=delay, body={"data": []}))
    cv.use(double)
    done = subprocess.run(
        [PYTHON, "-c", textwrap.dedent(_OVERLAP), when],
        env=cv.env,
        cwd=cv.home,
        stdin=subprocess.DEVNULL,
        capture_output=True,
        timeout=30,
    )
    stdout = done.stdout.decode("utf-8", "replace")
    stderr = done.stderr.decode("utf-8", "replace")
    if "is not available yet" in stderr:
        pytest.skip("no command reaches the service yet")
    assert done.returncode == status, stderr
    assert "slow failed" not in stderr and "Traceback" not in stderr, stderr
    lines = [line for line in stdout.splitlines() if line in ("interrupted", "no interrupt")]
    assert lines == ([last_line] if last_line else [])
    assert "still alive" not in stdout


@pytest.mark.parametrize("args", [[b"ssh", b"\xff"], [b"instance", b"list", b"--project", b"p\xc3"]])
def test_argument_that_is_not_utf8_is_a_command_line_error(cv, args):
    done = subprocess.run(
        [PYTHON.encode(), b"-m", b"corvane", *args],
        env=cv.env,
        cwd=cv.home,
        stdin=subprocess.DEVNULL,
        capture_output=True,
        timeout=30,
    )
    assert (done.returncode, done.stdout, done.stderr) == (
        2,
        b"",
        b"error: invalid UTF-8 was detected in one or more arguments\n",
    )


PROBE = BUILD / "client_probe"


@pytest.mark.parametrize(
    "proxy",
    [
        "http://alice:S3cretPw@127.0.0.1:99999",  # curl refuses it, naming it in its error
        "alice:S3cretPw@127.0.0.1:1",  # no scheme: curl takes it and names it in a note
        "http://alice:S3c/retPw@127.0.0.1:1",  # a '/' inside the password
    ],
)
@pytest.mark.parametrize("level", ["warn", "trace"])
def test_proxy_password_never_shows(cv, double, proxy, level):
    cv.use(double)
    cv.env.update(http_proxy=proxy, no_proxy="", CORVANE_CLI_LOG=level)
    done = subprocess.run(
        [str(PROBE), "call", '{"op": "get_me"}'], env=cv.env, capture_output=True, text=True
    )
    assert done.returncode == 0, done.stderr
    assert '"api_error_text":"error in curl: ' in done.stdout  # failed at the proxy
    assert "S3c" not in done.stdout + done.stderr
    if level == "trace":
        assert "[redacted]@127.0.0.1:" in done.stderr


@pytest.mark.parametrize(
    "answer, max_body, expected",
    [
        # A server that never ends its body: reading stops at the cap.
        (Answer(200, b"x" * 200_000, endless=True), 65536, {"error": "response body larger than 65536 bytes"}),
        (Answer(200, b"x" * 65536, content_type="text/plain"), 65536, {"status": 200, "body": "x" * 65536}),
    ],
)
def test_response_body_stops_at_the_cap(cv, double, answer, max_body, expected):
    double.script("GET", "/big", answer)
    done = subprocess.run(
        [str(PROBE), "send", "GET", double.url + "/big", "--max-body", str(max_body)],
        env=cv.env,
        capture_output=True,
        text=True,
        timeout=20,
    )
    assert done.returncode == 0, done.stderr
    out = json.loads(done.stdout)
    assert {key: out[key] for key in expected} == expected
    assert out["millis"] < 5000
