"""`cv setup` against the double: the readiness check, the wizard through a pseudo-terminal, the
saved file, the billing sequences and the launch hand-off."""

from __future__ import annotations

import fcntl
import os
import select
import stat
import struct
import subprocess
import termios
import time
from pathlib import Path

import pytest

from conftest import PYTHON, Answer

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
    "billing body decoded whatever the content type": (
        {}, None, [("GET", "/users/u-0001/billing_check", Answer(200, {"code": "ok"}, None))],
        ("ok", "ok", "ok"), None,
    ),
    # A failing status is no answer, however well its body decodes.
    "billing status 402": (
        {}, None, [("GET", "/users/u-0001/billing_check", Answer(402, {"code": "ok"}, None))],
        ("ok", "ok", "error"), None,
    ),
    "billing status 503": (
        {}, None, [("GET", "/users/u-0001/billing_check", Answer(503, {"code": "ok"}))],
        ("ok", "ok", "error"), None,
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


@pytest.mark.parametrize(
    "user_id, target",
    [
        ("../v2/spot/bids/bid_0001?x=", "/users/..%2Fv2%2Fspot%2Fbids%2Fbid_0001%3Fx%3D/billing_check"),
        ("a b#c", "/users/a+b%23c/billing_check"),
    ],
)
def test_setup_check_sends_the_user_id_as_one_path_segment(cv, sample_double, user_id, target):
    cv.use(sample_double)
    sample_double.model.me["id"] = user_id
    cv("setup", "--check")
    assert sample_double.log[-1].target == target


def test_setup_check_sends_no_billing_check_for_a_dot_dot_user_id(cv, sample_double):
    cv.use(sample_double)
    sample_double.model.me["id"] = ".."
    done = cv("setup", "--check")
    assert done.stdout == check_line("ok", "ok", "error")
    assert [r.path for r in sample_double.log] == ["/v2/me", "/v2/projects"]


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


# ---------------------------------------------------------------- the wizard on a terminal

ENTER = b"\r"
SHOW_CURSOR = "\x1b[?25h"
DOWN = b"\x1b[B"


class Wizard:
    """`cv setup` with its prompts (standard input and error) on a pseudo-terminal. Standard
    output is a pipe, so that it can be compared whole, unless `stdout_terminal` gives it a
    terminal of its own (the launch question is asked only then)."""

    def __init__(
        self, cv, stdout_terminal: bool = False, env: dict | None = None, launcher: tuple = ()
    ) -> None:
        self.master, self.slave = os.openpty()
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", 40, 200, 0, 0))
        self.out_master = self.out_slave = None
        if stdout_terminal:
            self.out_master, self.out_slave = os.openpty()
        self.screen = b""
        self.mark = 0
        self.out_screen = b""
        self.proc = subprocess.Popen(
            [*launcher, PYTHON, "-m", "corvane", "setup"],
            env={**cv.env, **(env or {})},
            cwd=cv.home,
            stdin=self.slave,
            stdout=self.out_slave if stdout_terminal else subprocess.PIPE,
            stderr=self.slave,
            start_new_session=True,
            preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0),
        )

    def _drain(self, timeout: float) -> None:
        sources = [self.master] + ([self.out_master] if self.out_master is not None else [])
        for fd in select.select(sources, [], [], timeout)[0]:
            try:
                data = os.read(fd, 65536)
            except OSError:
                data = b""
            if fd == self.master:
                self.screen += data
            else:
                self.out_screen += data

    def wait_for(self, text: str, timeout: float = 15) -> None:
        """Waits for `text` on the prompts' terminal after what was waited for before."""
        wanted = text.encode()
        deadline = time.monotonic() + timeout
        while (at := self.screen.find(wanted, self.mark)) < 0:
            left = deadline - time.monotonic()
            assert left > 0, f"{text!r} never appeared in {self.screen[self.mark:]!r}"
            self._drain(left)
        self.mark = at + len(wanted)

    def answer(self, prompt: str, keys: bytes) -> None:
        """Waits for the prompt, answers it and waits until it has ended (the cursor shown)."""
        self.wait_for(prompt)
        os.write(self.master, keys)
        self.wait_for(SHOW_CURSOR)

    def send(self, keys: bytes) -> None:
        os.write(self.master, keys)

    def finish(self, timeout: float = 20):
        """Status, standard output, and the prompts' terminal with CR LF folded to LF."""
        out = b""
        if self.out_master is None:
            out, _ = self.proc.communicate(timeout=timeout)
        else:
            deadline = time.monotonic() + timeout
            while self.proc.poll() is None:
                assert time.monotonic() < deadline, "setup did not end"
                self._drain(0.05)
        self._drain(0.1)
        self._drain(0.05)
        if self.out_master is not None:
            out = self.out_screen
        fold = lambda b: b.replace(b"\r\n", b"\n").decode("utf-8", "replace")  # noqa: E731
        return self.proc.returncode, fold(out), fold(self.screen)

    def close(self) -> None:
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        for fd in (self.master, self.slave, self.out_master, self.out_slave):
            if fd is not None:
                os.close(fd)


