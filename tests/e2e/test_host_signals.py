"""A Python host's signals around its runs: what the host does to descriptors it did not make
never loses a signal or hands one of its bytes to cv, the three signals are the host's between
runs, and once the end has begun no run acts or returns."""

import json
import os
import select
import shutil
import signal
import subprocess
import threading
import time

import pytest
from conftest import Answer
from test_host import through_a_held_run
from test_ssh import fake_ssh, service  # noqa: F401 (a fixture)

# The host's helpers: its runs' outcomes, its open descriptors, and the pipes it did not make.
_HOST = """
    import json, os, select, signal, sys, threading, time
    from corvane import _corv

    THREE = {signal.SIGINT, signal.SIGTERM, signal.SIGHUP}
    report = os.fdopen(os.dup(1), "w")
    os.dup2(os.open(os.devnull, os.O_WRONLY), 1)

    def run(*args):
        try:
            return _corv.run(["cv", *args])
        except RuntimeError as error:
            return str(error)

    def open_fds():
        found = {}
        for name in os.listdir("/proc/self/fd"):
            try:
                found[int(name)] = os.readlink(f"/proc/self/fd/{name}")
            except OSError:
                pass  # the listing's own, closed by now
        return found

    def say(*words):
        print(*words, file=report, flush=True)

    def wait_for_go():
        select.select([0], [], [], 30)
        os.read(0, 64)
"""


def _line(host: subprocess.Popen, seconds: float = 30) -> bytes:
    """The host's next line, or what it wrote before it ended or the time ran out."""
    line = b""
    deadline = time.monotonic() + seconds
    while not line.endswith(b"\n") and time.monotonic() < deadline:
        if not select.select([host.stdout], [], [], max(0, deadline - time.monotonic()))[0]:
            break
        byte = os.read(host.stdout.fileno(), 1)
        if not byte:
            break
        line += byte
    return line


def test_no_descriptor_of_cvs_is_open_between_runs(cv):
    with cv.refused():
        done = cv.python(
            _HOST
            + """
    before = open_fds()
    after = []
    for args in (["instance", "list"], ["--help"], ["instance", "list"]):
        run(*args)
        after.append(open_fds())
    say(json.dumps([fds == before for fds in after]))
    """
        )
    assert (done.status, done.stdout, done.stderr) == (0, "[true, true, true]\n", "")


# What a host does to the pipes it did not make (a signal pipe that cv kept across runs would be
# one), and then whether a signal during its next run ends it, or, where the host holds the three
# off in every thread, whether it takes its own signal once that run is over.
_TAMPERING = _HOST + """
    row, own_file = sys.argv[1], sys.argv[2]
    if row.endswith("three held off"):
        signal.pthread_sigmask(signal.SIG_BLOCK, THREE)
    hosts = open_fds()
    run("k8s", "list", "--json")  # the watcher starts

    if row.startswith("non-blocking"):
        for fd in open_fds():
            try:
                os.set_blocking(fd, False)
            except OSError:
                pass
    outcomes = []
    waiting = threading.Thread(target=lambda: outcomes.append(run("instance", "list", "--json")))
    waiting.start()
    wait_for_go()  # its request has reached the service

    not_mine = [fd for fd, link in open_fds().items() if fd > 2 and fd not in hosts
                and link.startswith("pipe:")]
    if row == "files":
        mine = os.open(own_file, os.O_RDWR | os.O_CREAT, 0o600)
        for fd in not_mine:
            os.dup2(mine, fd)
    elif row.startswith("own pipe"):
        # A signal pipe's reading end would block and its writing end would not.
        reading = row.startswith("own pipe on the reading end")
        ends = os.pipe()
        os.write(ends[1], bytes([signal.SIGTERM]))
        for fd in not_mine:
            if os.get_blocking(fd) == reading:
                os.dup2(ends[0] if reading else ends[1], fd)
    say("tampered")
    waiting.join()
    say(json.dumps(outcomes))
    if row.endswith("three held off"):
        os.kill(os.getpid(), signal.SIGTERM)
        taken = signal.sigtimedwait(THREE, 20)
        say(taken.si_signo if taken else "none")
    elif row == "non-blocking, then a fork":
        def fork():
            child = os.fork()
            if child == 0:
                os._exit(7)
            forked.append(child)

        forked = []
        thread = threading.Thread(target=fork)
        thread.start()
        thread.join()
        say(os.waitstatus_to_exitcode(os.waitpid(forked[0], 0)[1]))
"""


