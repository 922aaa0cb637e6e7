"""Faults a careless host or a hostile environment can provoke: overlapping runs, signals,
proxy credentials, stuck name resolution, output that cannot be written, odd arguments."""

import os
import signal
import subprocess
import textwrap

import pytest
from conftest import PYTHON, Answer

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

