"""The prompts on a pseudo-terminal: keys choose, Ctrl-C ends with 130 and leaves the terminal as
it was, and without a terminal nothing is drawn."""

from __future__ import annotations

import dataclasses
import fcntl
import json
import os
import re
import select
import signal
import struct
import subprocess
import termios
import threading
import time

import pytest

from conftest import BUILD, PYTHON
from double import Request

PROBE = BUILD / "prompt_probe"
ITEMS = ["alpha", "beta", "gamma"]
# A question turns bracketed paste on as it takes the terminal, and as it gives the terminal back
# turns it off and shows the cursor.
PASTE_ON = b"\x1b[?2004h"
GIVEN_BACK = b"\x1b[?2004l\x1b[?25h"


class Terminal:
    """The probe on a fresh pseudo-terminal, by default its controlling terminal."""

    def __init__(
        self,
        *args: str,
        rows: int = 24,
        columns: int = 80,
        launcher: tuple = (),
        controlling: bool = True,
        interrupt: bytes | None = None,
    ) -> None:
        self.master, self.slave = os.openpty()
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
        if interrupt is not None:  # the terminal's own interrupt key (VINTR)
            mode = termios.tcgetattr(self.slave)
            mode[6][termios.VINTR] = interrupt
            termios.tcsetattr(self.slave, termios.TCSANOW, mode)
        self.original = termios.tcgetattr(self.slave)
        self.screen = b""
        self.out = b""
        self.proc = subprocess.Popen(
            [*launcher, str(PROBE), *args],
            stdin=self.slave,
            stdout=subprocess.PIPE,
            stderr=self.slave,
            start_new_session=True,
            preexec_fn=lambda: controlling and fcntl.ioctl(0, termios.TIOCSCTTY, 0),
        )
        # The launcher is reaped only in `close`: till then its pid, the id of the session it
        # heads, names this terminal's processes alone.
        self.launcher = os.pidfd_open(self.proc.pid)

    def read_until(self, text: bytes, timeout: float = 10) -> None:
        deadline = time.monotonic() + timeout
        while text not in self.screen:
            left = deadline - time.monotonic()
            assert left > 0, f"{text!r} never appeared in {self.screen!r}"
            ready, _, _ = select.select([self.master], [], [], left)
            if ready:
                self.screen += os.read(self.master, 65536)

    def send(self, keys: bytes) -> None:
        os.write(self.master, keys)

    def _read_out(self, deadline: float, failure: str) -> bytes:
        """The next chunk of standard output (empty at its end), read by `deadline`."""
        fd = self.proc.stdout.fileno()
        left = deadline - time.monotonic()
        assert left > 0 and select.select([fd], [], [], left)[0], f"{failure} in {self.out!r}"
        return os.read(fd, 65536)

    def line(self, timeout: float = 10) -> bytes:
        """The next line on standard output (the probe's, or its launcher's), without its end;
        never waits longer than `timeout`. Not to be mixed with `proc.stdout.readline`."""
        deadline = time.monotonic() + timeout
        while b"\n" not in self.out:
            chunk = self._read_out(deadline, "no whole line")
            assert chunk, f"standard output ended after {self.out!r}"
            self.out += chunk
        line, _, self.out = self.out.partition(b"\n")
        return line

    def rest(self, timeout: float = 10) -> bytes:
        """Standard output up to its end; never waits longer than `timeout`."""
        deadline = time.monotonic() + timeout
        while chunk := self._read_out(deadline, "standard output never ended"):
            self.out += chunk
        rest, self.out = self.out, b""
        return rest

    def status(self, timeout: float = 10) -> int:
        """The launcher's exit status (minus the signal that ended it), left unreaped."""
        assert select.select([self.launcher], [], [], timeout)[0], "the launcher never ended"
        info = os.waitid(os.P_PID, self.proc.pid, os.WEXITED | os.WNOWAIT)
        return info.si_status if info.si_code == os.CLD_EXITED else -info.si_status

    def finish(self, timeout: float = 10) -> tuple[int, dict | None]:
        out = self.rest(timeout)
        status = self.status(timeout)
        while select.select([self.master], [], [], 0.05)[0]:
            self.screen += os.read(self.master, 65536)
        # A signal leaves no answer, only the watcher's reset of standard output.
        return status, json.loads(out) if out.startswith(b"{") else None

    def mode(self) -> list:
        return termios.tcgetattr(self.slave)

    def mode_once(self, condition) -> list:
        """The terminal's mode once `condition` holds for it: a line wait sets its mode after
        its text shows."""
        until(lambda: condition(self.mode()), f"the mode never changed from {self.mode()!r}")
        return self.mode()

    def close(self) -> None:
        """Ends every process started here, not only the launcher: the probe may be in a session
        of its own (`setsid`) or have outlived its parent, and is killed and waited for too. A
        launcher reaped already (by a subclass's own `finish`) may have given its pid to another
        process: then nothing is looked for."""
        # Up to three looks: a process that forked just before its end leaves a child behind.
        for _ in range(3 if self.proc.returncode is None else 0):
            started = _session_and_descendants(self.proc.pid)
            if not started:
                break
            _kill_and_wait(started)
        self.proc.wait(timeout=10)
        for fd in (getattr(self, "launcher", None), self.master, self.slave):
            if fd is not None:
                os.close(fd)


def _processes() -> dict:
    """The parent and session of every process, by pid."""
    found = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as stat:
                fields = stat.read().rpartition(")")[2].split()
        except OSError:
            continue  # it has ended
        if fields[0] != "Z":
            found[int(name)] = (int(fields[1]), int(fields[3]))
    return found


def _session_and_descendants(leader: int) -> set:
    """The live processes of the session `leader` started, and every descendant of them."""
    table = _processes()
    started = {pid for pid, (_, session) in table.items() if session == leader or pid == leader}
    while more := {pid for pid, (parent, _) in table.items() if parent in started} - started:
        started |= more
    return started


def _kill_and_wait(pids: set, timeout: float = 10) -> None:
    """SIGKILL to each of `pids` through a pidfd (a pid reused meanwhile is never hit), then
    waits until each has ended."""
    pidfds = []
    for pid in pids:
        try:
            pidfds.append(os.pidfd_open(pid))
        except ProcessLookupError:
            continue
    try:
        for pidfd in pidfds:
            try:
                signal.pidfd_send_signal(pidfd, signal.SIGKILL)
            except ProcessLookupError:
                pass
        deadline = time.monotonic() + timeout
        for pidfd in pidfds:  # readable once the process has ended
            left = deadline - time.monotonic()
            assert left > 0 and select.select([pidfd], [], [], left)[0], "a process outlived SIGKILL"
    finally:
        for pidfd in pidfds:
            os.close(pidfd)