@pytest.mark.parametrize(
    "row, signalled, last_line",
    [
        # Every descriptor non-blocking between runs.
        ("non-blocking", True, None),
        ("non-blocking, then a fork", False, "7"),
        # The host's own file, or its own pipe with a byte 15 in it, on the numbers.
        ("files", True, None),
        ("own pipe on the writing end", True, None),
        ("own pipe on the reading end, three held off", False, "15"),
    ],
)
def test_what_a_host_does_to_descriptors_it_did_not_make(cv, double, row, signalled, last_line):
    release = threading.Event()
    double.script("GET", "/v2/spot/bids", Answer(hold=release, body={"data": []}, times=1))
    cv.use(double)
    own_file = cv.home / "own"
    host = cv.start_python(_TAMPERING, row, str(own_file))
    try:
        assert double.wait_for("GET", "/v2/spot/bids")
        host.stdin.write(b"go\n")
        host.stdin.flush()
        assert _line(host) == b"tampered\n"
        if signalled:
            host.send_signal(signal.SIGTERM)
        else:
            release.set()
        out, err = host.communicate(timeout=30)
    finally:
        release.set()
        host.kill()
        host.wait()
    if signalled:
        assert (host.returncode, out, err) == (143, b"", b"")
        assert not own_file.exists() or own_file.read_bytes() == b""
    else:
        assert (host.returncode, err) == (0, b"")
        assert out.decode().splitlines() == ["[0]", last_line]



# A service's orderly stop: every thread holds the three off and takes them with sigwait. Each of
# its runs, not only the first, still ends on a signal: the watcher takes them while runs go on.
_HELD_OFF = _HOST + """
    signal.pthread_sigmask(signal.SIG_BLOCK, THREE)
    for _ in range(int(sys.argv[1]) - 1):
        run("k8s", "list", "--json")
    say("waiting")
    run("instance", "list", "--json")
    say("returned")
"""


@pytest.mark.parametrize("number", [signal.SIGINT, signal.SIGTERM, signal.SIGHUP])
@pytest.mark.parametrize("nth", [1, 2, 3])
def test_each_run_of_a_host_that_holds_the_signals_off_ends_on_one(cv, double, nth, number):
    release = threading.Event()
    double.script("GET", "/v2/spot/bids", Answer(hold=release, body={"data": []}, times=1))
    cv.use(double)
    host = cv.start_python(_HELD_OFF, str(nth))
    try:
        assert _line(host) == b"waiting\n"
        assert double.wait_for("GET", "/v2/spot/bids")
        host.send_signal(number)
        out, err = host.communicate(timeout=30)
    finally:
        release.set()
        host.kill()
        host.wait()
    assert (host.returncode, out, err) == (128 + number, b"", b"")


# Right after each of many runs the three are the host's: no thread of cv's takes one, so the
# host's sigtimedwait does, with the three held off in every thread of its own.
_MANY_RUNS = _HOST + """
    signal.pthread_sigmask(signal.SIG_BLOCK, THREE)
    order = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP]
    taken = []
    for i in range(300):
        run("instance", "list")
        os.kill(os.getpid(), order[i % 3])
        got = signal.sigtimedwait(THREE, 20)
        taken.append(got.si_signo if got else 0)
    say(json.dumps(taken == [order[i % 3] for i in range(300)]))
"""


def test_right_after_each_run_the_signals_are_the_hosts(cv):
    with cv.refused():
        done = cv.python(_MANY_RUNS, timeout=120)
    assert (done.status, done.stdout, done.stderr) == (0, "true\n", "")


