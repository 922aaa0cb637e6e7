"""The operations layer against the double, through `client_probe ops`: timing lines, paging,
resolution of projects, clusters, bids and instance types, and the wait loops."""

from __future__ import annotations

import fcntl
import json
import os
import re
import select
import struct
import subprocess
import termios
import time
import tty

import pytest

from conftest import BUILD, REPO, Answer, Model

PROBE = BUILD / "client_probe"
FRAMES = "⠋⠙⠹⠸⠼⠴⠦⠧⠇⠏"
LOG_LINE = re.compile(r"^\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ DEBUG _corv::api\] (.*) took (\d+\.\d\d(?:s|ms|µs|ns))$")
# The probe still links stand-ins for the child-process and prompt components while this exists.
STUBBED = (REPO / "cli/src/api/temporary_stubs.cpp").exists()
SEQUENTIAL_JOIN = "Placeholder" in (REPO / "cli/src/util/join_impl.hpp").read_text()


class Run:
    def __init__(self, status: int, stdout: str, stderr: str) -> None:
        self.status = status
        # What the operation printed comes first; the outcome is the last line.
        self.printed, _, last = stdout.rstrip("\n").rpartition("\n")
        if self.printed:
            self.printed += "\n"
        self.outcome = json.loads(last)
        self.stderr = stderr

    @property
    def ok(self):
        assert "ok" in self.outcome, self.outcome
        return self.outcome["ok"]

    @property
    def error(self) -> str:
        assert "error" in self.outcome, self.outcome
        return self.outcome["error"]

    def timings(self) -> list:
        """(label, duration) of every debug line, in order."""
        return [LOG_LINE.match(line).groups() for line in self.stderr.splitlines() if "_corv::api" in line]


@pytest.fixture
def ops(cv, double):
    """Runs one operation against a double whose model the test fills."""
    cv.use(double, "proj_0001")

    def run(op: str, log: str = "debug", timeout: float = 30, **spec) -> Run:
        env = dict(cv.env, CORVANE_CLI_LOG=log)
        done = subprocess.run(
            [str(PROBE), "ops", json.dumps({"op": op, **spec})],
            env=env,
            capture_output=True,
            timeout=timeout,
        )
        assert done.returncode == 0, done.stderr
        return Run(done.returncode, done.stdout.decode(), done.stderr.decode())

    run.double = double
    run.model = double.model
    run.cv = cv
    return run


@pytest.fixture
def sample_ops(ops):
    ops.model.__dict__.update(Model.sample().__dict__)
    return ops


def _bid(qid: str, name: str, status: str = "Open", quantity: int = 1, project: str = "proj_0001") -> dict:
    return {
        "qid": qid,
        "name": name,
        "project": project,
        "created_by": "user_0001",
        "created_at": "2026-12-01T10:00:00+00:00",
        "deactivated_at": None,
        "limit_price": "$9.00",
        "instance_quantity": quantity,
        "instance_type": "it_a100x8",
        "region": "us-central1-a",
        "instances": [],
        "launch_specification": {"volumes": [], "ssh_keys": []},
        "status": status,
    }


def _instance(qid: str, name: str, bid: str, destination: str | None = None, project: str = "proj_0001") -> dict:
    return {
        "qid": qid,
        "name": name,
        "project": project,
        "created_at": "2026-12-01T10:00:00+00:00",
        "created_by": "user_0001",
        "instance_type": "it_a100x8",
        "region": "us-central1-a",
        "bid": bid,
        "reservation": None,
        "ssh_destination": destination,
        "private_ip": None,
        "status": "STATUS_RUNNING",
    }


def _type(qid: str, name: str, gpus: int) -> dict:
    return {
        "qid": qid,
        "name": name,
        "num_cpus": 8,
        "cpu_type": "EPYC",
        "ram_gb": 64,
        "num_gpus": gpus,
        "gpu_type": "A100",
        "gpu_memory_gb": 80,
        "gpu_socket": "SXM",
        "local_storage_gb": 100,
        "network_type": None,
        "ib_count": 0,
        "bridge_count": 0,
    }


def _offer(type_qid: str, region: str) -> dict:
    return {
        "qid": f"auc_{type_qid}_{region}",
        "instance_type": type_qid,
        "region": region,
        "capacity": 1,
        "last_instance_price": "1.00",
        "lowest_allocated_price": None,
        "adjustable_memory": False,
        "default_image_version": None,
    }


