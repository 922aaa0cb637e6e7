"""The `cv` entry: statuses, the hand-over to `trevik`, and how signals end a command."""

import os
import signal
import subprocess
import time

import pytest
from conftest import PYTHON, Answer, full_pipe, writing_to


def test_no_command_hands_over_to_trevik(cv):
    cv.fake("trevik", 'echo "trevik ran"')
    out = cv("--version", "x y")
    assert (out.status, out.stdout, out.stderr) == (0, "trevik ran\n", "")
    assert cv.calls("trevik") == [["--version", "x y"]]


@pytest.mark.parametrize("words", [["instnace", "list"], ["--version"], ["-x"]])
def test_words_that_are_no_command_without_trevik_are_a_usage_error(cv, words):
    cv.env["PATH"] = str(cv.bin_dir)
    out = cv(*words)
    assert (out.status, out.stdout) == (2, "")
    assert out.stderr == (
        f"error: unrecognized subcommand '{words[0]}'\n\n"
        "Usage: cv [ARGS]... [COMMAND]\n\n"
        "For more information, try '--help'.\n"
    )


def test_no_words_without_trevik_show_the_help_page_on_standard_error(cv):
    page = cv("--help").stdout
    cv.env["PATH"] = str(cv.bin_dir)
    out = cv()
    assert (out.status, out.stdout, out.stderr) == (2, "", page)
    assert page.startswith("Usage: cv [ARGS]... [COMMAND]\n")


def test_run_statuses_and_silence(cv):
    out = cv.python(
        """
        from corvane import _corv
        print(_corv.run([]), _corv.run(["cv"]), _corv.run(("cv",)))
        """
    )
    assert (out.status, out.stdout, out.stderr) == (0, "-1 -1 -1\n", "")


def _run_until_requested(cv, double, signal_number):
    """Starts `cv instance list` against a double that holds its answer, then signals it."""
    double.script("GET", "/v2/spot/bids", Answer(delay_head=20, body={"data": []}))
    cv.use(double)
    seen = len(double.requests("GET", "/v2/spot/bids"))
    process = cv.start("instance", "list")
    deadline = time.monotonic() + 10
    while len(double.requests("GET", "/v2/spot/bids")) == seen and time.monotonic() < deadline:
        if process.poll() is not None:
            break
        time.sleep(0.02)
    return process


def test_signals_end_a_waiting_command_and_leave_a_pipe_alone(cv, double):
    for signal_number, status in ((signal.SIGINT, 130), (signal.SIGTERM, 143), (signal.SIGHUP, 129)):
        process = _run_until_requested(cv, double, signal_number)
        assert process.poll() is None, process.communicate()
        process.send_signal(signal_number)
        stdout, _ = process.communicate(timeout=10)
        assert process.returncode == status
        # Not a terminal: the pipe holds the command's output and nothing else.
        assert stdout == b"Fetching bids...\n"


def test_ctrl_c_reaches_python_again_after_run(cv, double):
    double.script("GET", "/v2/spot/bids", Answer(delay_head=0.3, body={"data": []}))
    cv.use(double)
    out = cv.python(
        """
        import os, signal
        from corvane import _corv
        try:
            _corv.run(["cv", "instance", "list"])
        except RuntimeError:
            pass
        try:
            os.kill(os.getpid(), signal.SIGINT)
            import time; time.sleep(1)
            print("no interrupt")
        except KeyboardInterrupt:
            print("interrupted")
        """
    )
    assert out.stdout.endswith("interrupted\n"), out


def test_bad_log_directives_warn_once_at_the_first_run(cv):
    cv.env["CORVANE_CLI_LOG"] = "_corv=loud,a=b=c"
    out = cv.python(
        """
        import os
        from corvane import _corv
        _corv.run(["cv"])
        os.environ["CORVANE_CLI_LOG"] = "nonsense=worse"
        _corv.run(["cv"])
        """
    )
    assert out.stderr == (
        "warning: invalid logging spec 'loud', ignoring it\n"
        "warning: invalid logging spec 'a=b=c', ignoring it\n"
    )



@pytest.mark.parametrize(
    "signal_number, status", [(signal.SIGINT, 130), (signal.SIGTERM, 143), (signal.SIGHUP, 129)]
)
@pytest.mark.parametrize(
    "args, stuck",
    [
        (["instance", "-x"], 2),  # before a command: the plain handlers
        (["--help"], 1),
        (["instance", "list"], 1),  # a command: the watcher, which must not wait for the writer
    ],
)
def test_signals_end_cv_stuck_on_a_full_pipe(cv, double, args, stuck, signal_number, status):
    cv.use(double)
    read_end, write_end = full_pipe()
    streams = {"stdout": subprocess.PIPE, "stderr": subprocess.PIPE}
    streams["stdout" if stuck == 1 else "stderr"] = write_end
    process = subprocess.Popen(
        [PYTHON, "-m", "corvane", *args],
        env=cv.env,
        cwd=cv.home,
        stdin=subprocess.DEVNULL,
        **streams,
    )
    os.close(write_end)
    try:
        deadline = time.monotonic() + 30
        while not writing_to(process.pid, stuck):
            assert process.poll() is None and time.monotonic() < deadline
            time.sleep(0.01)
        process.send_signal(signal_number)
        process.communicate(timeout=10)
        assert process.returncode == status
        # Nothing more went into the pipe: a pipe gets no terminal reset.
        os.set_blocking(read_end, False)
        held = b""
        while chunk := os.read(read_end, 1 << 16):
            held += chunk
        assert held.strip(b".") == b""
    finally:
        process.kill()
        os.close(read_end)
