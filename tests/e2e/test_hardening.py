"""Faults a careless host or a hostile environment can provoke: overlapping runs, signals,
proxy credentials, stuck name resolution, output that cannot be written, odd arguments."""

import inspect
import json
import os
import shlex
import signal
import socket
import subprocess
import textwrap
import time

import pytest
from conftest import BUILD, PYTHON, Answer, mount_namespace, writing_to
from test_instance import _bid

# A command on a second thread that is held up writing its error to a full standard error,
# while the main thread runs `--help` again and again; then the signals.
_OVERLAP = """
    import os, signal, sys, threading, time
    from corvane import _corv

    saved_err = os.dup(2)
    read_end, write_end = os.pipe()
    os.dup2(write_end, 2)
    os.set_blocking(write_end, False)
    try:
        while True:
            os.write(write_end, b"." * 4096)
    except BlockingIOError:
        pass
    os.set_blocking(write_end, True)

    saved_out = os.dup(1)
    os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
    helps, stop = set(), threading.Event()

    def help_loop():
        while not stop.is_set():
            helps.add(_corv.run(["cv", "--help"]))

    # Short runs start and end around the slow one's start; it ends last.
    helper = threading.Thread(target=help_loop)
    helper.start()
    while not helps:
        time.sleep(0.001)
    statuses = []
    slow = threading.Thread(target=lambda: statuses.append(_corv.run(["cv", "instance", "-x"])))
    slow.start()
    while not writing_to(os.getpid(), 2):
        time.sleep(0.001)
    if sys.argv[1] == "after a command":
        # A command's watcher comes and goes while the slow run is still held up.
        try:
            _corv.run(["cv", "instance", "list"])
        except RuntimeError:
            pass
    if sys.argv[1] in ("during", "after a command"):
        os.kill(os.getpid(), signal.SIGTERM)
        time.sleep(5)
        print("still alive", flush=True)
        sys.exit(0)
    stop.set()
    helper.join()
    os.dup2(saved_out, 1)
    os.set_blocking(read_end, False)
    while slow.is_alive():
        try:
            os.read(read_end, 1 << 16)
        except BlockingIOError:
            time.sleep(0.01)
    slow.join()
    os.dup2(saved_err, 2)
    print("statuses", statuses, helps, flush=True)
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
    "when, status, lines",
    [
        # Python's handlers are back once both runs are over.
        ("after", -signal.SIGTERM, ["statuses [2] {0}", "interrupted"]),
        # While one run still goes on, a signal ends the process as for a single run.
        ("during", 143, []),
        ("after a command", 143, []),
    ],
)
def test_overlapping_runs_keep_signals_working(cv, when, status, lines):
    with cv.refused():
        _run_overlap(cv, when, status, lines)


def _run_overlap(cv, when, status, lines):
    done = subprocess.run(
        # The host has the suite's own look at a thread in write(2).
        [PYTHON, "-c", inspect.getsource(writing_to) + textwrap.dedent(_OVERLAP), when],
        env=cv.env,
        cwd=cv.home,
        stdin=subprocess.DEVNULL,
        capture_output=True,
        timeout=30,
    )
    assert done.returncode == status, done.stderr[-2000:]
    assert b"Traceback" not in done.stderr
    assert done.stdout.decode().splitlines() == lines


# Quick runs that fail at once, from several threads of one host: each run's descriptors go with
# it, however early it ends.
_MANY_RUNS = """
    import os, threading
    from corvane import _corv

    report = os.dup(1)
    os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
    os.dup2(os.open(os.devnull, os.O_WRONLY), 2)

    def quick_runs(count):
        for _ in range(count):
            try:
                _corv.run(["cv", "instance", "list"])
            except RuntimeError:
                pass

    quick_runs(1)
    after_one = len(os.listdir("/proc/self/fd"))
    threads = [threading.Thread(target=quick_runs, args=(125,)) for _ in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    os.write(report, f"{after_one} {len(os.listdir('/proc/self/fd'))}".encode())
"""


def test_a_thousand_quick_runs_hold_no_more_descriptors_than_one(cv):
    # Every core busy: a run often ends before its watcher's thread first gets to run.
    burners = [
        subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(os.cpu_count() or 1)
    ]
    try:
        with cv.refused():
            done = cv.python(_MANY_RUNS, timeout=120)
    finally:
        for burner in burners:
            burner.kill()
            burner.wait()
    assert done.status == 0
    after_one, after_all = done.stdout.split()
    assert after_all == after_one


# A moment without free descriptors: the run that meets it fails before its command does anything,
# and the next run sets up what that one could not.
# Takes every descriptor a host has under a limit of 64 into `fillers`.
_FILLED = """
    import os, resource, sys
    from corvane import _corv

    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (64, hard))
    fillers = []
    try:
        while True:
            fillers.append(os.open(os.devnull, os.O_RDONLY))
    except OSError:
        pass