def _project(qid: str, name: str) -> dict:
    return {"qid": qid, "name": name, "created_at": "2026-01-05T09:00:00+00:00"}


def _cluster(qid: str, name: str) -> dict:
    return {
        "qid": qid,
        "project": "proj_0001",
        "name": name,
        "region": "us-central1-a",
        "created_at": "2026-11-20T08:00:00+00:00",
        "kube_host": None,
        "ssh_keys": [],
        "instances": [],
        "join_command": None,
        "status": "Available",
        "deleted_at": None,
        "k8s_version": "1.31",
        "user_qid": "user_0001",
    }


# Timing lines -----------------------------------------------------------------------------------

LABELS = [
    ("list_projects", {}, "GET /v2/projects"),
    ("list_teammates", {}, "GET /v2/me/teammates"),
    ("list_instance_types", {}, "GET /v2/instance-types"),
    ("list_spot_availability", {}, "GET /v2/spot/availability"),
    ("list_ssh_keys", {"project": "proj 0001"}, "GET /v2/ssh-keys?project=proj 0001"),
    ("list_clusters", {"project": "proj_0001"}, "GET /v2/kubernetes/clusters?project=proj_0001"),
    ("get_cluster", {"cluster_qid": "clust_0001"}, "GET /v2/kubernetes/clusters/clust_0001"),
    ("get_bid", {"bid_qid": "bid_0001"}, "GET /v2/spot/bids/bid_0001"),
    ("find_bids_by_name", {"name": "a&b c"}, "GET /v2/spot/bids?name=a&b c"),
    ("list_instances", {"project": "proj_0001"}, "GET /v2/instances?project=proj_0001"),
    (
        "list_bid_instances",
        {"project": "proj_0001", "bid_qid": "bid_0001"},
        "GET /v2/instances?project=proj_0001&bid_qid_in=bid_0001",
    ),
    ("list_bids", {}, "GET /v2/spot/bids"),
    ("list_bids", {"project": "proj_0001", "limit": 5}, "GET /v2/spot/bids?project=proj_0001"),
    ("list_bids", {"status": "Open"}, "GET /v2/spot/bids?status=Open"),
    (
        "list_bids",
        {"project": "proj_0001", "status": "Open"},
        "GET /v2/spot/bids?project=proj_0001&status=Open",
    ),
    (
        "create_bid",
        {"region": "r", "instance_type": "it_a100x8", "price": 1.0, "name": "n", "ssh_keys": []},
        "POST /v2/spot/bids",
    ),
    ("cancel_bid", {"bid_qid": "bid_0001"}, "DELETE /v2/spot/bids/bid_0001"),
]


@pytest.mark.parametrize("op,args,label", LABELS, ids=[f"{o}-{i}" for i, (o, _, _) in enumerate(LABELS)])
def test_each_request_logs_its_label_and_duration(sample_ops, op, args, label):
    run = sample_ops(op, args=args)
    assert "ok" in run.outcome, run.outcome
    assert [t[0] for t in run.timings()] == [label]


def test_labels_are_raw_while_the_wire_is_encoded(sample_ops):
    run = sample_ops("find_bids_by_name", args={"name": "a&b c"})
    assert run.timings()[0][0] == "GET /v2/spot/bids?name=a&b c"
    assert sample_ops.double.log[0].target == "/v2/spot/bids?name=a%26b+c"
    sample_ops.double.script("DELETE", "/v2/spot/bids/bid+1", Answer(body={}))
    run = sample_ops("cancel_bid", args={"bid_qid": "bid 1"})
    assert run.timings()[0][0] == "DELETE /v2/spot/bids/bid 1"
    assert sample_ops.double.log[-1].target == "/v2/spot/bids/bid+1"


def test_no_timing_line_with_the_default_filter_or_on_failure(sample_ops):
    assert sample_ops("list_projects", log="warn").stderr == ""
    failed = sample_ops("get_bid", args={"bid_qid": "bid_9999"})
    assert failed.error.startswith('ResponseError(ResponseContent { status: 404, content: "')
    assert failed.stderr == ""


# Paging -----------------------------------------------------------------------------------------


