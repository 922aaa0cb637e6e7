"""A Python host's children and SIGCHLD around cv's runs: the host's stay the host's, cv's are
always cv's, whatever the host set."""

import json
import os
import signal
import time
from pathlib import Path

import pytest
from test_host import through_a_held_run
from test_k8s import LOCALIZED, k8s, kube  # noqa: F401
from test_ssh import add_bid, fake_ssh, instance, service  # noqa: F401

# The host's possible settings of SIGCHLD, and how it runs cv: on a thread of its own, so that the
# main thread is free to run the host's handlers meanwhile.
_HOST = """if True:
    import ctypes, json, os, signal, sys, threading, time, warnings
    from corvane import _corv

    warnings.simplefilter("ignore")  # a fork with threads running
    libc = ctypes.CDLL(None, use_errno=True)

    class Sigaction(ctypes.Structure):
        _fields_ = [("handler", ctypes.c_void_p), ("mask", ctypes.c_ulong * 16),
                    ("flags", ctypes.c_int), ("restorer", ctypes.c_void_p)]

    def no_zombies():
        action = Sigaction()
        libc.sigaction(signal.SIGCHLD, None, ctypes.byref(action))
        action.flags |= 2  # SA_NOCLDWAIT
        libc.sigaction(signal.SIGCHLD, ctypes.byref(action), None)

    reaped = {}

    def reap_every_child(*_):
        try:
            while (ended := os.waitpid(-1, os.WNOHANG))[0]:
                reaped[ended[0]] = os.waitstatus_to_exitcode(ended[1])
        except ChildProcessError:
            pass

    def reap_on_a_thread():
        def reap():
            while True:
                try:
                    pid, status = os.waitpid(-1, 0)
                    reaped[pid] = os.waitstatus_to_exitcode(status)
                except ChildProcessError:
                    time.sleep(0.001)

        threading.Thread(target=reap, daemon=True).start()

    SETTINGS = {
        "default": lambda: signal.signal(signal.SIGCHLD, signal.SIG_DFL),
        "ignored": lambda: signal.signal(signal.SIGCHLD, signal.SIG_IGN),
        "no zombies": lambda: (signal.signal(signal.SIGCHLD, signal.SIG_DFL), no_zombies()),
        "a handler and no zombies": lambda: (
            signal.signal(signal.SIGCHLD, lambda *_: None), no_zombies()),
        "a handler that reaps every child": lambda: signal.signal(signal.SIGCHLD, reap_every_child),
        # A Python handler runs late, on the main thread: a thread waits at once.
        "a thread that reaps every child": reap_on_a_thread,
    }

    def state(pid):
        try:
            with open(f"/proc/{pid}/stat") as stat:
                return stat.read().rsplit(")", 1)[1].split()[0]
        except FileNotFoundError:
            return "gone"

    def until(test, patience=20):
        deadline = time.monotonic() + patience
        while not test() and time.monotonic() < deadline:
            time.sleep(0.01)

    def run_on_a_thread(*args):
        outcome = []
        thread = threading.Thread(target=lambda: outcome.append(_corv.run(["cv", *args])))
        thread.start()
        thread.join(60)
        return outcome
"""

_SETTINGS = ["default", "ignored", "no zombies", "a handler and no zombies",
             "a handler that reaps every child", "a thread that reaps every child"]
_KEEPS_ZOMBIES = {"default", "a handler that reaps every child", "a thread that reaps every child"}

# The host's child ends before the host sets SIGCHLD (its zombie stays the host's under every
# setting), or while cv's children run (the kill in the fake ssh): then its status is the host's
# where its setting keeps statuses, and gone where the kernel reaps. A host that reaps every child
# sees none of cv's.
_STATUS_KEPT = _HOST + """
    setting, timing = sys.argv[1], sys.argv[2]
    if timing == "before":
        child = os.posix_spawn("/bin/sh", ["sh", "-c", "exit 7"], os.environ)
        until(lambda: state(child) == "Z")
    else:
        child = os.posix_spawn("/bin/sleep", ["sleep", "60"], os.environ)
        with open("host-child", "w") as note:
            note.write(str(child))
    unreaped = os.pidfd_open(child)
    SETTINGS[setting]()
    outcome = run_on_a_thread("ssh", "pair", "uptime")
    try:
        signal.pidfd_send_signal(unreaped, signal.SIGKILL)  # should the fake ssh not have run
    except ProcessLookupError:
        pass
    try:
        # A reaping thread takes the child: a wait here would race it for the status.
        if setting.startswith("a thread"):
            raise ChildProcessError
        kept = os.waitstatus_to_exitcode(os.waitpid(child, 0)[1])
    except ChildProcessError:
        if setting.endswith("reaps every child"):
            until(lambda: child in reaped, patience=5)  # taken, then recorded under the GIL
        kept = reaped.get(child)
    print(json.dumps([outcome, kept, sorted(reaped.values())]))
"""


