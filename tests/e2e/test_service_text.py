"""Names with control characters, from the service or typed back by the user, reach a terminal
only as escapes; the program's own colours stay and --json documents keep the text as it is."""

from __future__ import annotations

import json
import re

import pytest

from conftest import Answer
from test_instance import _bid, _instance, _teammate
from test_k8s import FAKE_KUBECTL, _cluster, k8s, kube  # noqa: F401 (fixtures)
from test_ssh import fake_ssh, instance, terminal  # noqa: F401 (a fixture)

PROJECT = "proj_0001"
HOSTILE = "x\x1b]0;owned\x07\x1b[2J"
SHOWN = "x\\u{1b}]0;owned\\u{7}\\u{1b}[2J"
# Our own colour sequences: the only escapes a person's text may carry.
COLOUR = re.compile(r"\x1b\[\d+m")
CONTROL = re.compile("[\x00-\x09\x0b-\x1f\x7f-\x9f]")


def raw_controls(text: str) -> list:
    return CONTROL.findall(COLOUR.sub("", text))


def document(text: str) -> dict:
    """The JSON document after the progress lines."""
    return json.loads(text[text.index("\n{") + 1:])


@pytest.fixture
def shared(cv, double):
    """A project where a teammate named a bid, its node, a cluster and themselves with escapes."""
    cv.use(double, PROJECT)
    m = double.model
    m.projects = [{"qid": PROJECT, "name": "lab\x1b[8m", "created_at": "2025-01-01T00:00:00+00:00"}]
    m.teammates = [_teammate("user_0001", "Eve\x1b]52;c;aGk=\x07")]
    m.bids = [_bid("bid_1", HOSTILE, "Allocated", instances=["i1"], region="r\tx")]
    m.instances = [_instance("i1", "node\n0", "bid_1", "10.0.0.1\x1b[8m", "10.1.0.1")]
    m.clusters = [_cluster("clust_0001", HOSTILE, project=PROJECT)]
    return double


def test_list_escapes_names_and_keeps_colours_and_json(cv, shared):
    out = cv("instance", "list")
    assert (out.status, raw_controls(out.stdout)) == (0, []), out.stderr
    row = next(line for line in out.stdout.splitlines() if SHOWN in line)
    assert "r\\u{9}x" in row and "Eve\\u{1b}]52;c;aGk=\\u{7}" in row and "\x1b[32mAllocated\x1b[0m" in row
    # The column is as wide as the escape's own characters.
    header = next(line for line in out.stdout.splitlines() if line.startswith("│ Name"))
    assert header.index("│", 1) == row.index("│", 1) == len("│ ") + len(SHOWN) + 1

    listed = document(cv("instance", "list", "--json").stdout)
    assert listed["bids"][0]["name"] == HOSTILE
    assert listed["bids"][0]["created_by_name"] == "Eve\x1b]52;c;aGk=\x07"


def test_info_escapes_the_typed_name_and_the_view(cv, shared):
    out = cv("instance", "info", HOSTILE)
    assert (out.status, raw_controls(out.stdout)) == (0, []), out.stderr
    assert out.stdout.startswith(f"Looking for bid '{SHOWN}'...\n\nBid: {SHOWN}\n")
    assert "│ 0 │ node\\u{a}0 │" in out.stdout and "ubuntu@10.0.0.1\\u{1b}[8m" in out.stdout
    assert document(cv("instance", "info", HOSTILE, "--json").stdout)["bid"]["name"] == HOSTILE


def test_errors_escape_the_typed_name(cv, shared):
    out = cv("instance", "info", "gone\x1b[2J")
    assert (out.status, out.stderr) == (1, "Error: Bid 'gone\\u{1b}[2J' not found\n")
    assert out.stdout == "Looking for bid 'gone\\u{1b}[2J'...\n"


def test_k8s_list_escapes_cluster_and_project_names(cv, shared):
    out = cv("k8s", "list")
    assert (out.status, raw_controls(out.stdout)) == (0, []), out.stderr
    assert re.search(r"│ " + re.escape(SHOWN) + r" +│ lab\\u\{1b\}\[8m +│", out.stdout), out.stdout


def test_ssh_progress_lines_escape_names_and_destination(cv, shared):
    fake_ssh(cv)
    out = cv("ssh", HOSTILE, "--show")
    assert (out.status, raw_controls(out.stdout)) == (0, []), out.stderr
    assert out.stdout == (
        f"Looking for bid '{SHOWN}'...\n"
        f"Found bid '{SHOWN}' (QID: bid_1) in project '{PROJECT}'\n"
        "Fetching instances for this bid...\n"
        f"Found 1 instance(s) for bid '{SHOWN}'\n"
        "ssh ubuntu@10.0.0.1\\u{1b}[8m\n"
    )


def test_ssh_picker_items_are_escaped(cv, double, terminal):
    cv.use(double, PROJECT)
    m = double.model
    m.projects = [{"qid": PROJECT, "name": "lab", "created_at": "2025-01-01T00:00:00+00:00"}]
    m.instances = [instance("i_1", "a\nb\x1b]0;owned\x07", "10.0.0.1"),
                   instance("i_2", "plain", None, "STATUS_STARTING")]
    t = terminal("ssh")
    t.read_until(b"old unavailable instances")
    assert b"> a\\u{a}b\\u{1b}]0;owned\\u{7} | it_h100x8 | " in t.screen
    assert b"\x1b]0;owned" not in t.screen


def _repeat_the_cursor(kube) -> tuple:
    kube.double.script("GET", "/v2/spot/bids", Answer(body={"data": [], "next_cursor": HOSTILE}, times=2))
    return ("instance", "list"), 1, f"Error: The service returned page cursor '{SHOWN}' twice\n"


def _ssh_fails(kube) -> tuple:
    # The remote host's last line of standard error.
    kube.fake("ssh", f'/bin/cat "{kube.home}/err" >&2; exit 255')
    return (("k8s", "update-kubeconfig", "c", "--yes"), 1,
            f"Error: Failed to fetch kubeconfig via SSH: {SHOWN} last\n\n")


def _validation_fails(kube) -> tuple:
    # kubectl's first line, which carries the API server's message.
    kube.fake("kubectl", FAKE_KUBECTL.format(home=kube.home).replace(
        'echo "connection refused" >&2', f'/bin/cat "{kube.home}/err" >&2'))
    (kube.home / "version.fail").touch()
    return (("k8s", "update-kubeconfig", "c", "--yes"), 0,
            f"Warning: Kubeconfig validation failed: kubectl validation failed: {SHOWN} first\n\n"
            "The kubeconfig was saved, but you may need to check your cluster connectivity.\n")


@pytest.mark.parametrize("arrange", [_repeat_the_cursor, _ssh_fails, _validation_fails])
def test_relayed_texts_are_escaped(kube, arrange):
    (kube.home / "err").write_text(f"{HOSTILE} first\n\n{HOSTILE} last\n")
    args, status, stderr = arrange(kube)
    out = kube(*args)
    assert (out.status, out.stderr) == (status, stderr)