def test_listing_follows_every_page_over_one_connection(sample_ops):
    sample_ops.model.page_size = 1
    run = sample_ops("list_bids")
    assert run.ok == ["bid_0001", "bid_0002", "bid_0003"]
    log = sample_ops.double.log
    assert [r.target for r in log] == [
        "/v2/spot/bids",
        "/v2/spot/bids?next_cursor=%221%22",
        "/v2/spot/bids?next_cursor=%222%22",
    ]
    assert len({r.connection for r in log}) == 1
    assert [t[0] for t in run.timings()] == ["GET /v2/spot/bids"] * 3


def test_bids_with_a_limit_stop_after_one_page(sample_ops):
    sample_ops.model.page_size = 1
    run = sample_ops("list_bids", args={"limit": 1})
    assert run.ok == ["bid_0001"]
    assert [r.target for r in sample_ops.double.log] == ["/v2/spot/bids?limit=1"]


def test_an_empty_page_with_a_cursor_is_followed(sample_ops):
    sample_ops.double.script("GET", "/v2/spot/bids", Answer(body={"data": [], "next_cursor": "0"}, times=1))
    run = sample_ops("find_bids_by_name", args={"name": "train"})
    assert run.ok == ["bid_0001"]
    assert len(sample_ops.double.log) == 2


def test_a_failing_page_drops_the_collected_records(sample_ops):
    page = lambda cursor: Answer(body={"data": [], "next_cursor": cursor}, times=1)  # noqa: E731
    sample_ops.double.script("GET", "/v2/instances", page("1"))
    sample_ops.double.script("GET", "/v2/instances", page("2"))
    sample_ops.double.script("GET", "/v2/instances", Answer(500, "down", content_type="text/plain"))
    run = sample_ops("list_instances", args={"project": "proj_0001"})
    assert run.error == 'ResponseError(ResponseContent { status: 500, content: "down", entity: None })'
    assert len(run.timings()) == 2


@pytest.mark.parametrize(
    "op,path,cursors",
    [
        ("list_bids", "/v2/spot/bids", ["a", "a"]),
        ("list_instances", "/v2/instances", ["a", "b", "a"]),
        ("find_bids_by_name", "/v2/spot/bids", ["", ""]),
    ],
)
def test_a_cursor_sent_before_ends_the_listing(sample_ops, op, path, cursors):
    for cursor in cursors:
        sample_ops.double.script("GET", path, Answer(body={"data": [], "next_cursor": cursor}, times=1))
    args = {"list_instances": {"project": "proj_0001"}, "find_bids_by_name": {"name": "x"}}.get(op, {})
    run = sample_ops(op, args=args)
    assert run.error == f"The service returned page cursor '{cursors[-1]}' twice"
    assert len(sample_ops.double.log) == len(cursors)


def test_listed_instances_carry_the_project_asked_for(sample_ops):
    sample_ops.model.instances[0]["project"] = "proj_other"
    sample_ops.double.script(
        "GET", "/v2/instances", Answer(body={"data": [sample_ops.model.instances[0]], "next_cursor": None})
    )
    run = sample_ops("list_instances", args={"project": "proj_0001"})
    assert run.ok == [["inst_0100", "proj_0001"]]


def test_instance_type_map_keeps_the_later_record_of_a_qid(ops):
    ops.model.instance_types = [_type("it_1", "first", 1), _type("it_1", "second", 1)]
    assert ops("list_instance_types").ok == {"it_1": "second"}


# Resolution -------------------------------------------------------------------------------------

PROJECTS = [_project("proj_a", "alpha"), _project("proj_b", "proj_a"), _project("proj_c", "gamma")]


@pytest.mark.parametrize(
    "projects,query,expected",
    [
        (PROJECTS, "alpha", {"ok": "proj_a"}),
        (PROJECTS, "proj_c", {"ok": "proj_c"}),
        (PROJECTS, "Alpha", {"error": "Project 'Alpha' not found"}),
        # The QID wins over a project merely named like it.
        (PROJECTS, "proj_a", {"ok": "proj_a"}),
        (PROJECTS[::-1], "proj_a", {"ok": "proj_a"}),
        (
            [_project("p1", "same"), _project("p2", "same")],
            "same",
            {"error": "Multiple projects match 'same', use QID to disambiguate"},
        ),
        ([], "", {"error": "No projects found for this account"}),
    ],
)
def test_resolve_project(ops, projects, query, expected):
    ops.model.projects = projects
    outcome = ops("resolve_project", args={"query": query}).outcome
    assert {k: outcome[k] for k in expected} == expected


