"""`cv setup` against the double: the readiness check, the wizard through a pseudo-terminal, the
saved file, the billing sequences and the launch hand-off."""

from __future__ import annotations

import os
import stat
from pathlib import Path

import pytest

from conftest import Answer

KEY = "cv-test-key"
PROFILE_FILE = """\
current_profile: default
profiles:
  default:
    api_key: cv-test-key
    project_id: proj_0001
"""


def config_file(cv) -> Path:
    return Path(cv.env["XDG_CONFIG_HOME"]) / "corvane" / "config.yaml"


def write_config(cv, text: str) -> Path:
    path = config_file(cv)
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)
    return path


def check_line(key: str, project: str, billing: str) -> str:
    ready = "READY" if (key, project, billing) == ("ok", "ok", "ok") else "NOT READY"
    return f"Setup check: {ready} (api_key={key}, project={project}, billing={billing})\n"


# ---------------------------------------------------------------- setup --check

UNREACHABLE = "http://127.0.0.1:9"

# env: variables on top of the double's URL (None: unset); file: the config file's text or None;
# scripts: (method, path, Answer) before the run; then the three words and the config note.
CHECK_CASES = {
    "nothing configured": (
        {"CORVANE_API_KEY": None, "CORVANE_PROJECT": None}, None, [],
        ("missing", "missing", "skipped"), None,
    ),
    "profile named by CORVANE_PROFILE is missing": (
        {"CORVANE_API_KEY": None, "CORVANE_PROJECT": None, "CORVANE_PROFILE": "ghost"},
        PROFILE_FILE, [],
        ("missing", "missing", "skipped"), "Profile 'ghost' not found in config",
    ),
    "everything from the profile": (
        {"CORVANE_API_KEY": None, "CORVANE_PROJECT": None}, PROFILE_FILE, [],
        ("ok", "ok", "ok"), None,
    ),
    "everything from the environment": ({}, None, [], ("ok", "ok", "ok"), None),
    "blank key variable hides the profile's key": (
        {"CORVANE_API_KEY": "   ", "CORVANE_PROJECT": None}, PROFILE_FILE, [],
        ("missing", "error", "skipped"), None,
    ),
    "empty project variable hides the profile's project": (
        {"CORVANE_API_KEY": None, "CORVANE_PROJECT": ""}, PROFILE_FILE, [],
        ("ok", "missing", "ok"), None,
    ),
    "key with surrounding spaces is trimmed": (
        {"CORVANE_API_KEY": f"  {KEY}\t"}, None, [], ("ok", "ok", "ok"), None,
    ),
    "revoked key": ({"CORVANE_API_KEY": "revoked"}, None, [], ("invalid", "error", "skipped"), None),
    "forbidden key": (
        {}, None, [("GET", "/v2/me", Answer(403, {"detail": "Forbidden"}))],
        ("invalid", "error", "skipped"), None,
    ),
    "server error on the user": (
        {}, None, [("GET", "/v2/me", Answer(500, {"detail": "boom"}))],
        ("error", "error", "skipped"), None,
    ),
    "unreachable API": ({"CORVANE_API_URL": UNREACHABLE}, None, [], ("error", "error", "skipped"), None),
    "project given by name": ({"CORVANE_PROJECT": "research"}, None, [], ("ok", "invalid", "ok"), None),
    "project listing fails, billing still checked": (
        {}, None, [("GET", "/v2/projects", Answer(502, "bad gateway", "text/plain"))],
        ("ok", "error", "ok"), None,
    ),
    "billing pending": (
        {}, None,
        [("GET", "/users/u-0001/billing_check", Answer(200, {"code": "payment_method_pending"}))],
        ("ok", "ok", "not_configured"), None,
    ),
    "billing answer that does not decode": (
        {}, None, [("GET", "/users/u-0001/billing_check", Answer(200, {"code": "OK"}))],
        ("ok", "ok", "error"), None,
    ),
    "billing body decoded whatever the status": (
        {}, None, [("GET", "/users/u-0001/billing_check", Answer(402, {"code": "ok"}, None))],
        ("ok", "ok", "ok"), None,
    ),
}


