"""Installing from what a clone holds: the tracked files copied aside, installed into a fresh
virtual environment without a package index, and the installed `cv` script run."""

from __future__ import annotations

import os
import shutil
import subprocess
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parent.parent.parent


def tracked_files() -> list[str]:
    listed = subprocess.run(
        ["git", "ls-files", "-z"], cwd=REPO, capture_output=True, check=True
    ).stdout.decode()
    return [name for name in listed.split("\0") if (REPO / name).is_file()]


@pytest.fixture(scope="module")
def installed(tmp_path_factory) -> Path:
    root = tmp_path_factory.mktemp("install")
    source = root / "source"
    for name in tracked_files():
        (source / name).parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(REPO / name, source / name)
    venv = root / "venv"
    subprocess.run(["/usr/bin/python3", "-m", "venv", venv], check=True)
    env = dict(os.environ, PIP_DISABLE_PIP_VERSION_CHECK="1")
    done = subprocess.run(
        [venv / "bin" / "pip", "install", "--no-index", "--no-cache-dir", source],
        env=env,
        capture_output=True,
        text=True,
    )
    assert done.returncode == 0, done.stdout + done.stderr
    return venv / "bin"


# Both names are installed: the program's hints name `corv`, and usage lines name what was typed.
@pytest.mark.parametrize("name", ["cv", "corv"])
@pytest.mark.parametrize(
    "args, status, stream, text",
    [
        (["--help"], 0, "stdout", "Usage: {name} [ARGS]... [COMMAND]\n\nCorvane CLI\n"),
        (
            ["instance", "list"],
            1,
            "stderr",
            "Error: CORVANE_API_KEY not set. Run `cv setup` to configure.",
        ),
        (["instnace"], 2, "stderr", "error: unrecognized subcommand 'instnace'\n\n"
         "  tip: a similar subcommand exists: 'instance'\n\nUsage: {name} [ARGS]... [COMMAND]\n"),
    ],
)
def test_installed_scripts_run(installed, tmp_path, name, args, status, stream, text):
    home = tmp_path / "home"
    home.mkdir()
    env = {"PATH": "/usr/bin:/bin", "HOME": str(home), "TMPDIR": str(tmp_path)}
    done = subprocess.run(
        [installed / name, *args], env=env, cwd=home, stdin=subprocess.DEVNULL,
        capture_output=True, text=True, timeout=30,
    )
    assert done.returncode == status, done.stdout + done.stderr
    assert getattr(done, stream).startswith(text.format(name=name)), done.stdout + done.stderr