@pytest.mark.parametrize(
    "text,expected,requests",
    [
        ("train", {"ok": "clust_0002"}, ["/v2/kubernetes/clusters?project=proj_0001"]),
        ("clust_0003", {"ok": "clust_0003"}, ["/v2/kubernetes/clusters/clust_0003"]),
        ("clust_", {"error": 'ResponseError(ResponseContent { status: 404, content: "'}, ["/v2/kubernetes/clusters/clust_"]),
        ("Clust_x", {"error": "Cluster 'Clust_x' not found"}, ["/v2/kubernetes/clusters?project=proj_0001"]),
        ("clust_named", {"error": "ResponseError("}, ["/v2/kubernetes/clusters/clust_named"]),
    ],
)
def test_resolve_cluster(ops, text, expected, requests):
    ops.model.clusters = [_cluster("clust_0002", "train"), _cluster("clust_0003", "clust_named")]
    outcome = ops("resolve_cluster", args={"project": "proj_0001", "cluster": text}).outcome
    for key, value in expected.items():
        assert key in outcome and outcome[key].startswith(value), outcome
    assert [r.target for r in ops.double.log] == requests


def test_several_clusters_of_a_name_need_a_terminal(ops):
    ops.model.clusters = [_cluster("clust_1", "train"), _cluster("clust_2", "train"), _cluster("clust_3", "x")]
    run = ops("resolve_cluster", args={"project": "proj_0001", "cluster": "train"})
    assert run.printed == "Found 2 clusters with name 'train':\n"
    assert run.error == "Failed to get user selection"


def test_bid_instances_come_in_node_order(ops):
    ops.model.bids = [_bid("bid_1", "train", "Allocated", 3)]
    ops.model.instances = [
        _instance(f"inst_{n}", f"node-{n}", "bid_1", "10.0.0.1") for n in (10, 2, 1)
    ]
    run = ops("resolve_bid_for_ssh", args={"bid": "train"})
    assert run.ok == {"bid": "bid_1", "project": "proj_0001", "instances": ["inst_1", "inst_2", "inst_10"]}
    assert run.printed == (
        "Looking for bid 'train'...\n"
        "Found bid 'train' (QID: bid_1) in project 'proj_0001'\n"
        "Fetching instances for this bid...\n"
        "Found 3 instance(s) for bid 'train'\n"
    )
    assert ops.double.log[-1].target == "/v2/instances?project=proj_0001&bid_qid_in=bid_1"


def test_bid_instances_are_listed_under_the_bids_own_project(ops):
    ops.model.bids = [_bid("bid_1", "train", project="proj_other")]
    ops.model.instances = [_instance("inst_1", "n", "bid_1", project="proj_other")]
    run = ops("resolve_bid_for_ssh", args={"bid": "train"})
    assert run.ok["project"] == "proj_other"


@pytest.mark.parametrize(
    "bids,error,printed",
    [
        ([], "Bid 'train' not found", "Looking for bid 'train'...\n"),
        (
            [_bid("bid_1", "train")],
            "No instances found for bid 'train'. The bid may not have any instances yet.",
            "Looking for bid 'train'...\nFound bid 'train' (QID: bid_1) in project 'proj_0001'\n"
            "Fetching instances for this bid...\n",
        ),
        (
            [_bid("bid_1", "train"), _bid("bid_2", "train-2")],
            "Failed to get user selection",
            "Looking for bid 'train'...\nFound 2 bids with name 'train':\n",
        ),
    ],
)
def test_resolve_bid_failures(ops, bids, error, printed):
    ops.model.bids = bids
    run = ops("resolve_bid_for_ssh", args={"bid": "train"})
    assert run.error == error
    assert run.printed == printed


# Instance types ---------------------------------------------------------------------------------


@pytest.fixture
def typed(ops):
    ops.model.instance_types = [
        _type("it_big", "big-a100", 8),
        _type("it_small", "small-a100", 4),
        _type("it_big2", "big-a100", 8),
        _type("it_h", "h100", 1),
    ]
    ops.model.availability = [
        _offer("it_big", "eu"),
        _offer("it_big2", "us"),
        _offer("it_big", "asia"),
        _offer("it_big2", "eu"),
        _offer("it_small", "us"),
    ]
    return ops


