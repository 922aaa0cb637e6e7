"""How cv ends: on its own terminal after a signal, with output that cannot be written, and when a
signal arrives as one run of many ends."""

import fcntl
import json
import os
import select
import shlex
import signal
import subprocess
import termios
import textwrap
import threading

import pytest
from conftest import PYTHON, Answer, mount_namespace
from test_prompts import Terminal

NO_SPACE = "Error: Failed to write to standard output: No space left on device (os error 28)\n"


def _read_all(fd: int, until_exit: subprocess.Popen) -> bytes:
    """What the terminal showed until the process ended and its side of the terminal closed."""
    screen = b""
    while True:
        ready, _, _ = select.select([fd], [], [], 0.05)
        if ready:
            try:
                chunk = os.read(fd, 65536)
            except OSError:  # EIO: no process holds the terminal any more
                break
            if not chunk:
                break
            screen += chunk
        elif until_exit.poll() is not None:
            break
    return screen


def _hiding(folders: str) -> list:
    """The command prefix that runs a program with empty `folders`; empty when this machine cannot
    make a private mount namespace."""
    paths = [shlex.quote(folder) for folder in folders.split()]
    mounts = " && ".join(f"mount -t tmpfs none {path}" for path in paths)
    empty = " && ".join(f'[ -z "$(ls -A {path})" ]' for path in paths)
    return mount_namespace(mounts, empty)


@pytest.mark.parametrize(
    "hidden",
    [
        "",
        # No path to the terminal through /proc (as where it is not mounted): /dev/tty serves.
        "/proc",
        # Neither: the reset goes to the stream's own descriptor, if it takes it at once.
        "/proc /dev",
    ],
)
# The terminal cv writes to may be another than its controlling terminal, which /dev/tty names:
# the reset goes to the streams' own.
@pytest.mark.parametrize("controlling", ["streams'", "another"])
def test_a_signal_puts_back_the_terminal_that_cv_writes_to(cv, double, hidden, controlling):
    prefix = _hiding(hidden) if hidden else []
    if hidden and not prefix:
        pytest.skip("cannot make a private mount namespace")
    double.script("GET", "/v2/spot/bids", Answer(delay_head=20, body={"data": []}))
    cv.use(double)
    master, slave = os.openpty()
    other_master, other_slave = os.openpty()
    ctty = slave if controlling == "streams'" else other_slave
    try:
        process = subprocess.Popen(
            [*prefix, PYTHON, "-m", "corvane", "instance", "list"],
            env=cv.env,
            cwd=cv.home,
            stdin=slave,
            stdout=slave,
            stderr=slave,
            start_new_session=True,
            pass_fds=(ctty,),
            preexec_fn=lambda: fcntl.ioctl(ctty, termios.TIOCSCTTY, 0),
        )
        os.close(slave)
        assert double.wait_for("GET", "/v2/spot/bids"), process.poll()
        process.send_signal(signal.SIGTERM)
        screen = _read_all(master, process)
        assert (process.wait(timeout=10), screen) == (143, b"Fetching bids...\r\n\x1b[?25h\x1b[0m")
        # Open here still, so that only output would make it readable.
        assert not select.select([other_master], [], [], 0)[0]
    finally:
        os.close(master)
        os.close(other_master)
        os.close(other_slave)