@pytest.mark.parametrize("timing", ["before", "during"])
@pytest.mark.parametrize("setting", _SETTINGS)
def test_the_hosts_children_keep_their_statuses_and_cvs_see_theirs(cv, service, setting, timing):
    fake_ssh(cv, f'kill $(cat "{cv.home}/host-child" 2>/dev/null) 2>/dev/null; echo up')
    done = cv.python(_STATUS_KEPT, setting, timing, timeout=60)
    assert done.status == 0, done.stderr
    expected = 7 if timing == "before" else -signal.SIGTERM if setting in _KEEPS_ZOMBIES else None
    # What the host's own reaping took: its child, never one of cv's.
    took_it = setting.startswith("a thread") or (
        setting.startswith("a handler that") and timing == "during")
    kept = [expected] if took_it else []
    assert json.loads(done.stdout.splitlines()[-1]) == [[0], expected, kept]
    assert done.stdout.count("] up\n") == 2, done.stdout


# The host changes its mind while a run waits on the service: what it set stays when the run
# ends, and its later children report their statuses.
_SET_DURING_A_RUN = _HOST + """
    choice = sys.argv[1]
    signal.signal(signal.SIGCHLD, signal.SIG_IGN)
    report = os.fdopen(os.dup(1), "w")
    os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
    waiting = threading.Thread(target=_corv.run, args=(["cv", "instance", "list", "--json"],))
    waiting.start()
    sys.stdin.readline()  # the run waits on the service
    mine = (lambda *_: None) if choice == "handler" else signal.SIG_DFL
    signal.signal(signal.SIGCHLD, mine)
    print("set", file=report, flush=True)
    waiting.join(60)
    child = os.posix_spawn("/bin/sh", ["sh", "-c", "exit 3"], os.environ)
    try:
        status = os.waitstatus_to_exitcode(os.waitpid(child, 0)[1])
    except ChildProcessError:
        status = None
    print(json.dumps([signal.getsignal(signal.SIGCHLD) is mine, status]), file=report, flush=True)
"""


@pytest.mark.parametrize("choice", ["handler", "default"])
def test_a_child_signal_setting_made_during_a_run_stays_the_hosts(cv, double, choice):
    done = through_a_held_run(cv, double, _SET_DURING_A_RUN, choice)
    assert done == (0, b"set\n[true, 3]\n", b"")


@pytest.mark.parametrize("setting", ["no zombies", "a handler and no zombies"])
def test_update_kubeconfig_sees_its_children_under_no_zombies(kube, setting):  # noqa: F811
    done = kube.python(_HOST + """
    SETTINGS[sys.argv[1]]()
    print(json.dumps(run_on_a_thread("k8s", "update-kubeconfig", "c")))
    """, setting, timeout=60)
    assert (done.status, done.stdout.splitlines()[-1], done.stderr) == (0, "[0]", "")
    assert "Kubeconfig validated successfully." in done.stdout
    assert (kube.home / ".kube" / "config").read_text() == LOCALIZED


def _in_group(group: int) -> list:
    """The processes of `group` that have not ended (zombies aside)."""
    alive = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[2]) == group and fields[0] != "Z":
            alive.append(int(entry))
    return alive


# SIGTERM to cv alone while it starts its children: every program it started ends with it, and
# none starts after the end has passed over them. Each try sends the signal once the first program
# runs, while the others start.
def test_a_signal_while_children_start_leaves_none_running(cv, service):
    add_bid(service.model, "bid_octo", "octo", "Allocated",
            [instance(f"i_o{n}", f"octo-{n}", f"10.8.0.{n}") for n in range(8)])
    started = cv.home / "started"
    fake_ssh(cv, f'echo $$ >> "{started}"; exec sleep 60')
    for _ in range(30):
        started.unlink(missing_ok=True)
        proc = cv.start("ssh", "octo", "--no-wait", "sleep", start_new_session=True)
        try:
            for _ in range(2000):
                if started.exists() and started.stat().st_size > 0:
                    break
                if proc.poll() is not None:
                    break
                time.sleep(0.005)
            proc.send_signal(signal.SIGTERM)
            proc.communicate(timeout=30)
            left = []
            for _ in range(1000):  # the programs' helpers end just after cv
                left = _in_group(proc.pid)
                if not left:
                    break
                time.sleep(0.01)
        finally:
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            proc.kill()
        assert (proc.returncode, left) == (143, [])