@pytest.fixture
def wizard(cv):
    opened = []

    def start(**options) -> Wizard:
        w = Wizard(cv, **options)
        opened.append(w)
        return w

    yield start
    for w in opened:
        w.close()


def link(url: str) -> str:
    return f"  \x1b[36m\x1b[4m{url}\x1b[0m\n"


def key_page(double) -> str:
    return (
        "Get your API key at:\n"
        + link(f"{double.url}/account/api-keys")
        + "\n"
        + "Press \x1b[1mEnter\x1b[0m to open in browser...\n"
        + "\n"
    )


def saved_tail(cv) -> str:
    return (
        f"\nConfiguration saved to: {config_file(cv)}\n\nSetup complete.\n"
        "Run \x1b[1mcv launch\x1b[0m with no arguments when you're ready to get started.\n"
    )


def summary(project: str) -> str:
    """The summary of the profile "default" with the double's key, and the menu's empty line."""
    return (
        "Using profile \x1b[1mdefault\x1b[0m\n\n"
        "        \x1b[2mKey:\x1b[0m cv-t...-key\n"
        f"    \x1b[2mProject:\x1b[0m {project}\n"
        "\n"
        "\n"
    )


def profile_text(name: str, project: str, url: str | None, key: str = KEY) -> str:
    text = f"  {name}:\n    api_key: {key}\n    project_id: {project}\n"
    return text + (f"    api_url: {url}\n" if url else "")


def test_first_run_asks_until_the_key_is_valid_and_saves_the_default_profile(
    cv, sample_double, wizard
):
    cv.use(sample_double)
    del cv.env["CORVANE_API_KEY"], cv.env["CORVANE_PROJECT"]
    cv.fake("xdg-open")
    w = wizard(env={"CORVANE_CLI_LOG": "debug", "CORVANE_CLI_LOG_STYLE": "never"})
    w.send(ENTER)  # open the key page
    w.answer("Enter your API key: ", b"  wrong  " + ENTER)
    w.answer("Enter your API key: ", b"   " + ENTER)
    w.answer("Enter your API key: ", f"\t{KEY} ".encode() + ENTER)
    w.answer("Select project", DOWN + ENTER)
    status, out, screen = w.finish()

    assert status == 0
    assert out == (
        key_page(sample_double)
        + "\n\nInvalid API key. Please check your key and try again.\n\n"
        + "\nAPI key cannot be empty. Please try again.\n\n"
        + "\n"  # the accepted key; billing is in order, so nothing about it
        + "\n"  # the project chosen
        + saved_tail(cv)
    )
    assert "Select project: staging (proj_0002)" in screen
    # Keys are never echoed: each answered prompt shows the masked form of what was typed.
    assert KEY not in screen and "wrong" not in screen
    assert "Enter your API key: ****\n" in screen
    assert "Enter your API key: cv-t...-key\n" in screen
    # The refusal's reason goes to the debug log only; setup's own calls log no timing line.
    logged = [line for line in screen.splitlines() if " DEBUG " in line]
    assert len(logged) == 1
    assert (
        " DEBUG _corv::commands::setup] API key validation failed: "
        "ResponseError(ResponseContent { status: 401, " in logged[0]
    )
    path = config_file(cv)
    assert path.read_text() == "current_profile: default\nprofiles:\n" + profile_text(
        "default", "proj_0002", sample_double.url
    )
    assert stat.S_IMODE(path.stat().st_mode) == 0o600
    assert cv.calls("xdg-open") == [[f"{sample_double.url}/account/api-keys"]]
    assert [r.path for r in sample_double.log] == [
        "/v2/projects",  # the wrong key
        "/v2/projects",
        "/v2/me",
        "/users/u-0001/billing_check",
    ]