# The end has begun (its SIGTERM reached the children of a run, which take their time to end):
# a run that starts now sends nothing, and the host never sees it return.
_RUN_AFTER_THE_END_BEGAN = _HOST + """
    started, termed = sys.argv[1], sys.argv[2]
    threading.Thread(target=run, args=("ssh", "pair", "--no-wait", "work"), daemon=True).start()

    def wait_for(path, count):
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            if os.path.exists(path) and len(open(path).read()) >= count:
                return
            time.sleep(0.005)
        say("timed out")
        os._exit(1)

    wait_for(started, 2)  # both nodes' commands
    os.kill(os.getpid(), signal.SIGTERM)
    wait_for(termed, 1)
    say("starting")
    outcome = run("instance", "delete", "solo", "--yes")
    say("returned", outcome)
"""


def test_a_run_that_starts_after_the_end_began_sends_nothing(cv, service):
    started, termed = cv.home / "started", cv.home / "termed"
    # Bounded: it outlives the end's grace until it is killed.
    fake_ssh(
        cv,
        f"trap 'printf . >> {termed}' TERM; printf . >> {started};"
        " i=0; while [ $i -lt 2000 ]; do sleep 0.01; i=$((i+1)); done",
    )
    done = cv.python(_RUN_AFTER_THE_END_BEGAN, str(started), str(termed))
    # A host slower than the end's grace may not get to start the run at all.
    assert (done.status, done.stderr) == (143, "")
    assert done.stdout in ("starting\n", "")
    assert service.requests("DELETE") == []


# The last run's close puts the host's SIGTERM back; just before, a SIGTERM lands: on the closing
# thread, or (held off there for the moment) on another thread of the host's, where it may still be
# in our handler as the close ends. An interposed sigaction(2) sends it at that point.
_SIGNAL_AT_CLOSE = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int sigaction(int number, const struct sigaction* act, struct sigaction* old) {
  static int (*real)(int, const struct sigaction*, struct sigaction*);
  if (!real) {
    real = (int (*)(int, const struct sigaction*, struct sigaction*))dlsym(RTLD_NEXT, "sigaction");
  }
  const char* where = getenv("SIGNAL_AT_CLOSE");
  /* Only a close puts a disposition back without asking for the one it replaces. */
  if (number != SIGTERM || act == NULL || old != NULL || where == NULL) {
    return real(number, act, old);
  }
  if (strcmp(where, "this thread") == 0) {
    raise(SIGTERM);
    return real(number, act, old);
  }
  sigset_t term, before;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &term, &before);
  kill(getpid(), SIGTERM);
  const int done = real(number, act, old);
  pthread_sigmask(SIG_SETMASK, &before, NULL);
  return done;
}
"""

_ONE_CLOSING_RUN = _HOST + """
    idle = threading.Event()
    threading.Thread(target=idle.wait, daemon=True).start()  # takes a signal meant for another
    run("instance", "list")
    say("returned")
    # Long enough for an end that had begun to finish first.
    for _ in range(200):
        time.sleep(0.01)