class TwoTerminals(Terminal):
    """cv with its prompt's terminal (standard input and standard error: `master`, `slave`) and
    standard output on another (`out_master`); `controlling` names which is cv's controlling
    terminal, if either."""

    def __init__(self, cv, args: list, controlling: str) -> None:
        self.master, self.slave = os.openpty()
        self.out_master, out_slave = os.openpty()
        self.original = termios.tcgetattr(self.slave)
        self.screen = b""
        ctty = {"output's": out_slave, "prompt's": self.slave}.get(controlling)
        try:
            self.proc = subprocess.Popen(
                [PYTHON, "-m", "corvane", *args],
                env=cv.env,
                cwd=cv.home,
                stdin=self.slave,
                stdout=out_slave,
                stderr=self.slave,
                start_new_session=True,
                pass_fds=() if ctty is None else (ctty,),
                preexec_fn=None if ctty is None else lambda: fcntl.ioctl(ctty, termios.TIOCSCTTY, 0),
            )
        finally:
            os.close(out_slave)

    def ended(self) -> tuple:
        """The status, the prompt terminal's mode, all that standard output's terminal got and
        what the prompt's got after the last read."""
        status = self.proc.wait(timeout=10)
        mode = self.mode()
        # With no side of theirs left open, the masters give what was written, then EIO.
        os.close(self.slave)
        self.slave = None
        return status, mode, _read_all(self.out_master, self.proc), _read_all(self.master, self.proc)

    def close(self) -> None:
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        for fd in (self.master, self.slave, self.out_master):
            if fd is not None:
                os.close(fd)


# A picker and a question wait on one terminal while standard output is another. A signal there
# ends each terminal on its own, whichever of them is cv's controlling terminal: the prompt's
# open line is ended and the cursor shown on its terminal; standard output's terminal gets its
# reset after what the command printed, and neither gets the other's.
@pytest.mark.parametrize("controlling", ["output's", "prompt's", "neither"])
@pytest.mark.parametrize(
    "args, drawn, printed, prompt_end",
    [
        (
            ["instance", "info"],
            b"  old-run | it_a100x1 | us-central1-a | Terminated | 0/1\r\n",
            b"Fetching bids...\r\n",
            b"\x1b[?2004l\x1b[?25h",
        ),
        (
            ["instance", "delete", "eval-sweep"],
            b"Cancel bid 'eval-sweep'? (y/N) ",
            b"Looking for bid 'eval-sweep'...\r\n\r\nBid to delete:\r\n  Name:   eval-sweep\r\n"
            b"  QID:    bid_0002\r\n  Type:   it_a100x8\r\n  Status: Open\r\n  Instances: 0/1\r\n\r\n",
            b"\r\n\x1b[?2004l\x1b[?25h",
        ),
    ],
    ids=["picker", "question"],
)
def test_a_signal_at_a_prompt_ends_standard_output_and_the_prompt_on_their_own_terminals(
    cv, sample_double, controlling, args, drawn, printed, prompt_end
):
    cv.use(sample_double)
    t = TwoTerminals(cv, args, controlling)
    try:
        t.read_until(drawn)
        t.proc.send_signal(signal.SIGTERM)
        status, mode, out, prompt = t.ended()
    finally:
        t.close()
    assert (status, out) == (143, printed + b"\x1b[?25h\x1b[0m")
    assert (t.screen + prompt).partition(drawn)[2] == prompt_end
    assert mode == t.original


def _run_into(cv, args: list, stdout) -> subprocess.CompletedProcess:
    return subprocess.run(
        [PYTHON, "-m", "corvane", *args],
        env=cv.env,
        cwd=cv.home,
        stdin=subprocess.DEVNULL,
        stdout=stdout,
        stderr=subprocess.PIPE,
        timeout=30,
    )


@pytest.mark.parametrize(
    "args, status, stderr",
    [
        (["--help"], 1, NO_SPACE),
        (["instance", "list", "--json"], 1, NO_SPACE),
        (["instance", "list"], 1, NO_SPACE),
        # A usage error writes to standard error alone: a full standard output changes nothing.
        (["instance", "-x"], 2, None),
    ],
)
def test_output_that_cannot_be_written_is_a_failure(cv, sample_double, args, status, stderr):
    cv.use(sample_double)
    with open("/dev/full", "wb") as full:
        done = _run_into(cv, args, full)
    assert done.returncode == status
    if stderr is None:
        assert done.stderr.startswith(b"error: unexpected argument '-x' found")
    else:
        assert done.stderr.decode() == stderr