@pytest.fixture
def terminal():
    opened = []

    def start(*args: str, **size) -> Terminal:
        t = Terminal(*args, **size)
        opened.append(t)
        return t

    yield start
    for t in opened:
        t.close()


def answer(terminal, args: list[str], keys: bytes, ready: bytes) -> tuple[Terminal, dict | None]:
    t = terminal(*args)
    t.read_until(ready)
    t.send(keys)
    status, out = t.finish()
    assert t.mode() == t.original
    assert status == (0 if out and "choice" in out else 1)
    return t, out


@pytest.mark.parametrize(
    "extra, keys, chosen",
    [
        ([], b"\r", 0),
        ([], b"\x1b[B\r", 1),
        ([], b"\x1bOB\x1bOB\r", 2),
        ([], b"jjk\r", 1),
        ([], b"k\r", 2),  # the cursor wraps around
        (["--preset", "2"], b"\x1b[A\r", 1),
        (["--disabled", "1"], b"j\r", 2),  # a disabled item is passed over
        (["--disabled", "0"], b"\r", 1),
    ],
)
def test_keys_move_the_cursor_and_enter_chooses(terminal, extra, keys, chosen):
    t, out = answer(terminal, ["select", "Pick one", *ITEMS, *extra], keys, b"gamma")
    assert out == {"choice": chosen}
    # The drawn list gives way to one summary line, and the cursor comes back.
    assert t.screen.startswith(PASTE_ON + b"\x1b[?25l")
    assert t.screen.endswith(b"\x1b[JPick one: " + ITEMS[chosen].encode() + b"\r\n" + GIVEN_BACK)


def test_keys_choose_on_a_terminal_that_is_not_the_controlling_one(terminal):
    # No job control there: the prompt never is in the background of it.
    t = terminal("select", "Pick one", *ITEMS, controlling=False)
    t.read_until(b"gamma")
    t.send(b"j\r")
    assert t.finish() == (0, {"choice": 1})


def test_coloured_items_are_drawn_unchanged_behind_the_marker(terminal):
    red = "\x1b[31mred\x1b[0m"
    t, out = answer(terminal, ["select", "Colour", "plain", red], b"j\r", b"red")
    assert out == {"choice": 1}
    assert b"> \x1b[31mred\x1b[0m" in t.screen


def test_a_long_list_scrolls_in_a_window_of_the_terminal_height(terminal):
    items = [f"item{i:02}" for i in range(20)]
    t = terminal("select", "Many", *items, rows=6)
    t.read_until(b"item03")
    first_frame = t.screen
    t.send(b"j" * 12 + b"\r")
    status, out = t.finish()
    assert (status, out) == (0, {"choice": 12})
    assert b"item04" not in first_frame
    assert b"> item12" in t.screen