@pytest.mark.parametrize(
    "text,region,expected",
    [
        ("it_big", "eu", {"ok": {"qid": "it_big", "name": "big-a100", "offer": "auc_it_big_eu"}}),
        ("8xa100", "asia", {"ok": {"qid": "it_big", "name": "big-a100", "offer": "auc_it_big_asia"}}),
        ("SMALL-A100", "us", {"ok": {"qid": "it_small", "name": "small-a100", "offer": "auc_it_small_us"}}),
        ("a100.4x", "us", {"ok": {"qid": "it_small", "name": "small-a100", "offer": "auc_it_small_us"}}),
        ("8xa100", "eu", {"error": "Ambiguous instance type '8xa100'. Did you mean: big-a100?"}),
        (
            "8xa100",
            "mars",
            {"error": "Instance type '8xa100' is not available in region 'mars'. Available: eu, us, asia"},
        ),
        ("h100", "us", {"error": "Instance type 'h100' is not available in any region"}),
        (
            "2xa100",
            "us",
            {"error": "Unknown instance type '2xa100'. Valid types: big-a100, h100, small-a100"},
        ),
    ],
)
def test_resolve_instance_type(typed, text, region, expected):
    outcome = typed("resolve_instance_type", args={"instance_type": text, "region": region}).outcome
    assert {k: outcome[k] for k in expected} == expected


def test_unknown_instance_type_with_no_types(ops):
    run = ops("resolve_instance_type", args={"instance_type": "x", "region": "us"})
    assert run.error == "Unknown instance type 'x'. Valid types: "


def test_either_listing_failing_fails_the_resolution(typed):
    typed.double.script("GET", "/v2/spot/availability", Answer(503, "busy", content_type="text/plain"))
    run = typed("resolve_instance_type", args={"instance_type": "h100", "region": "us"})
    assert run.error.startswith("ResponseError(ResponseContent { status: 503")


@pytest.mark.skipif(SEQUENTIAL_JOIN, reason="joins still run their members one after the other")
def test_a_failing_listing_ends_the_join_while_the_other_hangs(typed):
    typed.double.script("GET", "/v2/instance-types", Answer(body=[], delay_head=20))
    typed.double.script("GET", "/v2/spot/availability", Answer(500, "down", content_type="text/plain"))
    start = time.monotonic()
    run = typed("fetch_instance_type_data")
    assert run.error.startswith("ResponseError(ResponseContent { status: 500")
    assert time.monotonic() - start < 10


# Waiting for instances --------------------------------------------------------------------------


def _wait(ops, bid_qid="bid_1", name="train", interval_ms=5, limit_ms=30_000, **args) -> Run:
    return ops(
        "wait_for_instances",
        args={"bid_qid": bid_qid, "bid_name": name, **args},
        interval_ms=interval_ms,
        limit_ms=limit_ms,
    )


def _on_terminal(ops, columns: int, op: str, **spec) -> Run:
    """Runs one operation with standard output on a pseudo-terminal `columns` wide."""
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    tty.setraw(slave)  # the bytes as written: no carriage return added before a line feed
    env = dict(ops.cv.env, CORVANE_CLI_LOG="warn")
    process = subprocess.Popen(
        [str(PROBE), "ops", json.dumps({"op": op, **spec})],
        env=env, stdin=subprocess.DEVNULL, stdout=slave, stderr=subprocess.DEVNULL,
    )
    os.close(slave)
    screen = b""
    deadline = time.monotonic() + 30
    try:
        while select.select([master], [], [], max(0, deadline - time.monotonic()))[0]:
            try:
                chunk = os.read(master, 65536)
            except OSError:  # the program ended and closed the terminal
                break
            if not chunk:
                break
            screen += chunk
        assert process.wait(timeout=max(0.1, deadline - time.monotonic())) == 0
    finally:
        process.kill()
        process.wait()
        os.close(master)
    return Run(0, screen.decode(), "")


def _at_zero(lines: list) -> list:
    """Spinner lines with their elapsed time read as 00:00: a slow machine may pass a second."""
    return [re.sub(r"^(.) \[\d\d:\d\d\]", r"\1 [00:00]", line) for line in lines]


def _lines(printed: str) -> list:
    """The spinner lines: the text after each carriage return and erase."""
    return [part.split("\n")[0] for part in printed.split("\r\x1b[K")[1:]]