@pytest.mark.parametrize("make_current", [True, False])
def test_second_profile_keeps_the_mode_and_may_become_current(
    cv, sample_double, wizard, make_current
):
    cv.use(sample_double)
    del cv.env["CORVANE_API_KEY"], cv.env["CORVANE_PROJECT"]
    sample_double.model.projects = sample_double.model.projects[:1]
    path = write_config(
        cv, "current_profile: default\nprofiles:\n" + profile_text("default", "proj_0001", None)
        + "unknown: dropped\n"
    )
    os.chmod(path, 0o644)
    w = wizard()
    w.answer("What would you like to do?", DOWN + DOWN + ENTER)
    w.answer("Enter new profile name: ", b"default" + ENTER)
    w.answer("Enter new profile name: ", b"  " + ENTER)
    w.answer("Enter new profile name: ", b" work " + ENTER)
    w.send(ENTER)  # the key page
    w.answer("Enter your API key: ", KEY.encode() + ENTER)
    w.answer("Set 'work' as current profile?", (b"" if make_current else DOWN) + ENTER)
    status, out, screen = w.finish()

    assert status == 0, screen
    assert out == (
        summary("research (proj_0001)")
        + "Profile 'default' already exists. Please choose a different name.\n"
        + "Profile name cannot be empty. Please try again.\n"
        + "\n"
        + key_page(sample_double)
        + "\n"
        + "Using project: research (proj_0001)\n\n"
        + saved_tail(cv)
    )
    assert "What would you like to do?: Create new profile" in screen
    assert path.read_text() == (
        f"current_profile: {'work' if make_current else 'default'}\nprofiles:\n"
        + profile_text("default", "proj_0001", None)
        + profile_text("work", "proj_0001", sample_double.url)
    )
    assert stat.S_IMODE(path.stat().st_mode) == 0o644


TWO_PROFILES = (
    "current_profile: default\nprofiles:\n"
    + profile_text("default", "proj_0001", None)
    + profile_text("work", "proj_0002", None, key="other-key-123")
)


def test_switch_profile_offers_only_the_others(cv, sample_double, wizard):
    cv.use(sample_double)
    del cv.env["CORVANE_API_KEY"], cv.env["CORVANE_PROJECT"]
    path = write_config(cv, TWO_PROFILES)
    w = wizard()
    w.answer("What would you like to do?", ENTER)
    w.answer("Select profile to switch to", ENTER)
    status, out, screen = w.finish()

    assert status == 0, screen
    assert "> Switch profile\n  Switch project\n  Edit current profile (default)\n" in screen
    assert "Select profile to switch to\n> work\n" in screen and "  default\n" not in screen
    assert out == summary("research (proj_0001)") + "Switched to profile: work\n" + saved_tail(cv)
    assert path.read_text() == TWO_PROFILES.replace("current_profile: default", "current_profile: work")


def test_switch_project_shows_the_bare_qid_when_the_lookup_fails(cv, sample_double, wizard):
    cv.use(sample_double)
    del cv.env["CORVANE_API_KEY"], cv.env["CORVANE_PROJECT"]
    path = write_config(
        cv, "current_profile: default\nprofiles:\n" + profile_text("default", "proj_gone", None)
    )
    w = wizard()
    w.answer("What would you like to do?", ENTER)
    w.answer("Select project", DOWN + ENTER)
    status, out, screen = w.finish()

    assert status == 0, screen
    assert out == (
        summary("proj_gone")
        + "Fetching projects...\n\n"
        + "Switched to project: staging\n"
        + saved_tail(cv)
    )
    assert path.read_text() == "current_profile: default\nprofiles:\n" + profile_text(
        "default", "proj_0002", None
    )


def test_editing_a_current_profile_that_is_missing_adds_it(cv, sample_double, wizard):
    cv.use(sample_double)
    del cv.env["CORVANE_API_KEY"], cv.env["CORVANE_PROJECT"]
    sample_double.model.projects = sample_double.model.projects[:1]
    write_config(cv, "current_profile: ghost\nprofiles:\n" + profile_text("default", "p", None))
    url = sample_double.url.replace("127.0.0.1", "localhost")
    w = wizard(env={"CORVANE_API_URL": url})
    w.answer("What would you like to do?", DOWN + ENTER)
    w.send(ENTER)
    w.answer("Enter your API key: ", KEY.encode() + ENTER)
    status, out, screen = w.finish()

    assert status == 0, screen
    assert "What would you like to do?: Edit current profile (ghost)" in screen
    assert out.startswith("Using profile \x1b[1mghost\x1b[0m\n\n\n\nGet your API key at:\n")
    assert config_file(cv).read_text() == (
        "current_profile: ghost\nprofiles:\n"
        + profile_text("default", "p", None)
        + profile_text("ghost", "proj_0001", url)
    )


