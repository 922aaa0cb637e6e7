"""The `cv` entry: statuses, the hand-over to `trevik`, and how signals end a command."""

import os
import signal
import subprocess
import textwrap
import threading
import time

import pytest
from conftest import PYTHON, Answer, full_pipe, writing_to


def test_no_command_hands_over_to_trevik(cv):
    cv.fake("trevik", 'echo "trevik ran"')
    out = cv("--version", "x y")
    assert (out.status, out.stdout, out.stderr) == (0, "trevik ran\n", "")
    assert cv.calls("trevik") == [["--version", "x y"]]


# trevik starts as every program cv starts: what the caller ignored stays ignored (SIGHUP under
# `nohup`); what Python ignores for itself (SIGPIPE: `cv … | head -1` would print "Broken pipe")
# and SIGCHLD get their default, and no signal is held off.
def test_trevik_starts_with_the_callers_ignored_signals_only(cv):
    # Read by the process itself: a shell holds every signal off while it forks.
    cv.fake("trevik", "exec grep -E '^Sig(Ign|Blk)' /proc/self/status")

    def caller():
        for number in (signal.SIGHUP, signal.SIGCHLD):
            signal.signal(number, signal.SIG_IGN)
        signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGUSR1})

    proc = cv.start("--version", preexec_fn=caller)
    out, err = proc.communicate(timeout=30)
    masks = dict(line.split(":") for line in out.decode().splitlines())
    assert (proc.returncode, err) == (0, b"")
    assert {name: int(mask, 16) & 0x7FFFFFFF for name, mask in masks.items()} == {
        "SigBlk": 0,
        "SigIgn": 1 << (signal.SIGHUP - 1),
    }


def _usage_error(message: str, tip: str = "") -> str:
    return f"error: {message}\n\n{tip}Usage: cv [ARGS]... [COMMAND]\n\nFor more information, try '--help'.\n"


# Without trevik the top level answers as any level below it answers a wrong word.
@pytest.mark.parametrize(
    "words, answer",
    [
        (["instnace", "list"], _usage_error("unrecognized subcommand 'instnace'",
                                            "  tip: a similar subcommand exists: 'instance'\n\n")),
        (["hlep"], _usage_error("unrecognized subcommand 'hlep'",
                                "  tip: a similar subcommand exists: 'help'\n\n")),
        (["zzz", "--help"], _usage_error("unrecognized subcommand 'zzz'")),
        (["--version"], _usage_error("unexpected argument '--version' found")),
        (["-x", "setup"], _usage_error("unexpected argument '-x' found")),
        (["--hepl"], _usage_error("unexpected argument '--hepl' found",
                                  "  tip: a similar argument exists: '--help'\n\n")),
        (["--help=all"], _usage_error("unexpected value 'all' for '--help' found; no more were expected")),
        (["--", "setup"], _usage_error("unexpected argument 'setup' found")),
    ],
)
def test_words_that_are_no_command_without_trevik_are_a_usage_error(cv, words, answer):
    cv.env["PATH"] = str(cv.bin_dir)
    out = cv(*words)
    assert (out.status, out.stdout, out.stderr) == (2, "", answer)


# Only what the entry can start counts as trevik, in the module's look-up and the entry's alike.
@pytest.mark.parametrize(
    "path, ran",
    [
        ("{folder}:{plain}", False),
        ("{folder}:{plain}:{program}", True),
        (":", True),  # empty entries are the current folder, which holds one
        ("", False),  # an empty PATH holds nothing
    ],
)
def test_trevik_is_an_executable_file_on_path(cv, tmp_path, path, ran):
    folder, plain, program = (tmp_path / name for name in ("folder", "plain", "program"))
    (folder / "trevik").mkdir(parents=True)
    plain.mkdir()
    (plain / "trevik").write_text("#!/bin/sh\necho plain\n")
    program.mkdir()
    for place in (program, cv.home):
        (place / "trevik").write_text("#!/bin/sh\necho trevik ran\n")
        (place / "trevik").chmod(0o755)
    cv.env["PATH"] = path.format(folder=folder, plain=plain, program=program)
    out = cv("instnace")
    if ran:
        assert (out.status, out.stdout, out.stderr) == (0, "trevik ran\n", "")
    else:
        assert (out.status, out.stdout) == (2, "")
        assert out.stderr.startswith("error: unrecognized subcommand 'instnace'\n")