def test_ready_bid_ends_the_wait_after_one_pass(ops):
    ops.model.bids = [_bid("bid_1", "train-b", "Allocated", 2)]
    ops.model.instances = [_instance(f"i{n}", f"n{n}", "bid_1", f"10.0.0.{n}") for n in (1, 2)]
    run = _wait(ops, name="train")
    assert run.ok is False
    assert run.printed == (
        "Waiting for instance(s) to start... (press Ctrl+C to cancel)\n"
        "\r\x1b[K⠋ [00:00] Allocated | Instances: 2/2\n\n"
        "All 2 instance(s) are now running!\n"
        "Use 'corv ssh train' to connect.\n"
    )
    assert len(ops.double.requests("GET", "/v2/spot/bids/bid_1")) == 1


def test_spinner_cycles_its_frames_until_the_bid_is_allocated(ops):
    ops.model.bids = [_bid("bid_1", "train", "Open", 1)]
    ops.model.instances = [_instance("i1", "n1", "bid_1", None)]
    ops.model.allocate_after = {"bid_1": 12}
    ops.model.ssh_after = {"i1": (12, "10.0.0.1")}
    run = _wait(ops)
    lines = _lines(run.printed)
    assert [line[0] for line in lines] == [FRAMES[i % 10] for i in range(12)]
    assert lines[0] == "⠋ [00:00] Open | Instances: 0/1 (1 provisioning)"
    assert lines[-1] == "⠙ [00:00] Allocated | Instances: 1/1"
    assert run.printed.endswith("\n\nAll 1 instance(s) are now running!\nUse 'corv ssh train' to connect.\n")


def test_elapsed_text_counts_whole_seconds(ops):
    ops.model.bids = [_bid("bid_1", "train", "Open", 1)]
    ops.model.instances = [_instance("i1", "n1", "bid_1", "10.0.0.1")]
    ops.model.allocate_after = {"bid_1": 2}
    run = _wait(ops, interval_ms=1100)
    assert _lines(run.printed) == ["⠋ [00:00] Open | Instances: 1/1", "⠙ [00:01] Allocated | Instances: 1/1"]


@pytest.mark.parametrize(
    "status,quantity,expected,destinations,line,result",
    [
        ("Terminated", 2, None, ["a", ""], "Terminated | Instances: 1/2 (1 provisioning)", True),
        ("Allocated", 1, 0, [None], "Allocated | Instances: 0/0 (1 provisioning)", False),
        ("Allocated", 1, -3, [], "Allocated | Instances: 0/-3", False),
        ("Allocated", 1, None, ["a", "b", "c"], "Allocated | Instances: 3/1", False),
    ],
)
def test_one_pass_decisions(ops, status, quantity, expected, destinations, line, result):
    ops.model.bids = [_bid("bid_1", "train", status, quantity)]
    ops.model.instances = [_instance(f"i{n}", f"n{n}", "bid_1", d) for n, d in enumerate(destinations)]
    args = {} if expected is None else {"expected": expected}
    run = _wait(ops, **args)
    assert run.ok is result
    assert _lines(run.printed) == [f"⠋ [00:00] {line}"]
    if result:
        assert run.printed.endswith(line + "\n")


def test_instance_wait_line_fits_a_narrow_terminal(ops):
    ops.model.bids = [_bid("bid_1", "train", "Open", 1)]
    ops.model.instances = [_instance("i1", "n1", "bid_1", None)]
    ops.model.allocate_after = {"bid_1": 2}
    ops.model.ssh_after = {"i1": (2, "10.0.0.1")}
    run = _on_terminal(ops, 40, "wait_for_instances", args={"bid_qid": "bid_1", "bid_name": "train"},
                       interval_ms=5, limit_ms=30_000)
    assert run.ok is False
    assert _at_zero(_lines(run.printed)) == [
        "⠋ [00:00] Open | Instances: 0/1 (1 provi",
        "⠙ [00:00] Allocated | Instances: 1/1",
    ]


def test_instance_wait_times_out(ops):
    ops.model.bids = [_bid("bid_1", "train", "Preempting", 1)]
    run = _wait(ops, interval_ms=10, limit_ms=100)
    assert run.error == "Timeout waiting for instances to start (10 minutes)"
    assert run.printed.endswith("Preempting | Instances: 0/1\n")
    assert _lines(run.printed)


def test_a_failing_fetch_ends_the_wait(ops):
    ops.model.bids = [_bid("bid_1", "train", "Open", 1)]
    ops.double.script("GET", "/v2/instances", Answer(500, "down", content_type="text/plain"))
    run = _wait(ops)
    assert run.error == 'ResponseError(ResponseContent { status: 500, content: "down", entity: None })'
    assert run.printed == "Waiting for instance(s) to start... (press Ctrl+C to cancel)\n"