def test_current_profile_naming_no_profile(cv, sample_double, wizard):
    cv.use(sample_double)
    del cv.env["CORVANE_API_KEY"], cv.env["CORVANE_PROJECT"]
    text = "current_profile: ghost\nprofiles:\n" + profile_text("default", "proj_0001", None)
    path = write_config(cv, text)
    w = wizard()
    w.answer("What would you like to do?", ENTER)  # Switch project
    status, out, screen = w.finish()

    assert (status, out) == (1, "Using profile \x1b[1mghost\x1b[0m\n\n\n\n")
    assert screen.endswith("Error: Current profile not found\n")
    assert path.read_text() == text


# Under `setsid -w` the terminal is not cv's controlling one: the kernel would send Ctrl-C's SIGINT
# to the launcher, and cv would go on reading what is typed for the shell. The "press Enter" wait
# reads the interrupt key and ends as SIGINT does: nothing typed after it is taken, nothing
# opened, nothing saved, and the terminal's mode as it was.
def test_ctrl_c_at_a_press_enter_wait_on_a_terminal_that_is_not_the_controlling_one(cv, wizard):
    cv.fake("xdg-open")
    w = wizard(launcher=("setsid", "-w"))
    original = termios.tcgetattr(w.slave)
    deadline = time.monotonic() + 15
    while termios.tcgetattr(w.slave)[3] & termios.ISIG:  # the wait has started
        assert time.monotonic() < deadline, "the wait never set its mode"
        time.sleep(0.01)
    assert termios.tcgetattr(w.slave)[3] & termios.ICANON  # a line, in the terminal's line mode
    w.send(b"\x03")
    w.send(ENTER)
    status, out, _ = w.finish()
    assert status == 130
    assert out.endswith("Press \x1b[1mEnter\x1b[0m to open in browser...\n")
    assert termios.tcgetattr(w.slave) == original
    assert cv.calls("xdg-open") == [] and not config_file(cv).exists()


# ---------------------------------------------------------------- billing during onboarding

LINE = b"\n"  # Enter at a "press Enter" wait (a line read, not a prompt)
BILLING = "/users/u-0001/billing_check"
CONFIGURED = "\x1b[32m\u2713\x1b[0m Billing configured\n\n"


def billing_page(double) -> str:
    return (
        "\nConfigure billing at:\n"
        + link(f"{double.url}/settings/billing")
        + "\nPress \x1b[1mEnter\x1b[0m to open in browser...\n"
        + "\nPress \x1b[1mEnter\x1b[0m when billing setup is complete...\n"
    )


def first_run(cv, double, wizard, lines_after_key: bytes = b"", before: bytes = ENTER):
    """A first run with one project; `lines_after_key` answers the billing waits."""
    cv.use(double)
    del cv.env["CORVANE_API_KEY"], cv.env["CORVANE_PROJECT"]
    double.model.projects = double.model.projects[:1]
    cv.fake("xdg-open")
    w = wizard()
    w.send(before)
    w.answer("Enter your API key: ", KEY.encode() + ENTER)
    w.send(lines_after_key)
    return w.finish(timeout=30)


def script_billing(double, *answers: dict) -> None:
    for body in answers:
        double.script("GET", BILLING, Answer(200, body, times=1))


def billing_times(double) -> list:
    return [r.received for r in double.requests("GET", BILLING)]


def test_pending_billing_is_polled_every_three_seconds(cv, sample_double, wizard):
    script_billing(sample_double, {"code": "payment_method_pending"}, {"code": "payment_method_pending", "message": "unseen"})
    status, out, _ = first_run(cv, sample_double, wizard)

    assert status == 0
    assert out == (
        key_page(sample_double)
        + "\n"
        + "Your payment method is being verified. This may take a few moments...\n"
        + CONFIGURED
        + "Using project: research (proj_0001)\n\n"
        + saved_tail(cv)
    )
    times = billing_times(sample_double)
    assert len(times) == 3
    assert all(b - a >= 2.9 for a, b in zip(times, times[1:]))


