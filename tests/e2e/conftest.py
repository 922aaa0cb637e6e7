"""Fixtures of the end-to-end suite: the real module in a subprocess, the service double, and
fake programs on PATH. Every test gets its own HOME, XDG_CONFIG_HOME and TMPDIR."""

from __future__ import annotations

import contextlib
import os
import shutil
import signal
import socket
import subprocess
import sys
import textwrap
from dataclasses import dataclass
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
REPO = HERE.parent.parent
sys.path.insert(0, str(HERE))

from double import Answer, Double, Model  # noqa: E402

# The suite signals the programs it starts and expects them to end. A caller that ignores a signal
# (a script's background job ignores SIGINT, `nohup` SIGHUP) would hand that on, and cv keeps an
# ignored signal ignored: the suite's children start with the default instead.
for _number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
    if signal.getsignal(_number) == signal.SIG_IGN:
        signal.signal(_number, signal.default_int_handler if _number == signal.SIGINT else signal.SIG_DFL)

BUILD = Path(os.environ.get("CORV_BUILD_DIR", REPO / "build")).resolve()
PYTHON = os.environ.get("CORV_PYTHON", "/usr/bin/python3")


@dataclass
class Outcome:
    status: int
    stdout: str
    stderr: str


def _outcome(done: subprocess.CompletedProcess) -> Outcome:
    return Outcome(
        done.returncode, done.stdout.decode("utf-8", "replace"), done.stderr.decode("utf-8", "replace")
    )


class Cv:
    """Runs `python3 -m corvane` with the test's environment."""

    def __init__(self, env: dict, home: Path, bin_dir: Path) -> None:
        self.env = env
        self.home = home
        self.bin_dir = bin_dir

    def start(self, *args: str, **popen) -> subprocess.Popen:
        return subprocess.Popen(
            [PYTHON, "-m", "corvane", *args],
            env=self.env,
            cwd=self.home,
            stdin=popen.pop("stdin", subprocess.DEVNULL),
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            **popen,
        )

    def __call__(self, *args: str, timeout: float = 30, input: str | None = None) -> Outcome:
        done = subprocess.run(
            [PYTHON, "-m", "corvane", *args],
            env=self.env,
            cwd=self.home,
            input=input.encode() if input is not None else None,
            stdin=None if input is not None else subprocess.DEVNULL,
            capture_output=True,
            timeout=timeout,
        )
        return _outcome(done)

    def python(self, code: str, *args: str, timeout: float = 30) -> Outcome:
        """Runs Python code with the module importable and the test's environment."""
        done = subprocess.run(
            [PYTHON, "-c", textwrap.dedent(code), *args],
            env=self.env,
            cwd=self.home,
            stdin=subprocess.DEVNULL,
            capture_output=True,
            timeout=timeout,
        )
        return _outcome(done)

    def start_python(self, code: str, *args: str) -> subprocess.Popen:
        """Starts Python code as `python` runs it, with every standard stream a pipe."""
        return subprocess.Popen(
            [PYTHON, "-c", textwrap.dedent(code), *args],
            env=self.env,
            cwd=self.home,
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
        )

    @contextlib.contextmanager
    def refused(self):
        """Points the environment, with a key and a project, at an address that refuses every
        connection: a run fails at once, once its watcher has started."""
        with refusing_url() as url:
            self.env.update(CORVANE_API_URL=url, CORVANE_API_KEY="key", CORVANE_PROJECT="proj_0001")
            yield

    def fake(self, name: str, body: str = "") -> Path:
        """Puts a program `name` on PATH that records its arguments (one per line, NUL between
        calls) in `<home>/<name>.calls` and then runs `body` (shell)."""
        path = self.bin_dir / name
        record = self.home / f"{name}.calls"
        path.write_text(
            "#!/bin/sh\n"
            f'for a in "$@"; do printf "%s\\n" "$a"; done >> "{record}"\n'
            f'printf "\\0" >> "{record}"\n' + body + "\n"
        )
        path.chmod(0o755)
        return record

    def calls(self, name: str) -> list:
        record = self.home / f"{name}.calls"
        if not record.exists():
            return []
        return [call.splitlines() for call in record.read_text().split("\0")[:-1]]

    def use(self, double: Double, project: str = "proj_0001") -> None:
        """Points the environment at `double` with its key and `project`."""
        self.env.update(
            CORVANE_API_URL=double.url, CORVANE_API_KEY=double.key, CORVANE_PROJECT=project
        )


@pytest.fixture
def cv(tmp_path: Path) -> Cv:
    home = tmp_path / "home"
    config = tmp_path / "xdg"
    tmp = tmp_path / "tmp"
    bin_dir = tmp_path / "bin"
    for d in (home, config, tmp, bin_dir):
        d.mkdir()
    env = {
        k: v
        for k, v in os.environ.items()
        if not k.startswith("CORVANE_") and k.lower() not in ("http_proxy", "https_proxy", "all_proxy")
    }
    env.update(
        HOME=str(home),
        XDG_CONFIG_HOME=str(config),
        TMPDIR=str(tmp),
        no_proxy="127.0.0.1,localhost",
        PYTHONPATH=str(BUILD / "python"),
        PATH=f"{bin_dir}:{env.get('PATH', '/usr/bin:/bin')}",
        PYTHONDONTWRITEBYTECODE="1",
    )
    return Cv(env, home, bin_dir)


@pytest.fixture
def double():
    server = Double()
    server.start()
    yield server
    server.stop()


@pytest.fixture
def sample_double():
    server = Double(model=Model.sample())
    server.start()
    yield server
    server.stop()


@contextlib.contextmanager
def refusing_url():
    """The address of a loopback port that is bound but never listens: connections are refused
    at once, and no other test can take the port meanwhile."""
    with socket.socket() as bound:
        bound.bind(("127.0.0.1", 0))
        yield f"http://127.0.0.1:{bound.getsockname()[1]}"


def mount_namespace(setup: str, probe: str) -> list:
    """The command prefix that runs a program in a private mount namespace after the shell
    commands `setup`; empty when this machine cannot make one, or when the shell test `probe`
    fails there."""
    if shutil.which("unshare") is None:
        return []
    prefix = ["unshare", "-m", "sh", "-c", setup + ' && exec "$@"', "sh"]
    try:
        done = subprocess.run([*prefix, "sh", "-c", probe], capture_output=True, timeout=10)
    except subprocess.TimeoutExpired:
        return []
    return prefix if done.returncode == 0 else []


def full_pipe() -> tuple[int, int]:
    """A pipe whose buffer is full: the next write to its write end blocks."""
    read_end, write_end = os.pipe()
    os.set_blocking(write_end, False)
    try:
        while True:
            os.write(write_end, b"." * 4096)
    except BlockingIOError:
        pass
    os.set_blocking(write_end, True)
    return read_end, write_end


def writing_to(pid: int, fd: int) -> bool:
    """Some thread of `pid` is in write(2) on `fd`: its syscall line starts with "1 0x<fd> "."""
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return False
    for task in tasks:
        try:
            with open(f"/proc/{pid}/task/{task}/syscall") as syscall:
                if syscall.read().startswith(f"1 {fd:#x} "):
                    return True
        except OSError:
            pass
    return False


__all__ = [
    "Answer",
    "Cv",
    "Double",
    "Model",
    "Outcome",
    "full_pipe",
    "mount_namespace",
    "refusing_url",
    "writing_to",
]