"""


@pytest.mark.skipif(shutil.which("cc") is None, reason="needs a C compiler")
@pytest.mark.parametrize("where", ["this thread", "another thread"])
def test_a_run_never_returns_once_a_signal_came_as_it_closed(cv, tmp_path, where):
    (tmp_path / "shim.c").write_text(_SIGNAL_AT_CLOSE)
    shim = tmp_path / "shim.so"
    subprocess.run(["cc", "-shared", "-fPIC", "-o", shim, tmp_path / "shim.c", "-ldl"], check=True)
    # After any library preloaded already (a sanitizer's runtime must come first).
    preload = " ".join(filter(None, [cv.env.get("LD_PRELOAD"), str(shim)]))
    cv.env.update(LD_PRELOAD=preload, SIGNAL_AT_CLOSE=where)
    with cv.refused():
        for _ in range(20):
            done = cv.python(_ONE_CLOSING_RUN)
            assert done.stderr == ""
            # On another thread the handler may see the host's disposition back, and leave the
            # signal to it: the default action ends the host.
            statuses = (143,) if where == "this thread" else (143, -signal.SIGTERM)
            assert done.status in statuses
            if done.status == 143:
                assert done.stdout == ""


# A thread of the host keeps closing the pipes it did not make and reusing their numbers for
# pipes of its own, each holding a byte, while runs follow each other: no run takes the host's
# bytes, or any other, for a signal, and every run returns its own result.
_CLOSING_WHILE_RUNS_LOOP = _HOST + """
    os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})  # one CPU: the threads interleave
    hosts = open_fds()
    own = []
    looping = True

    def close_pipes_not_mine():
        while looping:
            for fd, link in open_fds().items():
                if fd > 2 and fd not in hosts and link.startswith("pipe:"):
                    os.close(fd)
                    ends = os.pipe()
                    os.write(ends[1], bytes([signal.SIGHUP]))
                    hosts.update(ends)
                    own.append(ends[0])

    closer = threading.Thread(target=close_pipes_not_mine)
    closer.start()
    # Every run fails alike, but for the time its connection took.
    outcomes = {str(run("instance", "list")).split(" after ")[0] for _ in range(200)}
    looping = False
    closer.join()
    for fd in own:
        os.set_blocking(fd, False)
    say(json.dumps([sorted(outcomes), all(os.read(fd, 2) == bytes([signal.SIGHUP]) for fd in own)]))
"""


def test_a_host_closing_pipes_it_did_not_make_loses_no_run(cv):
    with cv.refused():
        done = cv.python(_CLOSING_WHILE_RUNS_LOOP, timeout=120)
    assert (done.status, done.stderr) == (0, "")
    outcomes, bytes_kept = json.loads(done.stdout)
    assert len(outcomes) == 1 and outcomes[0].startswith("Transport("), outcomes
    assert bytes_kept


# A thread of the host's runs os.system() across a run's end: system() keeps SIGINT's disposition
# as it found it (cv's handler, while the run went on), ignores SIGINT for the command's time and
# puts the kept one back after the run has closed. The host's next SIGINT, at once or after
# another run, is still the host's: Python's handler takes it.
_SYSTEM_ACROSS_A_RUNS_END = _HOST + """
    row = sys.argv[1]
    outcomes = []
    first = threading.Thread(target=lambda: outcomes.append(run("instance", "list", "--json")))
    first.start()
    wait_for_go()  # its request has reached the service

    # The command says when it runs (SIGINT is ignored by then) and ends when told; through
    # /dev/fd, as the shell takes no descriptor number above 9.
    started, tell_started = os.pipe()
    may_end, end = os.pipe()
    os.set_inheritable(tell_started, True)
    os.set_inheritable(may_end, True)
    command = f"echo > /dev/fd/{tell_started}; read line < /dev/fd/{may_end}"
    system = threading.Thread(target=lambda: outcomes.append(os.system(command)))
    system.start()
    os.read(started, 1)
    say("system runs")
    first.join()
    os.write(end, b"\\n")
    system.join()
    if row == "after another run":
        outcomes.append(run("instance", "list", "--json"))
    try:
        os.kill(os.getpid(), signal.SIGINT)
        say(json.dumps(outcomes), "not interrupted")
    except KeyboardInterrupt:
        say(json.dumps(outcomes), "KeyboardInterrupt")
"""


@pytest.mark.parametrize("row", ["at once", "after another run"])
def test_a_sigint_after_a_system_call_across_a_runs_end_is_the_hosts(cv, double, row):
    # Bounded: a handler that sends the signal to itself again spins for good.
    status, out, err = through_a_held_run(cv, double, _SYSTEM_ACROSS_A_RUNS_END, row)
    outcomes = [0, 0] if row == "at once" else [0, 0, 0]
    line = f"{json.dumps(outcomes)} KeyboardInterrupt\n"
    assert (status, out, err) == (0, f"system runs\n{line}".encode(), b"")
