"""A Python host around its runs: its own signals, children and descriptors between runs stay its
own."""

import json
import os
import signal
import threading

import pytest
from conftest import Answer

# Runs one command that dispatches and fails at once: nothing listens at the address.
_ONE_RUN = """
    import json, os, signal, sys
    from corvane import _corv

    def run(*args):
        try:
            return _corv.run(["cv", *args])
        except RuntimeError as error:
            return str(error)
"""


# A service's orderly stop: every thread holds the three off and takes them with sigwait. Once a
# run has ended they are the host's again, also on the thread cv keeps for the life of the process.
@pytest.mark.parametrize("number", [signal.SIGINT, signal.SIGTERM, signal.SIGHUP])
def test_the_host_takes_its_own_signals_between_runs(cv, number):
    with cv.refused():
        done = cv.python(
            _ONE_RUN
            + f"""
    three = {{signal.SIGINT, signal.SIGTERM, signal.SIGHUP}}
    signal.pthread_sigmask(signal.SIG_BLOCK, three)
    run("instance", "list")
    os.kill(os.getpid(), {int(number)})
    taken = signal.sigtimedwait(three, 20)
    print(taken.si_signo if taken else "none")
    """
        )
    # The run's progress line comes first.
    assert (done.status, done.stdout.splitlines()[-1], done.stderr) == (0, f"{int(number)}", "")


# A host that ignores SIGCHLD leaves its children to the kernel, also while a run goes on: a child
# of the host that ends then is gone at once, never a zombie.
_CHILD_ENDS_DURING_A_RUN = """if True:
    import os, signal, sys, threading, time
    from corvane import _corv

    signal.signal(signal.SIGCHLD, signal.SIG_IGN)
    report = os.fdopen(os.dup(1), "w")
    os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
    ends, end = os.pipe()
    child = os.fork()
    if child == 0:
        os.close(end)
        os.read(ends, 1)
        os._exit(0)
    os.close(ends)
    waiting = threading.Thread(target=_corv.run, args=(["cv", "instance", "list", "--json"],))
    waiting.start()
    sys.stdin.readline()  # the run waits on the service
    os.close(end)

    def state():
        try:
            with open(f"/proc/{child}/stat") as stat:
                return stat.read().rsplit(")", 1)[1].split()[0]
        except FileNotFoundError:
            return "gone"

    deadline = time.monotonic() + 20
    while state() not in ("Z", "gone") and time.monotonic() < deadline:
        time.sleep(0.01)
    print(state(), file=report, flush=True)
    waiting.join()
    try:
        os.waitpid(child, os.WNOHANG)
        print("left behind", file=report, flush=True)
    except ChildProcessError:
        print("reaped", file=report, flush=True)
"""


def through_a_held_run(cv, double, code: str, *args: str) -> tuple:
    """Runs the host `code`, whose run of `instance list` waits on the service until the host has
    read a line and written one of its own. Returns its status and everything it wrote."""
    release = threading.Event()
    double.script("GET", "/v2/spot/bids", Answer(hold=release, body={"data": []}, times=1))
    cv.use(double)
    host = cv.start_python(code, *args)
    try:
        assert double.wait_for("GET", "/v2/spot/bids")
        host.stdin.write(b"go\n")
        host.stdin.flush()
        told = host.stdout.readline()
        release.set()
        out, err = host.communicate(timeout=30)
    finally:
        release.set()
        host.kill()
    return host.returncode, told + out, err


def test_a_host_that_ignores_children_is_left_no_zombie(cv, double):
    assert through_a_held_run(cv, double, _CHILD_ENDS_DURING_A_RUN) == (0, b"gone\nreaped\n", b"")


# A daemon's start-up closes every descriptor above 2 and opens its own files: they may take
# numbers that cv used in an earlier run. The next run must neither read nor close them.
_REUSED_NUMBERS = _ONE_RUN + """
    run("instance", "list")
    os.closerange(3, 256)
    # Every number a socket that holds a byte 15 to read: the number of SIGTERM.
    import socket
    ends = [end for _ in range(16) for end in socket.socketpair()]
    for end in ends:
        end.send(bytes([signal.SIGTERM]))
    second = run("instance", "list")
    print(json.dumps([second, [end.recv(2).hex() for end in ends]]))
"""


def test_files_on_numbers_cv_used_stay_the_hosts(cv):
    with cv.refused():
        done = cv.python(_REUSED_NUMBERS)
    assert done.status == 0, done
    second, read = json.loads(done.stdout.splitlines()[-1])
    assert second.startswith("Transport("), second
    assert read == ["0f"] * 32


# A host whose user may start no more threads: the run's own threads cannot start, which is the
# runtime failing to build, not a crash. The watcher and the HTTP engine take the two threads
# left, so the first thread of the runtime's blocking pool is refused.
_OUT_OF_THREADS = """if True:
    import os, resource
    from corvane import _corv

    child = os.fork()
    if child == 0:
        user = 200000 + os.getpid()  # a user with no other process here
        os.setresuid(user, user, user)
        resource.setrlimit(resource.RLIMIT_NPROC, (3, 3))
        try:
            _corv.run(["cv", "instance", "create", "-i", "8xA100", "-r", "us-central1-a", "-m", "9"])
            print("ran", flush=True)
        except Exception as error:
            print(type(error).__name__, error, flush=True)
        os._exit(0)
    os.waitpid(child, 0)
"""


@pytest.mark.skipif(os.geteuid() != 0, reason="needs to start the run as another user")
def test_a_run_whose_threads_cannot_start_fails_as_the_runtime(cv, sample_double):
    cv.use(sample_double)
    done = cv.python(_OUT_OF_THREADS)
    assert (done.status, done.stdout.splitlines()[-1], done.stderr) == (
        0,
        "RuntimeError Resource temporarily unavailable",
        "",
    )
    assert not sample_double.requests("POST")