def test_billing_guided_setup_until_configured(cv, sample_double, wizard):
    script_billing(
        sample_double,
        {"code": "payment_method_pending"},
        {"code": "payment_method_missing", "message": "never shown"},
        {"code": "card_required", "message": "Add a card"},  # a new first check decides
        {"code": "payment_method_failed", "message": "Card declined"},  # the recheck
        {"code": "billing_address_missing"},  # the next first check, without a message
        {"code": "payment_method_pending"},  # its recheck
    )
    status, out, _ = first_run(cv, sample_double, wizard, LINE * 6)

    incomplete = (
        "\nBilling setup incomplete. Press \x1b[1mEnter\x1b[0m to try again, or Ctrl+C to exit.\n"
    )
    assert status == 0
    assert out == (
        key_page(sample_double)
        + "\n"
        + "Your payment method is being verified. This may take a few moments...\n"
        + "\n\x1b[33mAdd a card\x1b[0m\n"
        + billing_page(sample_double)
        + "\x1b[33mCard declined\x1b[0m\n"
        + incomplete
        + billing_page(sample_double)
        + incomplete  # the next first check is ok: nothing printed
        + "Using project: research (proj_0001)\n\n"
        + saved_tail(cv)
    )
    assert cv.calls("xdg-open")[1:] == [[f"{sample_double.url}/settings/billing"]] * 2


def test_closed_input_does_not_make_the_billing_loop_spin(cv, sample_double, wizard):
    # End of input at the first wait; the billing waits after it pause instead of returning.
    script_billing(sample_double, {"code": "payment_method_missing"})
    status, out, _ = first_run(cv, sample_double, wizard, before=b"\x04")

    assert status == 0
    assert out.endswith(billing_page(sample_double) + CONFIGURED + "Using project: research (proj_0001)\n\n" + saved_tail(cv))
    first, recheck = billing_times(sample_double)
    assert recheck - first >= 5.9


@pytest.mark.parametrize(
    "change, message",
    [
        (lambda d: setattr(d.model, "projects", []),
         "No projects found for this account. Please create a project first."),
        (lambda d: script_billing(d, {"code": "OK"}), "Failed to parse billing response"),
        (lambda d: d.script("GET", BILLING, Answer(drop=True)), "Failed to check billing status"),
        (lambda d: d.script("GET", BILLING, Answer(503, {"code": "ok"})), "Failed to check billing status"),
    ],
)
def test_onboarding_failures_end_setup_without_saving(cv, sample_double, wizard, change, message):
    change(sample_double)
    cv.use(sample_double)
    del cv.env["CORVANE_API_KEY"], cv.env["CORVANE_PROJECT"]
    w = wizard()
    w.send(ENTER)
    w.answer("Enter your API key: ", KEY.encode() + ENTER)
    status, _, screen = w.finish()
    assert status == 1
    assert screen.endswith(f"Error: {message}\n")
    assert not config_file(cv).exists()


# ---------------------------------------------------------------- the launch hand-off

ONE_PROFILE = "current_profile: default\nprofiles:\n" + profile_text("default", "proj_0001", None)
WHEN_READY = "Run \x1b[1mcv launch\x1b[0m with no arguments when you're ready to get started.\n"
QUESTION = "Would you like help launching your first workload now? (Y/n) "


def switch_project_then(cv, double, wizard, launch_answer: bytes):
    """Switches the project (the shortest way to a save) with standard output on a terminal,
    then answers the launch question."""
    cv.use(double)
    del cv.env["CORVANE_API_KEY"], cv.env["CORVANE_PROJECT"]
    write_config(cv, ONE_PROFILE)
    w = wizard(stdout_terminal=True)
    w.answer("What would you like to do?", ENTER)
    w.answer("Select project", ENTER)
    w.answer(QUESTION, launch_answer)
    return w.finish()


LAUNCH_CASES = {
    "child succeeds": ("exit 0", "", ""),
    "child fails": (
        "exit 3",
        "",
        "\nLaunch onboarding exited with status 3. You can start it later with `cv launch`.\n",
    ),
    "child killed": (
        "kill -9 $$",
        "",
        "\nLaunch onboarding exited with status unknown. You can start it later with "
        "`cv launch`.\n",
    ),
    "no such program": (
        None,
        "Run \x1b[1mcv launch\x1b[0m with no arguments to get started.\n",
        "Couldn't start launch onboarding: Failed to run `cv launch`\n",
    ),
}