# A Python host whose first run waits on the service while the host does something else.
_HOST_START = """
    import json, os, sys, threading
    from corvane import _corv

    def outcome(args):
        try:
            return _corv.run(args)
        except RuntimeError as error:
            return str(error)

    report = os.fdopen(os.dup(1), "w")
    outcomes = {}
"""
_HOST_WAITING = """
    waiting = threading.Thread(
        target=lambda: outcomes.update(waiting=outcome(["cv", "instance", "list", "--json"]))
    )
    waiting.start()
    sys.stdin.readline()  # its request has reached the service
"""
_HOST_END = """
    print("done meanwhile", file=report, flush=True)
    waiting.join()
"""


def _host_around_a_waiting_run(cv, double, before: str, meanwhile: str, after: str, *args) -> str:
    """Runs the host with `before` its waiting run starts, `meanwhile` and `after` it; returns
    the host's last line."""
    parts = (_HOST_START, before, _HOST_WAITING, meanwhile, _HOST_END, after)
    script = "".join(textwrap.dedent(part) for part in parts)
    script += 'print(json.dumps(outcomes), file=report, flush=True)\n'
    release = threading.Event()
    double.script("GET", "/v2/spot/bids", Answer(hold=release, body={"data": []}, times=1))
    cv.use(double)
    host = cv.start_python(script, *args)
    try:
        assert double.wait_for("GET", "/v2/spot/bids")
        host.stdin.write(b"go\n")
        host.stdin.flush()
        host.stdout.readline()
        release.set()
        out, err = host.communicate(timeout=30)
    finally:
        release.set()
        host.kill()
    assert (host.returncode, err.decode()) == (0, "")
    return out


# Two runs in one host: the waiting one starts first and ends last, around the other's lost
# output. Standard output is the process's own, so it is full only while the other writes.
def test_lost_output_fails_only_the_run_that_lost_it(cv, double):
    before = """
        full, null = os.open("/dev/full", os.O_WRONLY), os.open(os.devnull, os.O_WRONLY)
        os.dup2(null, 1)
    """
    meanwhile = """
        os.dup2(full, 1)
        outcomes["losing"] = outcome(["cv", "--help"])
        os.dup2(null, 1)
    """
    out = _host_around_a_waiting_run(cv, double, before, meanwhile, "")
    assert json.loads(out) == {"losing": NO_SPACE[len("Error: "):-1], "waiting": 0}


@pytest.mark.parametrize(
    "args",
    [
        ["--help"],
        ["instance", "list", "--all", "--json"],
        ["instance", "list", "--all"],
        ["instance", "list-types", "--json"],
        ["instance", "list-types", "--verbose"],
        ["instance", "info", "--json", "train-llm"],
        ["instance", "info", "train-llm"],
        ["instance", "create", "-i", "8xA100", "-r", "us-central1-a", "-m", "9", "--json"],
        ["instance", "create", "-i", "8xA100", "-r", "us-central1-a", "-m", "9", "--dry-run"],
        ["k8s", "list", "--all", "--json"],
        ["k8s", "list", "--all"],
        ["k8s", "info", "--json", "k8s-research"],
        ["k8s", "info", "k8s-research"],
        ["ssh", "--show", "train-llm"],
    ],
)
def test_a_pipe_closed_by_its_reader_ends_quietly(cv, sample_double, args):
    cv.use(sample_double)
    # The sample's key, found here: creating a bid needs no picker.
    (cv.home / ".ssh").mkdir()
    (cv.home / ".ssh" / "id_ed25519").write_text("PRIVATE\n")
    (cv.home / ".ssh" / "id_ed25519.pub").write_text(sample_double.model.ssh_keys[0]["public_key"] + "\n")
    read_end, write_end = os.pipe()
    os.close(read_end)
    try:
        done = _run_into(cv, args, write_end)
    finally:
        os.close(write_end)
    assert (done.returncode, done.stderr) == (0, b"")