@pytest.mark.parametrize("env, file, scripts, words, note", CHECK_CASES.values(), ids=CHECK_CASES)
def test_setup_check(cv, sample_double, env, file, scripts, words, note):
    cv.use(sample_double)
    for name, value in env.items():
        if value is None:
            cv.env.pop(name, None)
        else:
            cv.env[name] = value
    if file is not None:
        path = write_config(cv, file)
        os.chmod(path, 0o640)
    for method, path_, answer in scripts:
        sample_double.script(method, path_, answer)
    before = sorted(p.relative_to(cv.home.parent) for p in cv.home.parent.rglob("*"))

    done = cv("setup", "--check")

    expected = check_line(*words) + (f"Config note: {note}\n" if note else "")
    assert (done.stdout, done.stderr) == (expected, "")
    assert done.status == (0 if words == ("ok", "ok", "ok") else 1)
    # Nothing written: no new file, the config untouched.
    assert sorted(p.relative_to(cv.home.parent) for p in cv.home.parent.rglob("*")) == before
    if file is not None:
        assert config_file(cv).read_text() == file
        assert stat.S_IMODE(config_file(cv).stat().st_mode) == 0o640


def test_setup_check_requests_in_order_and_billing_by_user_id(cv, sample_double):
    cv.use(sample_double)
    assert cv("setup", "--check").status == 0
    assert [r.path for r in sample_double.log] == [
        "/v2/me",
        "/v2/projects",
        "/users/u-0001/billing_check",
    ]
    billing = sample_double.log[-1]
    names = {name.lower() for name, _ in billing.headers}
    assert billing.header("authorization") == f"Bearer {KEY}"
    assert "user-agent" not in names and "content-type" not in names


@pytest.mark.parametrize("set_vars", [("CORVANE_API_KEY", "CORVANE_PROJECT"), ("CORVANE_API_KEY",)])
def test_setup_check_reads_the_file_only_when_a_variable_is_unset(cv, sample_double, set_vars):
    cv.use(sample_double)
    for name in ("CORVANE_API_KEY", "CORVANE_PROJECT"):
        if name not in set_vars:
            del cv.env[name]
    # A directory where the file should be: reading it fails.
    config_file(cv).mkdir(parents=True)

    done = cv("setup", "--check")

    if len(set_vars) == 2:
        assert done.stdout == check_line("ok", "ok", "ok")
    else:
        assert done.stdout == check_line("ok", "missing", "ok") + (
            f"Config note: Failed to read config from {config_file(cv)}\n"
        )


def test_setup_check_logs_no_call_even_at_debug(cv, sample_double):
    cv.use(sample_double)
    cv.env["CORVANE_CLI_LOG"] = "debug"
    done = cv("setup", "--check")
    assert (done.status, done.stderr) == (0, "")


# ---------------------------------------------------------------- the wizard without a terminal


def test_first_run_without_terminal_shows_the_key_page_then_fails_without_writing(cv):
    record = cv.fake("xdg-open", "echo opened; echo noise >&2; exit 3")
    cv.env["CORVANE_API_URL"] = "https://api.example.test/v1api"

    done = cv("setup")

    assert done.stdout == (
        "Get your API key at:\n"
        "  \x1b[36m\x1b[4mhttps://app.example.test/v1app/account/api-keys\x1b[0m\n"
        "\n"
        "Press \x1b[1mEnter\x1b[0m to open in browser...\n"
        "\n"
    )
    assert done.stderr == "Error: Failed to read API key\n"
    assert done.status == 1
    assert cv.calls("xdg-open") == [["https://app.example.test/v1app/account/api-keys"]]
    assert record.exists() and not config_file(cv).exists()


def test_missing_browser_opener_is_silent(cv):
    cv.env["PATH"] = str(cv.bin_dir)  # no xdg-open anywhere
    done = cv("setup")
    assert "Press \x1b[1mEnter\x1b[0m to open in browser...\n\n" in done.stdout
    assert done.stderr == "Error: Failed to read API key\n"


@pytest.mark.parametrize(
    "file_text, message",
    [
        ("current_profile: [", "Failed to parse config from {}"),
        (None, "Failed to read config from {}"),  # a directory
    ],
)
def test_setup_ends_on_a_config_it_cannot_read(cv, file_text, message):
    path = config_file(cv)
    if file_text is None:
        path.mkdir(parents=True)
    else:
        write_config(cv, file_text)
    done = cv("setup")
    assert (done.status, done.stdout) == (1, "")
    assert done.stderr == f"Error: {message.format(path)}\n"