@pytest.mark.parametrize("body, out_tail, err_tail", LAUNCH_CASES.values(), ids=LAUNCH_CASES)
def test_launch_hand_off(cv, sample_double, wizard, body, out_tail, err_tail):
    if body is not None:
        cv.fake("cv", body)
    status, out, screen = switch_project_then(cv, sample_double, wizard, ENTER)

    assert status == 0
    assert out.endswith("Setup complete.\n\n" + out_tail)
    assert screen.endswith(f"{QUESTION.rstrip()[:-6]}: yes\n\x1b[?2004l\x1b[?25h" + err_tail)
    if body is not None:
        assert cv.calls("cv") == [["launch"]]


def test_declining_the_launch_prints_the_hint(cv, sample_double, wizard):
    cv.fake("cv")
    status, out, _ = switch_project_then(cv, sample_double, wizard, b"n")
    assert (status, cv.calls("cv")) == (0, [])
    assert out.endswith("Setup complete.\n" + WHEN_READY)


# The question left open: the entry's error starts a line of its own.
@pytest.mark.parametrize("keys", [b"\x1b", b"\x04"], ids=["escape", "end of input"])
def test_a_failed_launch_question_leaves_the_error_a_line_of_its_own(cv, sample_double, wizard, keys):
    cv.fake("cv")
    status, out, screen = switch_project_then(cv, sample_double, wizard, keys)
    assert (status, cv.calls("cv")) == (1, [])
    assert out.endswith("\n\nSetup complete.\n")  # its own terminal, with no line open
    assert screen.endswith(f"{QUESTION}\x1b[?2004l\x1b[?25h\nError: Failed to get user selection\n")


# ---------------------------------------------------------------- saving


def test_save_failure_names_the_step(cv, sample_double, wizard):
    blocker = cv.home / "not-a-directory"
    blocker.write_text("")
    cv.env["XDG_CONFIG_HOME"] = str(blocker / "xdg")
    status, out, screen = first_run(cv, sample_double, wizard)
    assert status == 1
    assert "Configuration saved" not in out
    assert screen.endswith("Error: Failed to create config directory\n")


STALL_WRITES = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* A write into any file of STALL_DIR goes half-way, then the process stops for good. */
ssize_t write(int fd, const void *buf, size_t n) {
  static ssize_t (*real)(int, const void *, size_t);
  if (!real) real = (ssize_t (*)(int, const void *, size_t))dlsym(RTLD_NEXT, "write");
  char link[64], path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t len = readlink(link, path, sizeof path - 1);
  const char *dir = getenv("STALL_DIR");
  if (len > 0 && dir && n > 1) {
    path[len] = 0;
    size_t dlen = strlen(dir);
    if (strncmp(path, dir, dlen) == 0 && path[dlen] == '/') {
      real(fd, buf, n / 2);
      close(open(getenv("STALL_MARKER"), O_CREAT | O_WRONLY, 0600));
      for (;;) pause();
    }
  }
  return real(fd, buf, n);
}
"""


def test_kill_during_the_save_leaves_the_old_file_whole(cv, sample_double, wizard, tmp_path):
    source = tmp_path / "stall.c"
    source.write_text(STALL_WRITES)
    shim = tmp_path / "stall.so"
    subprocess.run(["cc", "-shared", "-fPIC", "-o", str(shim), str(source), "-ldl"], check=True)
    marker = tmp_path / "stalled"
    path = write_config(cv, ONE_PROFILE)
    os.chmod(path, 0o640)
    cv.use(sample_double)
    del cv.env["CORVANE_API_KEY"], cv.env["CORVANE_PROJECT"]
    cv.env.update(LD_PRELOAD=str(shim), STALL_DIR=str(path.parent), STALL_MARKER=str(marker))

    w = wizard()
    w.answer("What would you like to do?", ENTER)
    w.answer("Select project", DOWN + ENTER)
    deadline = time.monotonic() + 15
    while not marker.exists():
        assert time.monotonic() < deadline and w.proc.poll() is None, "the save never started"
        time.sleep(0.01)
    w.proc.kill()
    w.proc.wait()

    assert path.read_text() == ONE_PROFILE
    assert stat.S_IMODE(path.stat().st_mode) == 0o640