# Quick runs one after another, the way a host program calls them, and SIGINT at a given moment:
# wherever it lands the process ends with 130 (inside a run) or Python raises KeyboardInterrupt
# (between runs). A lost signal leaves the loop running; the default action kills by SIGINT.
_LOOP = """
    import os, signal, sys, threading, time
    from corvane import _corv

    os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
    os.dup2(os.open(os.devnull, os.O_WRONLY), 2)
    delay = float(sys.argv[1])
    threading.Timer(delay, os.kill, (os.getpid(), signal.SIGINT)).start()
    try:
        while True:
            try:
                _corv.run(["cv", "instance", "list"])
            except RuntimeError:
                pass
    except KeyboardInterrupt:
        sys.exit(42)
"""


@pytest.mark.parametrize("delay", [0.05 + i * 0.0037 for i in range(24)])
def test_a_signal_between_and_around_runs_is_never_lost(cv, delay):
    # Nothing listens there: every run fails at once, after its watcher has started.
    with cv.refused():
        done = cv.python(_LOOP, str(delay))
    assert done.status in (130, 42), done.status


# Jobs started by daemons and supervisors run with standard input and output closed: cv's own
# descriptors must not take their numbers, or its output would reach them.
@pytest.mark.parametrize(
    "args, method, path",
    [
        (["instance", "list"], "GET", "/v2/spot/bids"),
        (["instance", "delete", "eval-sweep", "--yes"], "DELETE", None),
    ],
)
def test_closed_standard_input_and_output_lose_the_output_and_nothing_else(
    cv, sample_double, args, method, path
):
    cv.use(sample_double)
    done = subprocess.run(
        [PYTHON, "-m", "corvane", *args],
        env=cv.env,
        cwd=cv.home,
        stderr=subprocess.PIPE,
        preexec_fn=lambda: (os.close(0), os.close(1)),
        timeout=30,
    )
    assert (done.returncode, done.stderr.decode()) == (
        1,
        "Error: Failed to write to standard output: Bad file descriptor (os error 9)\n",
    )
    assert sample_double.requests(method, path)


def test_standard_descriptors_closed_before_a_run_are_closed_again_after_it(cv):
    done = cv.python(
        """
        import os, sys
        from corvane import _corv
        os.close(0)
        os.close(1)
        try:
            _corv.run(["cv", "--help"])
        except RuntimeError as error:
            print(error, file=sys.stderr)
        print(os.open(os.devnull, os.O_RDONLY), os.open(os.devnull, os.O_RDONLY), file=sys.stderr)
        """
    )
    assert done.stderr == "Failed to write to standard output: Bad file descriptor (os error 9)\n0 1\n"


# A host closes descriptor 1 while one run waits, or puts its own there; another run may start
# meanwhile. Standard output must stay what the host made of it: closed for the run that finds it
# closed, the host's own once it put one there.
_CLOSED_DURING_A_RUN = (
    """
    kept = os.open(sys.argv[2], os.O_WRONLY | os.O_CREAT, 0o600)
    if sys.argv[1] == "second run":
        os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
    else:
        os.close(1)  # the run holds a placeholder there
    """,
    """
    if sys.argv[1] == "second run":
        os.close(1)
        outcomes["second"] = outcome(["cv", "instance", "list", "--json"])
    else:
        os.dup2(kept, 1)
    """,
    """
    if sys.argv[1] != "second run":
        os.write(1, b"the host's own")
    """,
)

LOST = "Failed to write to standard output: Bad file descriptor (os error 9)"


@pytest.mark.parametrize(
    "case, outcomes",
    [
        # The second run holds standard output closed as a run alone does: no descriptor of its
        # own (an eventfd, a socket of the service's connection) takes its number.
        ("second run", {"second": LOST, "waiting": LOST}),
        # A descriptor the host put on a placeholder's number stays the host's (the run's
        # progress line was lost before it came).
        ("host's own", {"waiting": LOST}),
    ],
)
def test_standard_output_closed_while_a_run_waits(cv, double, case, outcomes):
    kept = cv.home / "kept"
    out = _host_around_a_waiting_run(cv, double, *_CLOSED_DURING_A_RUN, case, str(kept))
    assert json.loads(out) == outcomes
    if case == "host's own":
        # The listing went to the host's file, standard output by then, and the file stayed.
        assert kept.read_bytes() == b'{\n  "bids": []\n}\nthe host\'s own'