# At 40x15 every row below wraps to two lines, and the multi-select's heading too: a window of
# 13 rows would take 26 lines and scroll the heading and the marker off the screen. Each frame,
# with the line the cursor waits on below it, must fit the screen.
@pytest.mark.parametrize(
    "mode, heading", [("select", b"Pick one"), ("multi", b"Pick one (space to toggle, enter to confirm)")]
)
def test_rows_that_wrap_keep_the_heading_and_the_marker_on_a_short_narrow_screen(terminal, mode, heading):
    items = [f"bid-{i:02}-" + "x" * 50 for i in range(12)]
    t = terminal(mode, "Pick one", *items, rows=15, columns=40)
    t.read_until(b"> ")  # in raw mode: the keys are not echoed
    t.send(b"j" * 11 + b"\r")
    t.read_until(b"\x1b[?25h")
    *frames, summary = re.split(rb"\r(?:\x1b\[\d+A)?\x1b\[J", t.screen.removeprefix(PASTE_ON + b"\x1b[?25l"))
    assert summary.startswith(b"Pick one: ")
    assert len(frames) == len(items)
    for cursor, frame in enumerate(frames):
        lines = frame.split(b"\r\n")
        assert lines.pop() == b""  # every line ended, the cursor on its own line below
        assert lines[0] == heading
        assert any(line.startswith(b"> ") and items[cursor].encode() in line for line in lines)
        assert sum(-(-len(line) // 40) for line in lines) + 1 <= 15


@pytest.mark.parametrize(
    "args, ready, tail",
    [
        (["select", "Pick one", *ITEMS], b"gamma", b"  gamma\r\n" + GIVEN_BACK),
        # A line left open by the prompt is ended: the shell's prompt starts on its own line.
        (["confirm", "Delete it?"], b"(y/N) ", b"Delete it? (y/N) \r\n" + GIVEN_BACK),
        (["text", "Name"], b"Name: ", b"Name: ab\r\n" + GIVEN_BACK),
    ],
)
def test_ctrl_c_ends_with_130_and_restores_the_terminal_mode(terminal, args, ready, tail):
    t = terminal(*args)
    t.read_until(ready)
    if args[0] == "text":
        t.send(b"ab")
        t.read_until(b"Name: ab")
    raw = t.mode()
    assert raw != t.original and not raw[3] & (termios.ICANON | termios.ISIG)
    t.send(b"\x03")
    status, out = t.finish()
    assert (status, out) == (130, None)
    assert t.mode() == t.original
    assert t.screen.endswith(tail)


# A shell's part in job control, no more: the probe runs in a process group of its own in the
# terminal's foreground, and its parent, in the same session, reports each stop and the exit.
# Given "bg", the parent takes the terminal back at each stop, as a shell does, and SIGUSR1 has
# it read the line typed at its prompt, if any, and give the terminal to the job again without a
# SIGCONT, as `fg` does for a job that runs. Given "orphan", it does so as a shell started from a
# login shell that stays (the session's leader): at the job's stop it reads its own lines from the
# terminal, continues the job on "bg" and exits on "exit", which orphans the job's group.
JOB_SHELL = """
import os, select, signal, sys
signal.signal(signal.SIGTTOU, signal.SIG_IGN)
mode = sys.argv[1]
if mode == "orphan":
    if os.fork() != 0:
        os.wait()
        while True:
            signal.pause()
    os.setpgid(0, 0)
    os.tcsetpgrp(0, os.getpid())
pid = os.fork()
if pid == 0:
    os.setpgid(0, 0)
    os.tcsetpgrp(0, os.getpid())
    for number in (signal.SIGTTOU, signal.SIGPIPE):
        signal.signal(number, signal.SIG_DFL)
    os.execv(sys.argv[2], sys.argv[2:])
def fg(*_):
    if select.select([0], [], [], 0)[0]:
        os.read(0, 1024)
    os.tcsetpgrp(0, pid)
signal.signal(signal.SIGUSR1, fg)
print(pid, flush=True)
while True:
    _, status = os.waitpid(pid, os.WUNTRACED)
    if os.WIFSTOPPED(status):
        if mode != "fg":
            os.tcsetpgrp(0, os.getpgrp())
        print("stopped", os.WSTOPSIG(status), flush=True)
        while mode == "orphan":
            line = os.read(0, 1024)
            if line == b"bg\\n":
                os.killpg(pid, signal.SIGCONT)
            if line == b"exit\\n":
                os._exit(0)
    else:
        print("exit", os.waitstatus_to_exitcode(status), flush=True)
        break
"""

# A job of two processes, as `cv | less` is: this one runs the probe, stops when the probe has
# stopped (so that the shell sees the job stopped only then) and reports the probe's exit.
TWO_PROCESS_JOB = """
import os, signal, sys
signal.signal(signal.SIGTSTP, signal.SIG_IGN)
probe = os.fork()
if probe == 0:
    signal.signal(signal.SIGTSTP, signal.SIG_DFL)
    os.execv(sys.argv[1], sys.argv[1:])
while True:
    _, status = os.waitpid(probe, os.WUNTRACED)
    if os.WIFSTOPPED(status):
        signal.signal(signal.SIGTSTP, signal.SIG_DFL)
        os.kill(os.getpid(), signal.SIGTSTP)
        signal.signal(signal.SIGTSTP, signal.SIG_IGN)
    else:
        print("exit", os.waitstatus_to_exitcode(status), flush=True)
        break
"""


def stop_at_the_prompt(t: Terminal, probe: int) -> None:
    """Ctrl-Z; returns once the shell saw the job stop, the terminal as it was before the prompt."""
    t.screen = b""
    t.send(b"\x1a")
    assert t.line() == b"stopped 20"
    # Stopped, and still in the terminal's foreground: a SIGCONT alone gives the prompt back.
    assert stopped(probe) and os.tcgetpgrp(t.master) == probe
    assert t.mode() == t.original
    t.read_until(b"\x1b[?25h")


def continue_at_the_prompt(t: Terminal, probe: int, second: bytes) -> None:
    t.screen = b""
    os.kill(probe, signal.SIGCONT)
    t.read_until(b"gamma")  # drawn again, the cursor hidden and still on the second item
    assert t.screen.startswith(PASTE_ON + b"\x1b[?25lPick one")
    assert second in t.screen
    raw = t.mode()
    assert raw != t.original and not raw[3] & termios.ICANON


def signal_pending(pid: int, number: int) -> bool:
    """Signal `number` waits for a thread of `pid` to take it."""
    bit = 1 << (number - 1)
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/status") as status:
                masks = [line.split()[1] for line in status if line.startswith(("SigPnd", "ShdPnd"))]
        except OSError:
            continue  # the thread has ended
        if any(int(mask, 16) & bit for mask in masks):
            return True
    return False


@pytest.mark.parametrize("mode", ["select", "multi"])
def test_ctrl_z_gives_the_terminal_back_and_continuing_takes_it_again(terminal, mode):
    t = terminal(mode, "Pick one", *ITEMS, launcher=(PYTHON, "-c", JOB_SHELL, "fg"))
    probe = int(t.line())
    second = b"> beta" if mode == "select" else b"> [ ] beta"
    t.read_until(b"gamma")
    t.send(b"j")
    t.read_until(second)
    stop_at_the_prompt(t, probe)
    continue_at_the_prompt(t, probe, second)
    # The SIGCONT's answer and the reading thread may each take the terminal back; only one may
    # draw. Once a thread has taken the SIGCONT, a second Ctrl-Z is answered after it (a stop
    # signal would discard a SIGCONT still waiting): all it drew is on the screen before the
    # stop puts the cursor back.
    until(lambda: not signal_pending(probe, signal.SIGCONT), "the SIGCONT was never taken")
    drawn = t.screen
    stop_at_the_prompt(t, probe)
    assert (drawn + t.screen).count(b"\x1b[?25l") == 1  # drawn once after the stop

    continue_at_the_prompt(t, probe, second)
    t.send(b" \r" if mode == "multi" else b"\r")
    t.read_until(b"Pick one: beta\r\n" + GIVEN_BACK)
    out = t.rest().decode().splitlines()
    assert out == ['{"choice":' + ("[1]" if mode == "multi" else "1") + "}", "exit 0"]
    assert t.mode() == t.original


# `kill %1` on a job stopped at a prompt: the shell takes the terminal back, then sends the
# signal and SIGCONT. The job must end with the signal's status, not stop again on the terminal
# work it would do from the background; a second stop is reported and ended by SIGKILL.
KILLING_SHELL = """
import os, signal, sys
signal.signal(signal.SIGTTOU, signal.SIG_IGN)
pid = os.fork()
if pid == 0:
    os.setpgid(0, 0)
    os.tcsetpgrp(0, os.getpid())
    for number in (signal.SIGTTOU, signal.SIGPIPE):
        signal.signal(number, signal.SIG_DFL)
    os.execv(sys.argv[2], sys.argv[2:])
number = int(sys.argv[1])
stops = 0
while True:
    _, status = os.waitpid(pid, os.WUNTRACED)
    if os.WIFSTOPPED(status):
        print("stopped", os.WSTOPSIG(status), flush=True)
        stops += 1
        if stops == 1:
            os.tcsetpgrp(0, os.getpgrp())
            os.killpg(pid, number)
            os.killpg(pid, signal.SIGCONT)
        else:
            os.killpg(pid, signal.SIGKILL)
    else:
        print("exit", os.waitstatus_to_exitcode(status), flush=True)
        break
"""


@pytest.mark.parametrize(
    "signal_number, status", [(signal.SIGTERM, 143), (signal.SIGHUP, 129), (signal.SIGINT, 130)]
)
@pytest.mark.parametrize("mode", ["select", "confirm"])
def test_a_signal_ends_a_prompt_stopped_in_the_background(terminal, mode, signal_number, status):
    launcher = (PYTHON, "-c", KILLING_SHELL, str(int(signal_number)))
    t = terminal(mode, "Pick one", *ITEMS, launcher=launcher)
    t.read_until(b"gamma" if mode == "select" else b"(y/N) ")
    t.send(b"\x1a")
    lines = t.rest().decode().splitlines()
    assert lines == ["stopped 20", f"exit {status}"]
    # As the shell has it: the mode from before the prompt, nothing drawn after the stop.
    assert t.mode() == t.original


def stopped(pid: int) -> bool:
    with open(f"/proc/{pid}/stat") as stat:
        return stat.read().rpartition(")")[2].split()[0] == "T"


def sleeping(pid: int) -> bool:
    """One of the threads of `pid` sleeps in clock_nanosleep (230 on x86-64)."""
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/syscall") as syscall:
                if syscall.read().startswith("230 "):
                    return True
        except OSError:
            pass  # the thread has ended
    return False


READY = {"select": b"gamma", "confirm": b"(y/N) "}


def continued_in_the_background(terminal, mode: str, typed: bytes) -> tuple[Terminal, int]:
    """Ctrl-Z, `typed` at the shell's prompt, `bg`: returns the job once it has tried to read the
    terminal from the background, where the typed line waits for the shell."""
    t = terminal(mode, "Pick one", *ITEMS, launcher=(PYTHON, "-c", JOB_SHELL, "bg"))
    probe = int(t.line())
    t.read_until(READY[mode])
    t.send(b"\x1a")
    assert t.line() == b"stopped 20"
    t.read_until(b"\x1b[?25h")  # the mode and cursor put back as it stopped
    if typed:
        t.send(typed)
        t.read_until(typed.replace(b"\n", b"\r\n"))  # echoed: the shell's mode is back
    os.kill(probe, signal.SIGCONT)
    waiting_for_the_foreground(probe)
    return t, probe


def until(condition, failure: str, timeout: float = 10) -> None:
    deadline = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < deadline, failure
        time.sleep(0.01)


def waiting_for_the_foreground(probe: int) -> None:
    """Returns once the prompt of `probe`, continued in the background, waits for the foreground
    (sleeps between its looks); fails if a read there stopped it instead."""
    until(lambda: sleeping(probe) or stopped(probe), "the prompt never went to wait for the foreground")
    assert not stopped(probe), "the read in the background stopped the prompt"


# The job must go on running: had its read stopped it, `kill %1` would send the signal and a
# SIGCONT, and the read done again on the SIGCONT would stop it again before the signal ends it.
# On a job that runs, `kill %1` sends the signal alone.
@pytest.mark.parametrize("signal_number, status", [(signal.SIGTERM, 143), (signal.SIGHUP, 129)])
@pytest.mark.parametrize("mode", ["select", "confirm"])
def test_a_signal_ends_a_prompt_continued_in_the_background(terminal, mode, signal_number, status):
    t, probe = continued_in_the_background(terminal, mode, b"kill %1\n")
    os.kill(probe, signal_number)
    assert t.rest().decode().splitlines() == [f"exit {status}"]
    # The shell's line is still there for the shell, and its mode is as it was.
    assert select.select([t.slave], [], [], 0)[0] and os.read(t.slave, 100) == b"kill %1\n"
    assert t.mode() == t.original


# What shows once for each time a prompt is drawn afresh (a key's frame does not show it).
DRAWN_AFRESH = {"select": b"\x1b[?25l", "confirm": b"(y/N) "}


# `fg` on a job that runs sends no SIGCONT. Whether a key typed at the shell woke the prompt, or
# nothing did, it sees the foreground come back, takes the terminal again and redraws, once.
@pytest.mark.parametrize("typed", [b"fg\n", b""], ids=["after a typed line", "without a key"])
@pytest.mark.parametrize("mode, keys, chosen", [("select", b"j\r", b"1"), ("confirm", b"y", b"true")])
def test_fg_on_a_prompt_running_in_the_background_takes_the_terminal_again(
    terminal, mode, keys, chosen, typed
):
    t, _ = continued_in_the_background(terminal, mode, typed)
    t.screen = b""
    os.kill(t.proc.pid, signal.SIGUSR1)
    t.read_until(READY[mode])  # drawn again below the shell's lines
    assert t.screen.startswith(PASTE_ON + (b"\x1b[?25lPick one" if mode == "select" else b"Pick one"))
    raw = t.mode()
    assert raw != t.original and not raw[3] & termios.ICANON
    t.send(keys)
    assert t.rest().splitlines() == [b'{"choice":' + chosen + b"}", b"exit 0"]
    assert t.mode() == t.original
    assert t.screen.count(DRAWN_AFRESH[mode]) == 1


# `bg`, then the shell that could `fg` the job exits: no member of the job's process group has a
# parent in another group of the session any more, and nothing will give the prompt its terminal
# back. It fails as its input failure, from the background: no mode set, nothing drawn.
@pytest.mark.parametrize("mode", ["select", "confirm"])
def test_a_prompt_orphaned_in_the_background_fails_as_its_input(terminal, mode):
    launcher = (PYTHON, "-c", JOB_SHELL, "orphan", PYTHON, "-c", TWO_PROCESS_JOB)
    t = terminal(mode, "Pick one", *ITEMS, launcher=launcher)
    job = int(t.line())
    t.read_until(READY[mode])
    probe = _only_child(job)
    t.send(b"\x1a")
    assert t.line() == b"stopped 20"
    t.read_until(b"\x1b[?25h")  # the mode and cursor put back as it stopped
    t.send(b"bg\n")
    until(lambda: not stopped(probe), "`bg` never continued the job")
    waiting_for_the_foreground(probe)  # not orphaned yet: the job's other process holds it
    t.send(b"exit\n")
    t.read_until(b"exit\r\n")
    t.screen = b""
    assert t.line() == b'{"error":"Input/output error (os error 5)"}'
    assert t.line() == b"exit 1"
    assert t.mode() == t.original
    while select.select([t.master], [], [], 0.1)[0]:
        t.screen += os.read(t.master, 65536)
    assert t.screen == b""


@pytest.mark.parametrize("keys, error", [(b"\x04", "input ended"), (b"\x1b", "input cancelled")])
def test_end_of_input_and_escape_are_errors(terminal, keys, error):
    _, out = answer(terminal, ["select", "Pick one", *ITEMS], keys, b"gamma")
    assert out == {"error": error}


def test_without_a_terminal_nothing_is_drawn():
    master, slave = os.openpty()
    try:
        cases = [
            (subprocess.DEVNULL, "standard input is not a terminal"),
            (slave, "standard error is not a terminal"),
        ]
        for stdin, error in cases:
            done = subprocess.run(
                [str(PROBE), "select", "Pick one", *ITEMS],
                stdin=stdin,
                capture_output=True,
                timeout=10,
            )
            assert (done.returncode, json.loads(done.stdout)) == (1, {"error": error})
            assert done.stderr == b""
        assert not select.select([master], [], [], 0.1)[0]  # not a byte on the terminal either
    finally:
        os.close(master)
        os.close(slave)


@pytest.mark.parametrize(
    "extra, keys, chosen",
    [
        ([], b" jj \r", [0, 2]),
        (["--checked", "1"], b"j \r", []),
        (["--checked", "1"], b"k \r", [1, 2]),
    ],
)
def test_multi_select_toggles_with_space(terminal, extra, keys, chosen):
    t, out = answer(terminal, ["multi", "Keys", *ITEMS, *extra], keys, b"gamma")
    assert out == {"choice": chosen}
    names = ", ".join(ITEMS[i] for i in chosen)
    assert t.screen.endswith(f"Keys: {names}\r\n".encode() + GIVEN_BACK)


@pytest.mark.parametrize(
    "extra, keys, chosen",
    [([], b"y", True), ([], b"N", False), ([], b"\r", False), (["--default-yes"], b"\r", True),
     (["--default-yes"], b"xn", False)],
)
def test_confirm(terminal, extra, keys, chosen):
    t, out = answer(terminal, ["confirm", "Delete it?", *extra], keys, b"Delete it?")
    assert out == {"choice": chosen}
    assert f"Delete it?: {'yes' if chosen else 'no'}\r\n".encode() in t.screen


@pytest.mark.parametrize(
    "extra, keys, chosen",
    [
        ([], b"prod\x7f\x7fd\r", "prd"),
        ([], b"caf\xc3\xa9\x7fe\r", "cafe"),  # backspace takes the whole character
        ([], b"junk\x15name\r", "name"),
        (["--default", "default"], b"\r", "default"),
    ],
)
def test_text_input_edits_the_line(terminal, extra, keys, chosen):
    _, out = answer(terminal, ["text", "Profile name", *extra], keys, b"Profile name")
    assert out == {"choice": chosen}


def test_hidden_text_echoes_nothing(terminal):
    t, out = answer(terminal, ["text", "API key", "--hidden"], b"s3cret\r", b"API key")
    assert out == {"choice": "s3cret"}
    assert b"s3cret" not in t.screen
    assert b"API key: ****\r\n" in t.screen


def _only_child(pid: int) -> int:
    with open(f"/proc/{pid}/task/{pid}/children") as children:
        (child,) = children.read().split()
    return int(child)


# `setsid -w` starts the probe in a session of its own, as `su -c` and some launchers do: the
# terminal is its streams' but not its controlling terminal, so no job control can stop it there.
@pytest.mark.parametrize("mode, ready", [("select", b"gamma"), ("confirm", b"(y/N) ")])
@pytest.mark.parametrize(
    "ending, status", [(b"\r", 0), (b"\x1b", 1), (signal.SIGTERM, 143)], ids=["enter", "escape", "term"]
)
def test_a_terminal_that_is_not_the_controlling_one_gets_its_mode_and_cursor_back(
    terminal, mode, ready, ending, status
):
    t = terminal(mode, "Pick one", *ITEMS, launcher=("setsid", "-w"))
    t.read_until(ready)
    assert t.mode() != t.original
    if isinstance(ending, bytes):
        t.send(ending)
    else:
        os.kill(_only_child(t.proc.pid), ending)
    assert t.finish()[0] == status
    assert t.mode() == t.original
    assert t.screen.endswith(b"\x1b[?25h")


# The questions, each with what shows once it is asked; "line" is a "press Enter" wait, which
# reads a line in the terminal's own line mode.
QUESTIONS = {
    "select": (["select", "Pick one", *ITEMS], b"gamma"),
    "multi": (["multi", "Keys", *ITEMS], b"gamma"),
    "confirm": (["confirm", "Delete it?"], b"(y/N) "),
    "hidden": (["text", "API key", "--hidden"], b"API key: "),
    "text": (["text", "Name"], b"Name: "),
    "line": (["line", "Press Enter"], b"Press Enter\r\n"),
}
SETSID = ("setsid", "-w")


# Under `setsid -w` the kernel would send Ctrl-C's SIGINT to the launcher's process group: the
# launcher would end, and cv would go on reading the keys typed for the shell. Each question reads
# the terminal's interrupt key as a byte there and ends the run as SIGINT does.
@pytest.mark.parametrize("question", QUESTIONS)
def test_ctrl_c_on_a_terminal_that_is_not_the_controlling_one_ends_with_130(terminal, question):
    args, ready = QUESTIONS[question]
    t = terminal(*args, launcher=SETSID)
    t.read_until(ready)
    mode = t.mode_once(lambda mode: not mode[3] & termios.ISIG)
    assert bool(mode[3] & termios.ICANON) == (question == "line")  # a line wait keeps its mode
    t.send(b"\x03")
    assert t.finish() == (130, None)
    assert t.mode() == t.original
    # The end shows the cursor a prompt may have hidden; a line wait, echoing the key, never did.
    assert t.screen.endswith(b"^C" if question == "line" else b"\x1b[?25h")
    # What is typed next is left to the shell.
    t.send(b"y\r")
    assert select.select([t.slave], [], [], 5)[0] and os.read(t.slave, 100) == b"y\n"


# The kernel's SIGINT flushes what waits to be read: keys that come with the interrupt key are
# not acted on either.
@pytest.mark.parametrize("question", ["select", "confirm", "text"])
def test_keys_in_the_chunk_of_the_interrupt_key_are_not_acted_on(terminal, question):
    args, ready = QUESTIONS[question]
    t = terminal(*args, launcher=SETSID)
    t.read_until(ready)
    t.mode_once(lambda mode: not mode[3] & termios.ISIG)
    t.send(b"y\x03y\r")
    assert t.finish() == (130, None)
    assert t.mode() == t.original


# The interrupt key is the terminal's own (VINTR): Ctrl-C is a key like others then.
@pytest.mark.parametrize("question, echo", [("text", b"Name: a"), ("line", b"^Ca")])
def test_the_terminals_own_interrupt_key_ends_the_run(terminal, question, echo):
    args, ready = QUESTIONS[question]
    t = terminal(*args, launcher=SETSID, interrupt=b"\x07")
    t.read_until(ready)
    t.mode_once(lambda mode: not mode[3] & termios.ISIG)
    t.send(b"\x03a")
    t.read_until(echo)  # the prompt drops the control key; a line takes it as typed
    t.send(b"\x07")
    assert t.finish() == (130, None)
    assert t.mode() == t.original


# A caller that ignored SIGINT (a script's background job) keeps it ignored: the key is dropped,
# as the signal would be.
@pytest.mark.parametrize("question, keys, answer", [("text", b"a\x03b\r", "ab"), ("line", b"a\x03b\r", "line")])
def test_an_ignored_interrupt_drops_the_key(terminal, question, keys, answer):
    args, ready = QUESTIONS[question]
    t = terminal(*args, launcher=(*SETSID, "sh", "-c", 'trap "" INT; exec "$@"', "sh"))
    t.read_until(ready)
    t.mode_once(lambda mode: not mode[3] & termios.ISIG)
    t.send(keys)
    assert t.finish() == (0, {"choice": answer})
    assert t.mode() == t.original


# On cv's controlling terminal a "press Enter" wait is left as it always was: the kernel's line
# mode and its SIGINT, and no cursor codes from a wait that never hid the cursor. On another
# terminal the mode goes back just as it was, with no cursor codes either after Enter.
@pytest.mark.parametrize("launcher", [(), SETSID], ids=["controlling", "setsid"])
def test_enter_ends_a_line_wait_and_leaves_the_terminal_as_it_was(terminal, launcher):
    t = terminal("line", "Press Enter", launcher=launcher)
    t.read_until(b"Press Enter\r\n")
    t.send(b"\r")
    assert t.finish() == (0, {"choice": "line"})
    assert t.mode() == t.original
    assert t.screen == b"Press Enter\r\n\r\n"


def test_ctrl_c_at_a_line_wait_on_the_controlling_terminal_is_the_kernels(terminal):
    t = terminal("line", "Press Enter")
    t.read_until(b"Press Enter\r\n")
    assert t.mode() == t.original
    t.send(b"\x03")
    assert t.finish() == (130, None)
    assert t.mode() == t.original
    assert t.screen == b"Press Enter\r\n^C"


PASTE_OFF = b"\x1b[?2004l"


def paste(text: bytes) -> bytes:
    return b"\x1b[200~" + text + b"\x1b[201~"


def read_by_the_prompt(t: Terminal) -> None:
    """Returns once the prompt has read all that was sent: the input queue is empty."""

    def queued() -> int:
        return struct.unpack("i", fcntl.ioctl(t.slave, termios.FIONREAD, b"\0\0\0\0"))[0]

    until(lambda: queued() == 0, "the prompt never read what was sent")


# Pasted text is no answer to a choice, whatever keys it holds, and wherever a read cuts it: notes
# pasted at the delete picker moved it (`k`), chose (the line end) and confirmed (a `y` past the
# first read's 256 bytes). Only the typed Enter answers, with the choice as it was.
NOTES = b"k\nnotes for the sweep " + b"x" * 300 + b" y\r"


@pytest.mark.parametrize(
    "question, parts, chosen",
    [
        ("select", [paste(NOTES)], 0),
        ("select", [paste(NOTES)[:9], paste(NOTES)[9:]], 0),
        ("multi", [paste(b" k\r")], []),
        ("confirm", [paste(b"my-eval-sweep")], False),
        ("confirm", [b"\x1b[200~my-", b"eval-sweep\x1b[201", b"~"], False),
    ],
    ids=["picker", "picker, two reads", "multi", "confirm", "confirm, three reads"],
)
def test_pasted_text_is_no_answer_to_a_choice(terminal, question, parts, chosen):
    args, ready = QUESTIONS[question]
    t = terminal(*args)
    t.read_until(ready)
    assert t.screen.startswith(PASTE_ON)
    for part in parts:
        t.send(part)
        read_by_the_prompt(t)
    t.send(b"\r")
    assert t.finish() == (0, {"choice": chosen})
    assert t.mode() == t.original


# A text input takes pasted text as typed, but a pasted line end never submits it, nor is it
# part of the answer.
@pytest.mark.parametrize("extra", [[], ["--hidden"]], ids=["shown", "hidden"])
def test_pasted_text_goes_into_a_text_input_without_its_line_ends(terminal, extra):
    t = terminal("text", "Name", *extra)
    t.read_until(b"Name: ")
    t.send(b"a" + paste(b"prod\r\nname\r") + b"\x7fe\r")
    assert t.finish() == (0, {"choice": "aprodname"})
    assert t.mode() == t.original


# Bracketed paste is on only while a question holds the terminal: it goes off with the question's
# mode on every way out, the end by a signal and a stop included.
@pytest.mark.parametrize(
    "ending, status",
    [(b"\r", 0), (b"\x1b", 1), (b"\x03", 130), (signal.SIGTERM, 143), (signal.SIGHUP, 129)],
    ids=["enter", "escape", "interrupt", "term", "hup"],
)
@pytest.mark.parametrize("launcher", [(), SETSID], ids=["controlling", "setsid"])
def test_paste_mode_is_on_while_asked_and_off_after(terminal, ending, status, launcher):
    t = terminal("select", "Pick one", *ITEMS, launcher=launcher)
    t.read_until(b"gamma")
    assert t.screen.startswith(PASTE_ON + b"\x1b[?25lPick one")
    if isinstance(ending, bytes):
        t.send(ending)
    else:
        os.kill(_only_child(t.proc.pid) if launcher else t.proc.pid, ending)
    assert t.finish()[0] == status
    assert t.screen.count(PASTE_ON) == 1 and t.screen.endswith(GIVEN_BACK)
    assert t.mode() == t.original


# `sh -c 'cv …; …'` (dash forks for a command that is not its last) puts cv's job in two
# processes. Ctrl-Z there stopped the shell at once, and the job-control shell took the terminal
# back while cv still had it raw with the cursor hidden. The suspend key is a key at a question:
# the mode and cursor go back (paste mode off), then the whole job stops; `fg` redraws.
SH_C = ("/bin/sh", "-c", '"$@"; exit $?', "sh")


@pytest.mark.parametrize("mode", ["select", "confirm"])
def test_ctrl_z_under_sh_c_gives_the_terminal_back_before_the_job_stops(terminal, mode):
    t = terminal(mode, "Pick one", *ITEMS, launcher=(PYTHON, "-c", JOB_SHELL, "bg", *SH_C))
    job = int(t.line())
    t.read_until(READY[mode])
    t.send(b"\x1a")
    assert t.line() == b"stopped 20"
    # As the shell found it when it saw the job stop.
    assert t.mode() == t.original
    t.read_until(GIVEN_BACK)  # written before the stop
    probe = _only_child(job)
    until(lambda: stopped(probe), "cv never stopped with its job")

    t.screen = b""
    os.kill(t.proc.pid, signal.SIGUSR1)  # `fg`: the terminal to the job, then SIGCONT
    until(lambda: os.tcgetpgrp(t.master) == job, "the shell never gave the terminal back")
    os.killpg(job, signal.SIGCONT)
    t.read_until(READY[mode])
    assert t.screen.startswith(PASTE_ON)
    t.send(b"j\r" if mode == "select" else b"y")
    assert t.line() == b'{"choice":' + (b"1" if mode == "select" else b"true") + b"}"
    assert t.line() == b"exit 0"
    assert t.mode() == t.original


# A `fg` the moment the shell sees the job stop: cv has stopped by then, so the SIGCONT continues
# it and the picker is drawn again, however soon it comes.
def test_a_job_continued_as_soon_as_it_stops_draws_the_question_again(terminal):
    t = terminal("select", "Pick one", *ITEMS, launcher=(PYTHON, "-c", JOB_SHELL, "fg", *SH_C))
    job = int(t.line())
    t.read_until(b"gamma")
    t.send(b"\x1a")
    assert t.line() == b"stopped 20"
    os.killpg(job, signal.SIGCONT)
    t.screen = b""
    t.read_until(b"gamma")
    t.send(b"\r")
    assert t.line() == b'{"choice":0}'
    assert t.line() == b"exit 0"


# Ctrl-\ is read as a key too: the terminal goes back, then SIGQUIT reaches the job with its
# default action, as from the terminal. The shells keep any core dump off the disk.
@pytest.mark.parametrize(
    "launcher",
    [("sh", "-c", 'ulimit -c 0; exec "$@"', "sh"), ("sh", "-c", 'ulimit -c 0; "$@"; exit $?', "sh")],
    ids=["cv alone", "under sh -c"],
)
def test_ctrl_backslash_at_a_picker_gives_the_terminal_back_and_quits(terminal, launcher):
    t = terminal("select", "Pick one", *ITEMS, launcher=launcher)
    t.read_until(b"gamma")
    t.send(b"\x1c")
    assert t.finish()[0] == -signal.SIGQUIT
    assert t.mode() == t.original
    assert t.screen.endswith(b"  gamma\r\n" + GIVEN_BACK)


# A host that handles SIGQUIT itself: the key reaches its handler as the terminal's signal would,
# and the question goes on. The signal flushes what waits to be read, as the terminal's would: a
# key read with it, before or after, is not acted on.
@pytest.mark.parametrize("keys", [b"\x1c", b"j\x1c", b"j\x1cj"], ids=["alone", "after a key", "between keys"])
def test_ctrl_backslash_reaches_a_hosts_quit_handler_and_the_question_goes_on(terminal, keys):
    t = terminal("--quit-handler", "select", "Pick one", *ITEMS)
    t.read_until(b"gamma")
    t.send(keys)
    t.read_until(b"[quit handled]")
    t.send(b"\r")
    assert t.finish() == (0, {"choice": 0})
    assert t.mode() == t.original


# Starts the rest of its arguments as a job in the terminal's foreground, as JOB_SHELL does, and
# reports how it ended ("launcher N"); as a subreaper it also reports how each process that was
# re-parented to it ended ("exit N"), which `setsid -w` cannot once it is gone.
REAPING_SHELL = """
import ctypes, os, signal, sys
ctypes.CDLL(None).prctl(36, 1, 0, 0, 0)  # PR_SET_CHILD_SUBREAPER
signal.signal(signal.SIGTTOU, signal.SIG_IGN)
launcher = os.fork()
if launcher == 0:
    os.setpgid(0, 0)
    os.tcsetpgrp(0, os.getpid())
    signal.signal(signal.SIGTTOU, signal.SIG_DFL)
    os.execvp(sys.argv[1], sys.argv[1:])
print(launcher, flush=True)
while True:
    try:
        pid, status = os.wait()
    except ChildProcessError:
        break
    print("launcher" if pid == launcher else "exit", os.waitstatus_to_exitcode(status), flush=True)
"""


# On a terminal that is not cv's controlling one, cv's claim to it is the process that started
# it: the nearest ancestor outside cv's session, past a wrapper such as `sh -c` in it (whose exit
# the reaping shell then reports, with cv's status). A launcher that ends while a question waits
# ends the run as interrupted at once, no key pressed, with the terminal put back; what is typed
# next stays the shell's.
@pytest.mark.parametrize("wrapper", [(), SH_C], ids=["cv alone", "under sh -c"])
@pytest.mark.parametrize("question", QUESTIONS)
def test_a_question_ends_when_its_launcher_goes(terminal, question, wrapper):
    args, ready = QUESTIONS[question]
    t = terminal(*args, launcher=(PYTHON, "-c", REAPING_SHELL, *SETSID, *wrapper))
    launcher = int(t.line())
    t.read_until(ready)
    t.mode_once(lambda mode: not mode[3] & termios.ISIG)
    os.kill(launcher, signal.SIGKILL)
    assert t.line() == b"launcher -9"
    assert t.line() == b"exit 130"
    assert t.mode() == t.original
    t.send(b"j\r")
    assert select.select([t.slave], [], [], 5)[0] and os.read(t.slave, 100) == b"j\n"


# Holds the rest of its arguments back until the file named first exists: keys typed meanwhile
# wait in the terminal's queue when the question takes it.
GATED = ("sh", "-c", 'while [ ! -e "$0" ]; do sleep 0.01; done; exec "$@"')


def type_ahead(t: Terminal, gate, keys: bytes) -> None:
    """Types `keys` (which end in a printable one) while the question is held back, then lets it
    go once the terminal has echoed them: they are in its queue."""
    t.send(keys)
    t.read_until(keys.replace(b"\r", b"\r\n"))
    gate.touch()


# A question whose answer changes data takes only keys typed once it is asked: what the terminal
# queued before (a pasted block's later lines, a key typed while cv looked something up) is
# discarded as it takes the terminal. A question that changes nothing takes it as ever.
@pytest.mark.parametrize(
    "args, queued, ready, typed, chosen",
    [
        (["select", "Pick one", *ITEMS, "--discard-typed-ahead"], b"j\ry", b"gamma", b"\r", 0),
        (["confirm", "Delete it?", "--discard-typed-ahead"], b"y", b"(y/N) ", b"n", False),
        (["select", "Pick one", *ITEMS], b"j\ry", b"gamma", b"", 1),
    ],
    ids=["picker", "confirm", "picker that changes nothing"],
)
def test_keys_queued_before_a_question_that_changes_data_are_no_answer(
    terminal, tmp_path, args, queued, ready, typed, chosen
):
    gate = tmp_path / "gate"
    t = terminal(*args, launcher=(*GATED, str(gate)))
    type_ahead(t, gate, queued)
    t.read_until(ready)
    t.send(typed)
    assert t.finish() == (0, {"choice": chosen})
    assert t.mode() == t.original


# Keys typed while such a question is stopped are no answer either: taking the terminal again
# after `fg` discards them too.
def test_keys_typed_while_a_question_that_changes_data_is_stopped_are_no_answer(terminal):
    launcher = (PYTHON, "-c", JOB_SHELL, "fg")
    t = terminal("confirm", "Delete it?", "--discard-typed-ahead", launcher=launcher)
    probe = int(t.line())
    t.read_until(b"(y/N) ")
    stop_at_the_prompt(t, probe)
    t.screen = b""
    t.send(b"y")
    t.read_until(b"y")  # echoed: the terminal's own mode is back
    t.screen = b""
    os.kill(probe, signal.SIGCONT)
    t.read_until(b"(y/N) ")
    t.send(b"n")
    assert t.rest().splitlines() == [b'{"choice":false}', b"exit 0"]
    assert t.mode() == t.original


def _use_a_project(cv, double) -> None:
    cv.use(double)
    project = {"qid": "proj_0001", "name": "research", "created_at": "2025-01-01T00:00:00+00:00"}
    double.model.projects = [project]


def _command_tests(name: str):
    """A test module of the commands, imported as a test runs: it imports this one."""
    import importlib

    return importlib.import_module(name)


# The same for cv's own questions. A block pasted where the terminal sends no paste marks, its
# first line the command, its later lines keys: the delete picker and its question, and
# update-kubeconfig's, take only what is typed at them. Keys that came in one read with the
# picker's Enter are not kept for the question after it either.
@pytest.mark.parametrize(
    "args, queued, steps, cancelled",
    [
        (["delete"], b"k\ry", [(b"Select bid to delete", b"\r"), (b"(y/N) ", b"y")], ["bid_1"]),
        (["delete", "newer"], b"y", [(b"(y/N) ", b"n")], []),
        (["delete", "dup"], b"j\ry", [(b"Select which bid to delete", b"\r"), (b"(y/N) ", b"y")], ["bid_3"]),
        (["delete", "--all"], b"y", [(b"(y/N) ", b"n")], []),
        (["delete"], b"", [(b"Select bid to delete", b"\ry"), (b"(y/N) ", b"n")], []),
    ],
    ids=["picker", "question", "picker of one name", "batch question", "read with the picker's Enter"],
)
def test_keys_queued_before_the_delete_questions_are_no_answer(
    cv, double, tmp_path, args, queued, steps, cancelled
):
    instance_tests = _command_tests("test_instance")
    bid = instance_tests._bid
    _use_a_project(cv, double)
    double.model.bids = [
        bid("bid_1", "newer", created_at="2025-01-03T00:00:00"),
        bid("bid_2", "older", "Allocated", created_at="2025-01-01T00:00:00"),
        bid("bid_3", "dup"),
        bid("bid_4", "dup", project="proj_0002"),
    ]
    gate = tmp_path / "gate"
    t = _command_tests("test_ssh").CvTerminal(cv, "instance", *args, launcher=(*GATED, str(gate)))
    try:
        if queued:
            type_ahead(t, gate, queued)
        else:
            gate.touch()
        for text, keys in steps:
            t.read_until(text)
            t.send(keys)
        assert t.finish()[0] == 0
        assert instance_tests._cancelled(double) == cancelled
        assert t.mode() == t.original
    finally:
        t.close()


def test_keys_queued_before_update_kubeconfigs_question_are_no_answer(cv, double, tmp_path):
    k8s_tests = _command_tests("test_k8s")
    _use_a_project(cv, double)
    double.model.clusters = [k8s_tests._cluster("clust_0001", "c")]
    cv.fake("ssh", f"printf '%s' '{k8s_tests.FETCHED}'")
    cv.fake("kubectl", k8s_tests.FAKE_KUBECTL.format(home=cv.home))
    config = cv.home / ".kube" / "config"
    config.parent.mkdir()
    config.write_text(k8s_tests.CHANGED)
    gate = tmp_path / "gate"
    args = ("k8s", "update-kubeconfig", "c", "--skip-validation")
    t = _command_tests("test_ssh").CvTerminal(cv, *args, launcher=(*GATED, str(gate)))
    try:
        type_ahead(t, gate, b"n")
        t.read_until(b"Do you want to continue? (Y/n) ")
        t.send(b"\r")
        status, stdout = t.finish()
        assert (status, stdout.endswith(k8s_tests.CLOSING)) == (0, True)
        assert config.read_text() == k8s_tests.LOCALIZED
    finally:
        t.close()


def _parent(pid: int) -> int:
    with open(f"/proc/{pid}/stat") as stat:
        return int(stat.read().rpartition(")")[2].split()[1])


# `setsid -w sh -c 'cv instance delete x; …'`: Ctrl-C while cv looks the bid up ends the launcher
# (the terminal's foreground), not the wrapper, and the shell comes back. cv, its parent still the
# wrapper, ends as interrupted when its question comes instead of asking it; a launcher killed at
# the question ends it as well. Nothing is cancelled, and what is typed for the shell stays there.
@pytest.mark.parametrize("when", ["looking up", "at the question"])
def test_the_delete_question_under_a_wrapper_goes_with_its_launcher(cv, double, when):
    _use_a_project(cv, double)
    double.model.bids = [_command_tests("test_instance")._bid("bid_1", "x")]
    release = threading.Event()
    if when == "looking up":
        authorized = [("authorization", f"Bearer {double.key}")]
        listed = double.answer(Request("GET", "/v2/spot/bids?project=proj_0001", authorized, b"", 0))
        double.script("GET", "/v2/spot/bids", dataclasses.replace(listed, hold=release, times=1))
    launcher = (PYTHON, "-c", REAPING_SHELL, *SETSID, *SH_C)
    t = _command_tests("test_ssh").CvTerminal(cv, "instance", "delete", "x", launcher=launcher)
    try:
        if when == "looking up":
            assert double.wait_for("GET", "/v2/spot/bids")
            wrapper = _only_child(_only_child(t.proc.pid))
            t.send(b"\x03")  # the terminal's SIGINT, to the launcher's process group
            until(lambda: _parent(wrapper) == t.proc.pid, "the wrapper was never re-parented")
            t.send(b"y\r")
            release.set()
        else:
            t.read_until(b"(y/N) ")
            os.kill(_only_child(t.proc.pid), signal.SIGKILL)
        status, stdout = t.finish()
        ended = ["launcher -2" if when == "looking up" else "launcher -9", "exit 130"]
        assert (status, [line for line in stdout.splitlines() if line in ended]) == (0, ended)
        assert (b"(y/N)" in t.screen) == (when == "at the question")
        assert t.mode() == t.original
        if when == "at the question":
            t.send(b"y\r")
        assert select.select([t.slave], [], [], 5)[0] and os.read(t.slave, 100) == b"y\n"
        assert _command_tests("test_instance")._cancelled(double) == []
    finally:
        t.close()