# A host thread forks all the while cv starts children whose output it reads. The forked processes
# live until the runs are over: a run that waited for them would never end.
_FORKS_MEANWHILE = _HOST + """
    gate, opened = os.pipe()
    forked = []
    done = threading.Event()

    def fork_all_the_while():
        while not done.is_set() and len(forked) < 200:
            pid = os.fork()
            if pid == 0:
                os.close(opened)
                os.read(gate, 1)
                os._exit(0)
            forked.append(pid)

    forker = threading.Thread(target=fork_all_the_while)
    forker.start()
    outcomes = [_corv.run(["cv", "ssh", "pair", "--no-wait", "uptime"]) for _ in range(5)]
    done.set()
    forker.join()
    os.close(opened)
    for pid in forked:
        os.waitpid(pid, 0)
    print(json.dumps(outcomes))
"""


def test_a_host_that_forks_while_children_start_does_not_hold_the_run(cv, service):
    fake_ssh(cv, "echo up")
    done = cv.python(_FORKS_MEANWHILE, timeout=60)
    assert (done.status, done.stdout.splitlines()[-1], done.stderr) == (0, "[0, 0, 0, 0, 0]", "")


def _held_octo(cv, service):
    """A bid of eight nodes whose programs say they run, then hold until `go` appears."""
    add_bid(service.model, "bid_octo", "octo", "Allocated",
            [instance(f"i_o{n}", f"octo-{n}", f"10.8.0.{n}") for n in range(8)])
    ready = cv.home / "ready"
    ready.mkdir()
    go = cv.home / "go"
    fake_ssh(cv, f'touch "{ready}/$$"; i=0; '
                 f'while [ ! -e "{go}" ] && [ $i -lt 3000 ]; do sleep 0.01; i=$((i+1)); done; echo held')
    return ready, go


# A host that ignores SIGUSR1 (so its programs do too) sends it to its own process group while
# cv's programs run: it moves none of them.
_GROUP_SIGNAL = _HOST + """
    os.setpgid(0, 0)
    signal.signal(signal.SIGUSR1, signal.SIG_IGN)
    ready, go = sys.argv[1], sys.argv[2]

    def send_when_all_run():
        until(lambda: len(os.listdir(ready)) == 8)
        os.killpg(0, signal.SIGUSR1)
        open(go, "w").close()

    threading.Thread(target=send_when_all_run).start()
    print(json.dumps(run_on_a_thread("ssh", "octo", "--no-wait", "hold")))
"""


def test_a_signal_the_host_sends_its_group_moves_no_program_more_than_it_would(cv, service):
    ready, go = _held_octo(cv, service)
    done = cv.python(_GROUP_SIGNAL, str(ready), str(go), timeout=60)
    assert (done.status, done.stdout.splitlines()[-1], done.stderr) == (0, "[0]", "")
    assert done.stdout.count("] held\n") == 8, done.stdout


# The host killed while cv's programs run: the programs go on, as any orphan does, but nothing of
# the host's outlives it for them.
_KILLED_DURING_A_RUN = _HOST + """
    os.setpgid(0, 0)
    print(os.getpid(), flush=True)
    run_on_a_thread("ssh", "octo", "--no-wait", "hold")
"""


def test_a_killed_host_leaves_no_process_of_its_own_behind(cv, service):
    ready, go = _held_octo(cv, service)
    host = cv.start_python(_KILLED_DURING_A_RUN)
    try:
        group = int(host.stdout.readline())
        for _ in range(2000):
            if len(list(ready.iterdir())) == 8:
                break
            time.sleep(0.01)
        name = (Path("/proc") / str(group) / "comm").read_text()
        host.kill()
        host.wait(20)
        left = []
        for _ in range(1000):
            left = [pid for pid in _in_group(group) if _name(pid) == name]
            if not left:
                break
            time.sleep(0.01)
        programs = [_name(pid) for pid in _in_group(group)].count("ssh\n")
    finally:
        go.touch()
        host.kill()
        host.wait(20)
    assert (left, programs) == ([], 8)
    for _ in range(1000):  # the programs end once told to
        if not _in_group(group):
            break
        time.sleep(0.01)
    else:
        os.killpg(group, signal.SIGKILL)


def _name(pid: int) -> str:
    try:
        return (Path("/proc") / str(pid) / "comm").read_text()
    except OSError:
        return ""