"""
_EXHAUSTED = _FILLED + """
    try:
        print("exhausted:", _corv.run(["cv", "instance", "list"]), flush=True)
    except RuntimeError as error:
        print("exhausted:", error, flush=True)
    for fd in fillers:
        os.close(fd)
    resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))
    print("then:", _corv.run(["cv", "instance", "list", "--json"]) , flush=True)
"""


def test_a_run_without_free_descriptors_fails_cleanly_and_the_next_one_works(cv, double):
    cv.use(double)
    done = cv.python(_EXHAUSTED)
    assert done.status == 0, done.stderr
    lines = done.stdout.splitlines()
    assert (lines[0], lines[-1]) == (
        "exhausted: Failed to build HTTP client",
        "then: 0",
    )
    assert done.stderr == ""


# A run that starts with only a few descriptors free: each stage that needs one more (loading
# libcurl, the engine's wake-up pair, the connection) either has it or fails the run at once, with
# nothing sent. Without its wake-up pair the engine would not learn of a request
# until its poll timed out, after 60 s for each of the command's two requests.
_SHORT_OF_DESCRIPTORS = _FILLED + """
    free = int(sys.argv[1])
    for fd in fillers[len(fillers) - free :]:
        os.close(fd)
    try:
        outcome = _corv.run(["cv", "instance", "delete", "old", "--yes"])
    except RuntimeError as error:
        outcome = error
    print("outcome:", outcome, flush=True)
"""

# Failures of a run that is short of descriptors, each at once and before anything is sent.
_CLEAN_FAILURES = (
    "Failed to build HTTP client",
    'Transport(TransportError { message: "Failed to connect to 127.0.0.1 port ',
)


def test_a_run_short_of_descriptors_works_or_fails_at_once_at_every_stage(cv, double):
    cv.use(double)
    double.model.projects = [
        {"qid": "proj_0001", "name": "research", "created_at": "2025-01-01T00:00:00+00:00"}
    ]
    outcomes = []
    # From too few for the first stage to enough for all, one descriptor at a time: every stage
    # meets the moment it has none left, however many the stages before it took.
    for free in range(0, 25):
        double.model.bids = [_bid("bid_1", "old")]
        before = len(double.requests())
        # The time-out only guards against a hang: a run that waits for its poll takes 60 s.
        done = cv.python(_SHORT_OF_DESCRIPTORS, str(free), timeout=20)
        assert done.status == 0, (free, done.stderr[-2000:])
        outcome = done.stdout.splitlines()[-1].removeprefix("outcome: ")
        sent = [(r.method, r.path) for r in double.requests()[before:]]
        if outcome == "0":
            assert sent == [("GET", "/v2/spot/bids"), ("DELETE", "/v2/spot/bids/bid_1")], free
            assert "Bid 'old' cancelled successfully." in done.stdout
        else:
            assert outcome.startswith(_CLEAN_FAILURES), (free, outcome)
            assert sent == [], (free, outcome)
        assert done.stderr == "", (free, done.stderr[-2000:])
        outcomes.append(outcome)
    # The table spans the edge: its first run fails, its last one works, and more descriptors
    # never make a run fail again.
    assert outcomes[0] != "0"
    assert outcomes[-1] == "0"
    assert all(outcome == "0" for outcome in outcomes[outcomes.index("0") :]), outcomes


# A host forks while another of its threads has a run in progress (as a process pool with the fork
# start method does): the child's signals are its own, from its first instruction. Without a
# command the host's disposition ends it; with one of its own, 128 + n. The parent goes on either
# way.
_FORK = """
    import os, signal, socket, sys, threading
    from corvane import _corv

    report = os.dup(1)
    os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
    os.dup2(os.open(os.devnull, os.O_WRONLY), 2)
    os.environ.update(CORVANE_API_KEY="key", CORVANE_PROJECT="proj_0001")
    held = []

    # A run whose requests a service of its own takes and never answers: returns once one of
    # them has arrived, so the run is in its command.
    def run_until_it_waits():
        server = socket.socket()
        server.bind(("127.0.0.1", 0))
        server.listen(8)
        os.environ["CORVANE_API_URL"] = f"http://127.0.0.1:{server.getsockname()[1]}"
        threading.Thread(target=run_quietly, daemon=True).start()
        held.extend([server, server.accept()[0]])

    def run_quietly():
        try:
            _corv.run(["cv", "instance", "list"])
        except RuntimeError:
            pass

    run_until_it_waits()
    if sys.argv[1] == "signalled at once":
        # The signal may come before the child has run a single instruction of its own.
        statuses = set()
        for _ in range(100):
            child = os.fork()
            if child == 0:
                threading.Event().wait(30)
                os._exit(7)
            os.kill(child, signal.SIGTERM)
            statuses.add(os.waitstatus_to_exitcode(os.waitpid(child, 0)[1]))
        os.write(report, " ".join(map(str, statuses)).encode())
        os._exit(0)
    child = os.fork()
    if child == 0:
        if sys.argv[1] == "command":
            run_until_it_waits()
        os.kill(os.getpid(), signal.SIGTERM)
        threading.Event().wait(30)
        os._exit(7)
    _, status = os.waitpid(child, 0)
    os.write(report, f"{os.waitstatus_to_exitcode(status)}".encode())
    os._exit(0)
