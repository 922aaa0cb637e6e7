"""The command line through the real module: statuses and streams of help, errors and dispatch."""

import os
import pathlib
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(os.environ.get("CORV_BUILD_DIR", "build"))
if not BUILD.is_absolute():
    BUILD = ROOT / BUILD
HELP_PAGES = ROOT / "cli" / "tests" / "data" / "help"


def module_env(tmp_path):
    return {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "PYTHONPATH": str(BUILD / "python"),
        "HOME": str(tmp_path),
        "XDG_CONFIG_HOME": str(tmp_path / "config"),
    }


def run_status(args, tmp_path):
    """Calls `run` directly, so that -1 comes back as a value instead of a hand-off to trevik."""
    code = "import sys\nfrom corvane import _corv\nprint(_corv.run(sys.argv[1:]), file=sys.stderr)"
    done = subprocess.run(
        [sys.executable, "-c", code, *args], env=module_env(tmp_path), capture_output=True, timeout=60
    )
    stderr = done.stderr.decode()
    lines = stderr.splitlines()
    status = int(lines[-1]) if done.returncode == 0 else None
    printed_err = stderr[: stderr.rfind(lines[-1])] if status is not None else stderr
    return status, done.stdout.decode(), printed_err


def run_cv(args, tmp_path):
    done = subprocess.run(
        [sys.executable, "-m", "corvane", *args], env=module_env(tmp_path), capture_output=True, timeout=60
    )
    return done.returncode, done.stdout.decode(), done.stderr.decode()


@pytest.mark.parametrize(
    "args, page",
    [
        (["--help"], "top"),
        (["-h"], "top"),
        (["help"], "top"),
        (["help", "k8s", "list"], "k8s-list"),
        (["k8s", "list", "--help"], "k8s-list"),
        (["instance", "create", "-h"], "instance-create"),
    ],
)
def test_help_goes_to_stdout_with_status_0(tmp_path, args, page):
    status, out, err = run_status(["cv", *args], tmp_path)
    assert (status, err) == (0, "")
    assert out == (HELP_PAGES / f"{page}.txt").read_text()


@pytest.mark.parametrize("group", ["instance", "k8s"])
def test_bare_group_prints_its_help_on_stderr_with_status_2(tmp_path, group):
    status, out, err = run_status(["cv", group], tmp_path)
    assert (status, out) == (2, "")
    assert err == (HELP_PAGES / f"{group}.txt").read_text()


@pytest.mark.parametrize(
    "args",
    [[], ["cv"], ["cv", "--version"], ["cv", "isntance", "list"], ["cv", "--", "setup"],
     ["cv", "foo", "--help"]],
)
def test_no_command_of_ours_returns_minus_1_and_prints_nothing(tmp_path, args):
    assert run_status(args, tmp_path) == (-1, "", "")


def test_usage_error_goes_to_stderr_with_status_2(tmp_path):
    status, out, err = run_status(["cv", "instance", "list", "--stat", "open"], tmp_path)
    assert (status, out) == (2, "")
    assert err == (
        "error: unexpected argument '--stat' found\n"
        "\n"
        "  tip: a similar argument exists: '--state'\n"
        "\n"
        "Usage: cv instance list [OPTIONS]\n"
        "\n"
        "For more information, try '--help'.\n"
    )


def test_usage_line_names_the_programs_file(tmp_path):
    status, out, _ = run_status(["/usr/local/bin/corv", "k8s", "info", "-h"], tmp_path)
    assert status == 0
    assert out.startswith("Usage: corv k8s info [OPTIONS] [CLUSTER]\n")


def test_cv_entry_exits_with_the_status(tmp_path):
    code, out, err = run_cv(["setup", "--check", "--check"], tmp_path)
    assert (code, out) == (2, "")
    assert err.startswith("error: the argument '--check' cannot be used multiple times\n")