# Waiting for SSH --------------------------------------------------------------------------------

needs_children = pytest.mark.skipif(STUBBED, reason="child processes are not built yet")


@needs_children
def test_ssh_wait_probes_until_ssh_answers(ops):
    cv = ops.cv
    record = cv.home / "ssh.calls"
    cv.fake(
        "ssh",
        f'readlink /proc/self/fd/0 >> "{cv.home}/stdin"\n'
        'echo noise; echo more noise >&2\n'
        f'[ "$(tr -cd "\\000" < "{record}" | wc -c)" -ge 3 ] && exit 0\nexit 255',
    )
    run = ops("wait_for_ssh", args={"destination": "10.0.0.9"}, interval_ms=5, limit_ms=30_000)
    assert run.ok is None
    assert cv.calls("ssh") == [
        ["-o", "ConnectTimeout=5", "-o", "StrictHostKeyChecking=no", "-o", "BatchMode=yes", "ubuntu@10.0.0.9", "true"]
    ] * 3
    assert (cv.home / "stdin").read_text().split() == ["/dev/null"] * 3
    assert run.printed == (
        "Waiting for SSH to become available... (press Ctrl+C to cancel)"
        "\r\x1b[K⠋ [00:00] Waiting for SSH on 10.0.0.9..."
        "\r\x1b[K⠙ [00:00] Waiting for SSH on 10.0.0.9..."
        "\r\x1b[KSSH is ready!\n"
    )


# At 40 columns a longer line would wrap, and each redraw would leave its first row behind.
@needs_children
@pytest.mark.parametrize(
    "destination, shown",
    [
        ("10.0.0.9", "Waiting for SSH on 10.0.0.9..."),  # 38 columns: whole
        ("10.0.0.123", "Waiting for SSH on 10.0.0.123."),
        ("gpu-東京大阪", "Waiting for SSH on gpu-東京大"),  # no wide character across the edge
        ("e\u0301" * 6 + ".x", "Waiting for SSH on " + "e\u0301" * 6 + ".x..."),  # marks take no column
        ("\x1b[2Jhost", "Waiting for SSH on \\u{1b}[2Jho"),  # escaped first, then cut
    ],
)
def test_ssh_wait_line_fits_a_narrow_terminal(ops, destination, shown):
    cv = ops.cv
    record = cv.home / "ssh.calls"
    cv.fake("ssh", f'[ "$(tr -cd "\\000" < "{record}" | wc -c)" -ge 3 ] && exit 0\nexit 255')
    run = _on_terminal(ops, 40, "wait_for_ssh", args={"destination": destination}, interval_ms=5,
                       limit_ms=30_000)
    assert run.ok is None
    assert _at_zero(_lines(run.printed)) == [f"⠋ [00:00] {shown}", f"⠙ [00:00] {shown}", "SSH is ready!"]


@needs_children
def test_a_probe_that_stalls_is_ended_at_the_limit(ops):
    # A host that accepts the connection and then never answers: ConnectTimeout does not help.
    cv = ops.cv
    pid_file = cv.home / "probe.pid"
    cv.fake("ssh", f'echo $$ > "{pid_file}.new"; mv "{pid_file}.new" "{pid_file}"; exec /bin/sleep 600')
    run = ops("wait_for_ssh", args={"destination": "h"}, interval_ms=10, limit_ms=1000)
    assert run.error == "Timeout waiting for SSH to become available (2 minutes)"
    # The one probe took the whole wait: no spinner line, the error right after it.
    assert run.printed == "Waiting for SSH to become available... (press Ctrl+C to cancel)\n"
    if pid_file.exists():  # else it was ended before it got that far
        assert not os.path.exists(f"/proc/{pid_file.read_text().strip()}")  # killed and reaped


@needs_children
def test_ssh_wait_times_out_without_ssh(ops):
    ops.cv.env["PATH"] = str(ops.cv.bin_dir)
    run = ops("wait_for_ssh", args={"destination": "h"}, interval_ms=10, limit_ms=100)
    assert run.error == "Timeout waiting for SSH to become available (2 minutes)"
    assert run.printed.startswith("Waiting for SSH to become available... (press Ctrl+C to cancel)\r\x1b[K⠋ [00:00] Waiting for SSH on h...")
    assert run.printed.endswith("...\n")