"""


@pytest.mark.parametrize(
    "child_runs, child_status",
    [("nothing", -signal.SIGTERM), ("command", 143), ("signalled at once", -signal.SIGTERM)],
)
def test_a_forked_childs_signals_end_the_child_alone(cv, child_runs, child_status):
    done = subprocess.run(
        [PYTHON, "-W", "ignore", "-c", textwrap.dedent(_FORK), child_runs],
        env=cv.env,
        cwd=cv.home,
        stdin=subprocess.DEVNULL,
        capture_output=True,
        timeout=60,
    )
    assert (done.returncode, done.stdout.decode()) == (0, str(child_status)), done.stderr


def _ended(pid: int) -> bool:
    """Gone, or a zombie that only waits for its new parent."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rpartition(")")[2].split()[0] == "Z"
    except FileNotFoundError:
        return True


def test_a_signal_to_cv_ends_its_children(cv, sample_double):
    cv.use(sample_double)
    pids = cv.home / "pids"
    cv.fake("ssh", f'echo $$ >> "{pids}"; exec /bin/sleep 600')
    proc = cv.start("ssh", "train-llm", "--no-wait", "run", start_new_session=True)
    try:
        deadline = time.monotonic() + 30
        while not pids.exists() or len(pids.read_text().split()) < 2:
            assert time.monotonic() < deadline and proc.poll() is None
            time.sleep(0.01)
        proc.send_signal(signal.SIGTERM)
        proc.communicate(timeout=20)
        assert proc.returncode == 143
        children = [int(p) for p in pids.read_text().split()]
        deadline = time.monotonic() + 10
        while not all(_ended(pid) for pid in children) and time.monotonic() < deadline:
            time.sleep(0.01)
        assert [pid for pid in children if not _ended(pid)] == []
    finally:
        try:
            os.killpg(proc.pid, signal.SIGKILL)  # what a failure left asleep
        except ProcessLookupError:
            pass
        proc.wait()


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
    """The command prefix that runs a program with `resolv_conf` in place of the system's; empty
    when this machine cannot make a private mount namespace."""
    path = shlex.quote(str(resolv_conf))
    return mount_namespace(f"mount --bind {path} /etc/resolv.conf", f"cmp -s {path} /etc/resolv.conf")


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
