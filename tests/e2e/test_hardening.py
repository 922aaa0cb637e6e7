"""Faults a careless host or a hostile environment can provoke: overlapping runs, signals,
proxy credentials, stuck name resolution, output that cannot be written, odd arguments."""

import json
import os
import shutil
import signal
import socket
import subprocess
import textwrap
import time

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


@pytest.mark.parametrize(
    "args", [[b"ssh", b"\xff"], [b"instance", b"list", b"--project", b"p\xc3"]]
)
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
        (
            Answer(200, b"x" * 200_000, endless=True),
            65536,
            {"error": "response body larger than 65536 bytes"},
        ),
        (
            Answer(200, b"x" * 65536, content_type="text/plain"),
            65536,
            {"status": 200, "body": "x" * 65536},
        ),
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


def _mount_namespace_with(resolv_conf) -> list:
    """The command prefix that runs a program with `resolv_conf` in place of the system's, in a
    private mount namespace; empty when this machine cannot make one."""
    script = 'mount --bind "$0" /etc/resolv.conf && exec "$@"'
    prefix = ["unshare", "-m", "sh", "-c", script, str(resolv_conf)]
    if shutil.which("unshare") is None:
        return []
    try:
        done = subprocess.run(
            prefix + ["cat", "/etc/resolv.conf"], capture_output=True, timeout=10
        )
    except subprocess.TimeoutExpired:
        return []
    return prefix if done.returncode == 0 and done.stdout == resolv_conf.read_bytes() else []


def test_cancelled_transfer_in_name_resolution_blocks_nothing(cv, double, tmp_path):
    # A name server on a loopback port that takes queries and never answers.
    silent = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        silent.bind(("127.3.5.7", 53))
    except OSError:
        pytest.skip("cannot listen on a loopback name server port")
    with silent:
        resolv_conf = tmp_path / "resolv.conf"
        resolv_conf.write_text("nameserver 127.3.5.7\noptions timeout:20 attempts:1\n")
        prefix = _mount_namespace_with(resolv_conf)
        if not prefix:
            pytest.skip("cannot make a private mount namespace")
        double.script("GET", "/fail", Answer(500, b"{}", delay_head=0.3))
        double.script("GET", "/next", Answer(200, b"{}"))
        hang = "http://never-resolves.example:1/"
        args = ["join-first-error", double.url + "/fail", hang, double.url + "/next"]
        start = time.monotonic()
        done = subprocess.run(
            prefix + [str(PROBE), *args], env=cv.env, capture_output=True, text=True, timeout=60
        )
        elapsed = time.monotonic() - start
    assert done.returncode == 0, done.stderr
    out = json.loads(done.stdout)
    assert (out["first"], out["fail_failed"], out["hang_failed"]) == (0, True, True)
    assert out["next"]["status"] == 200
    assert out["next_millis"] < 1000
    assert out["total_millis"] < 2000
    assert elapsed < 5