def test_trevik_removed_after_the_module_found_it_leaves_the_answer_to_the_module(cv):
    trevik = cv.bin_dir / "trevik"
    cv.fake("trevik")
    out = cv.python(
        f"""
        import os, shutil, sys
        from corvane import __main__ as entry

        which = shutil.which
        def removed_first(name):
            os.remove({str(trevik)!r})
            return which(name)
        shutil.which = removed_first
        sys.argv = ["cv", "instnace"]
        entry.main()
        """
    )
    assert (out.status, out.stdout) == (2, "")
    assert out.stderr.startswith(
        "error: unrecognized subcommand 'instnace'\n\n  tip: a similar subcommand exists: 'instance'\n"
    )


@pytest.mark.parametrize("words", [[], ["--"]])
def test_no_words_without_trevik_show_the_help_page_on_standard_error(cv, words):
    page = cv("--help").stdout
    cv.env["PATH"] = str(cv.bin_dir)
    out = cv(*words)
    assert (out.status, out.stdout, out.stderr) == (2, "", page)
    assert page.startswith("Usage: cv [ARGS]... [COMMAND]\n")


def test_run_statuses_and_silence(cv):
    cv.fake("trevik")
    out = cv.python(
        """
        from corvane import _corv
        print(_corv.run([]), _corv.run(["cv"]), _corv.run(("cv",)))
        """
    )
    assert (out.status, out.stdout, out.stderr) == (0, "-1 -1 -1\n", "")


# Errors go to descriptor 2 or nowhere: with it closed they must not turn up in standard output,
# where a caller takes them for data.
@pytest.mark.parametrize(
    "args, status, stdout",
    [
        (["instance", "info", "nosuch"], 1, b"Looking for bid 'nosuch'...\n"),
        ([b"\xff"], 2, b""),  # not UTF-8
    ],
)
def test_errors_with_standard_error_closed_go_nowhere(cv, double, args, status, stdout):
    cv.use(double)
    process = cv.start(*args, preexec_fn=lambda: os.close(2))
    out, _ = process.communicate(timeout=30)
    assert (process.returncode, out) == (status, stdout)


def _run_until_requested(cv, double, signal_number):
    """Starts `cv instance list` against a double that holds its answer, then signals it."""
    double.script("GET", "/v2/spot/bids", Answer(delay_head=20, body={"data": []}))
    cv.use(double)
    seen = len(double.requests("GET", "/v2/spot/bids"))
    process = cv.start("instance", "list")
    double.wait_for("GET", "/v2/spot/bids", count=seen + 1, timeout=10)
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


# A host that holds the three signals off in every thread (as one that takes them with sigwait
# does) and runs a command from the main thread or from another: the signal still ends the run.
_HOLDING_HOST = """
    import os, signal, sys, threading
    assert os.listdir("/proc/self/task") == [str(os.getpid())]  # the only thread: later ones inherit
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT, signal.SIGTERM, signal.SIGHUP})
    from corvane import _corv

    def run():
        _corv.run(["cv", "instance", "list"])

    if sys.argv[1] == "main":
        run()
    else:
        thread = threading.Thread(target=run)
        thread.start()
        thread.join()
    sys.exit(99)
"""


@pytest.mark.parametrize(
    "signal_number, status", [(signal.SIGINT, 130), (signal.SIGTERM, 143), (signal.SIGHUP, 129)]
)
@pytest.mark.parametrize("thread", ["main", "another"])
def test_signals_end_a_run_whose_host_holds_them_off(cv, double, thread, signal_number, status):
    release = threading.Event()
    double.script("GET", "/v2/spot/bids", Answer(hold=release, body={"data": []}))
    cv.use(double)
    process = subprocess.Popen(
        [PYTHON, "-c", textwrap.dedent(_HOLDING_HOST), thread],
        env=cv.env,
        cwd=cv.home,
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
    )
    try:
        assert double.wait_for("GET", "/v2/spot/bids"), process.poll()
        process.send_signal(signal_number)
        stdout, stderr = process.communicate(timeout=10)
    finally:
        release.set()
        process.kill()
    assert (process.returncode, stdout, stderr) == (status, b"Fetching bids...\n", b"")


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
    cv.fake("trevik")  # the runs print nothing of their own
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
        stdout, stderr = process.communicate(timeout=10)
        assert process.returncode == status
        # The other stream is a pipe that takes whatever comes: no line end or reset went there.
        assert (stderr if stuck == 1 else stdout) == b""
    finally:
        process.kill()
        os.close(read_end)
