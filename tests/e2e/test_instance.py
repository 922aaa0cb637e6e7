"""The instance commands end to end: `python3 -m corvane instance ...` against the double."""

from __future__ import annotations

import dataclasses
import datetime
import json
import os
import re
import select
import signal
import subprocess
import threading
import time

import pytest

from conftest import PYTHON, Answer
from double import Request
from test_prompts import REAPING_SHELL, _only_child, until
from test_ssh import CvTerminal

PROJECT = "proj_0001"
GREEN, YELLOW, RED, MAGENTA, RESET = "\x1b[32m", "\x1b[33m", "\x1b[31m", "\x1b[35m", "\x1b[0m"


def _bid(qid, name, status="Open", created_at="2025-01-01T00:00:00", **fields) -> dict:
    bid = {
        "qid": qid,
        "name": name,
        "project": PROJECT,
        "created_by": "user_0001",
        "created_at": created_at,
        "deactivated_at": None,
        "limit_price": "$5.00",
        "instance_quantity": 1,
        "instance_type": "it_a",
        "region": "us-east-1",
        "instances": [],
        "launch_specification": {"volumes": [], "ssh_keys": []},
        "status": status,
    }
    bid.update(fields)
    return bid


def _type(qid, name, gpus=8, gpu="A100", memory=80, ram=1024) -> dict:
    return {
        "qid": qid,
        "name": name,
        "num_cpus": 96,
        "cpu_type": "EPYC",
        "ram_gb": ram,
        "num_gpus": gpus,
        "gpu_type": gpu,
        "gpu_memory_gb": memory,
        "gpu_socket": "SXM",
        "local_storage_gb": 1000,
        "network_type": None,
        "ib_count": 0,
        "bridge_count": 0,
    }


def _offer(type_qid, region, capacity=4, spot="9.60", win="8.80") -> dict:
    return {
        "qid": f"auc_{type_qid}_{region}",
        "instance_type": type_qid,
        "region": region,
        "capacity": capacity,
        "last_instance_price": spot,
        "lowest_allocated_price": win,
        "adjustable_memory": False,
        "default_image_version": None,
    }


def _instance(qid, name, bid, destination=None, ip=None, project=PROJECT) -> dict:
    return {
        "qid": qid,
        "name": name,
        "project": project,
        "created_at": "2025-01-01T00:00:00+00:00",
        "created_by": "user_0001",
        "instance_type": "it_a",
        "region": "us-east-1",
        "bid": bid,
        "reservation": None,
        "ssh_destination": destination,
        "private_ip": ip,
        "status": "STATUS_RUNNING",
    }


def _teammate(qid, name) -> dict:
    return {
        "id": qid.replace("user_", "u-"),
        "qid": qid,
        "user_name": name,
        "email": None,
        "organization_role": None,
        "project_ids": [PROJECT],
        "deactivated_at": None,
    }


def _key(qid, name, public_key, required=False) -> dict:
    return {
        "qid": qid,
        "name": name,
        "project": PROJECT,
        "public_key": public_key,
        "created_at": "2025-01-01T00:00:00+00:00",
        "required": required,
    }


def _ago(seconds: int) -> str:
    moment = datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(seconds=seconds)
    return moment.strftime("%Y-%m-%dT%H:%M:%S+00:00")


@pytest.fixture
def service(cv, double):
    """The double, with cv pointed at it; the test fills the model."""
    cv.use(double, PROJECT)
    double.model.projects = [{"qid": PROJECT, "name": "research", "created_at": "2025-01-01T00:00:00+00:00"}]
    return double


def _query(request) -> dict:
    return dict(request.query)


# instance list


@pytest.fixture
def listed(service):
    m = service.model
    m.instance_types = [_type("it_a", "8xA100")]
    m.teammates = [_teammate("user_0002", "Grace"), dict(_teammate("user_0003", None))]
    m.bids = [
        _bid("bid_1", "alpha", "Open", "2025-01-01T00:00:00", created_by="user_0002", instances=["i1"], instance_quantity=2),
        _bid("bid_2", "beta", "Terminated", "2025-01-05T00:00:00"),
        _bid("bid_3", "gamma", "Allocated", _ago(2 * 3600 + 5 * 60 + 30), instance_type="it_gone", region=None, created_by="user_0003"),
        _bid("bid_4", "delta", "Paused", "2025-01-03T00:00:00"),
        _bid("bid_5", "eps", "Open", "2025-01-02T00:00:00"),
        _bid("bid_6", "zeta", "Preempting", "2025-01-01T00:00:00"),
    ]
    return service


LIST_TABLE = (
    "Fetching bids...\n"
    "╭───────┬───────────────┬───────────┬────────────┬───────────┬────────────┬─────────────╮\n"
    "│ Name  │ Instance Type │ Region    │ Status     │ Instances │ Created By │ Age         │\n"
    "├───────┼───────────────┼───────────┼────────────┼───────────┼────────────┼─────────────┤\n"
    f"│ gamma │ Unknown       │ -         │ {GREEN}Allocated{RESET}  │ 0/1       │ user_0003  │ 2h 5m ago   │\n"
    f"│ eps   │ 8xA100        │ us-east-1 │ {YELLOW}Open{RESET}       │ 0/1       │ user_0001  │ unknown age │\n"
    f"│ alpha │ 8xA100        │ us-east-1 │ {YELLOW}Open{RESET}       │ 1/2       │ Grace      │ unknown age │\n"
    f"│ zeta  │ 8xA100        │ us-east-1 │ {YELLOW}Preempting{RESET} │ 0/1       │ user_0001  │ unknown age │\n"
    f"│ delta │ 8xA100        │ us-east-1 │ {MAGENTA}Paused{RESET}     │ 0/1       │ user_0001  │ unknown age │\n"
    "╰───────┴───────────────┴───────────┴────────────┴───────────┴────────────┴─────────────╯\n"
    "\n"
    "Total: 5 bid(s)\n"
)


def test_list_table_hides_terminated_sorts_and_looks_up_names(cv, listed):
    out = cv("instance", "list")
    assert (out.status, out.stderr) == (0, "")
    assert out.stdout == LIST_TABLE
    (bids,) = listed.requests("GET", "/v2/spot/bids")
    assert _query(bids) == {}  # no project, no status, no limit
    assert listed.requests("GET", "/v2/instance-types") and listed.requests("GET", "/v2/me/teammates")


def test_list_all_shows_terminated_last(cv, listed):
    out = cv("instance", "list", "--all")
    rows = [line.split("│")[1].strip() for line in out.stdout.splitlines() if line.startswith("│ ")]
    assert rows == ["Name", "gamma", "eps", "alpha", "zeta", "delta", "beta"]
    assert out.stdout.endswith("\nTotal: 6 bid(s)\n")
    assert f"{RED}Terminated{RESET}" in out.stdout


def test_list_json_document(cv, listed):
    listed.model.bids = listed.model.bids[:3]
    out = cv("instance", "list", "--json")
    assert (out.status, out.stderr) == (0, "")
    head, _, document = out.stdout.partition("\n")
    assert head == "Fetching bids..."
    gamma_created = listed.model.bids[2]["created_at"]
    assert document == json.dumps(
        {
            "bids": [
                {
                    "created_at": gamma_created,
                    "created_by": "user_0003",
                    "created_by_name": None,
                    "instance_quantity": 1,
                    "instance_type": "it_gone",
                    "instances": [],
                    "limit_price": "$5.00",
                    "name": "gamma",
                    "project": PROJECT,
                    "qid": "bid_3",
                    "region": None,
                    "status": "Allocated",
                },
                {
                    "created_at": "2025-01-01T00:00:00",
                    "created_by": "user_0002",
                    "created_by_name": "Grace",
                    "instance_quantity": 2,
                    "instance_type": "it_a",
                    "instances": ["i1"],
                    "limit_price": "$5.00",
                    "name": "alpha",
                    "project": PROJECT,
                    "qid": "bid_1",
                    "region": "us-east-1",
                    "status": "Open",
                },
            ]
        },
        indent=2,
    ) + "\n"


@pytest.mark.parametrize(
    "args, stdout",
    [
        ([], "Fetching bids...\nNo active bids found. Use --all to show all bids.\n"),
        (["--all"], "Fetching bids...\nNo bids found.\n"),
        (["--state", "open"], "Fetching bids...\nNo active bids found. Use --all to show all bids.\n"),
        (["--json"], 'Fetching bids...\n{\n  "bids": []\n}\n'),
    ],
)
def test_list_with_nothing_to_show(cv, service, args, stdout):
    service.model.bids = [_bid("bid_1", "old", "Terminated")] if "--state" not in args else []
    if "--all" in args:
        service.model.bids = []
    out = cv("instance", "list", *args)
    assert (out.status, out.stdout, out.stderr) == (0, stdout, "")


@pytest.mark.parametrize("state, sent", [("allocated", "Allocated"), ("running", "running"), ("cancelled", "cancelled")])
def test_list_state_is_sent_as_the_status_filter_and_keeps_terminated(cv, service, state, sent):
    service.model.bids = [_bid("bid_1", "gone", "Terminated")]
    # The double filters by status text itself; the command must show what comes back.
    service.script("GET", "/v2/spot/bids", Answer(body={"data": service.model.bids, "next_cursor": None}))
    out = cv("instance", "list", "--state", state)
    (request,) = service.requests("GET", "/v2/spot/bids")
    assert _query(request) == {"status": sent}
    assert "│ gone " in out.stdout and out.stdout.endswith("Total: 1 bid(s)\n")


def test_list_limit_asks_for_one_page(cv, service):
    service.model.page_size = 2
    service.model.bids = [_bid(f"bid_{n}", f"b{n}", "Terminated" if n == 1 else "Open") for n in range(1, 6)]
    out = cv("instance", "list", "--limit", "2")
    (request,) = service.requests("GET", "/v2/spot/bids")
    assert _query(request) == {"limit": "2"}
    assert out.stdout.endswith("\nTotal: 1 bid(s)\n")


@pytest.mark.parametrize(
    "args, listed",
    [
        # Equal status and time keep the service's order, also from one page to the next.
        (["--all", "--json"], ["p1a", "p3a", "p2b", "p1b", "p3b", "p2a"]),
        ([], ["p1a", "p3a", "p2b", "p1b", "p3b"]),
    ],
)
def test_list_orders_records_across_pages(cv, service, args, listed):
    service.model.page_size = 2
    service.model.bids = [
        _bid("bid_1", "p1a", "Allocated", "2025-01-01T00:00:00"),
        _bid("bid_2", "p1b", "Open", "2025-03-01T00:00:00"),
        _bid("bid_3", "p2a", "Terminated", "2025-09-01T00:00:00"),
        _bid("bid_4", "p2b", "Open", "2025-05-01T00:00:00"),
        _bid("bid_5", "p3a", "Allocated", "2025-01-01T00:00:00"),
        _bid("bid_6", "p3b", "Open", "2025-03-01T00:00:00"),
    ]
    out = cv("instance", "list", *args)
    assert len(service.requests("GET", "/v2/spot/bids")) == 3
    if "--json" in args:
        names = [bid["name"] for bid in json.loads(out.stdout[out.stdout.index("{"):])["bids"]]
    else:
        names = [line.split("│")[1].strip() for line in out.stdout.splitlines() if line.startswith("│ p")]
    assert names == listed


def test_list_fetches_all_pages_over_one_connection(cv, service):
    service.model.page_size = 2
    service.model.bids = [_bid(f"bid_{n}", f"b{n}") for n in range(1, 6)]
    out = cv("instance", "list")
    assert out.stdout.endswith("\nTotal: 5 bid(s)\n")
    pages = service.requests("GET", "/v2/spot/bids")
    assert len(pages) == 3
    assert len({page.connection for page in pages}) == 1


def test_list_runs_its_three_requests_at_once(cv, listed):
    for path in ("/v2/spot/bids", "/v2/instance-types", "/v2/me/teammates"):
        listed.script("GET", path, Answer(delay_head=1.0, body={"data": [], "next_cursor": None} if "bids" in path else []))
    started = time.monotonic()
    out = cv("instance", "list")
    assert out.status == 0
    assert time.monotonic() - started < 2.5


def test_list_fails_when_any_request_fails(cv, listed):
    listed.script("GET", "/v2/me/teammates", Answer(status=500, body={"detail": "boom"}))
    out = cv("instance", "list")
    assert (out.status, out.stdout) == (1, "Fetching bids...\n")
    assert out.stderr.startswith("Error: ") and "500" in out.stderr


# instance list-types


@pytest.fixture
def offered(service):
    m = service.model
    m.instance_types = [_type("it_10", "gpu-10x", 10, "H100", 80, 2048), _type("it_2", "gpu-2x", 2, "A10", 24, 64)]
    m.availability = [
        _offer("it_10", "us-east-2", 3, "19.20", None),
        _offer("it_2", "us-east-10", 0, "1.20", "1.10"),
        _offer("it_gone", "us-east-2", 9, "0.10", None),
        _offer("it_2", "us-east-2", 5, "1.30", "1.00"),
    ]
    return service


def test_list_types_table_in_natural_order_without_unknown_types(cv, offered):
    out = cv("instance", "list-types")
    assert (out.status, out.stderr) == (0, "")
    assert out.stdout == (
        "Fetching instance types...\n"
        "╭─────────┬───────┬──────────┬────────────┬──────────┬────────────┬───────────╮\n"
        "│ Name    │ QID   │ GPUs     │ Region     │ Capacity │ Spot Price │ Win Price │\n"
        "├─────────┼───────┼──────────┼────────────┼──────────┼────────────┼───────────┤\n"
        "│ gpu-2x  │ it_2  │ 2x A10   │ us-east-2  │ 5        │ 1.30/hr    │ 1.00/hr   │\n"
        "│ gpu-2x  │ it_2  │ 2x A10   │ us-east-10 │ 0        │ 1.20/hr    │ 1.10/hr   │\n"
        "│ gpu-10x │ it_10 │ 10x H100 │ us-east-2  │ 3        │ 19.20/hr   │ -         │\n"
        "╰─────────┴───────┴──────────┴────────────┴──────────┴────────────┴───────────╯\n"
        "\n"
        "Total: 3 entries\n"
    )


def test_list_types_verbose_table_in_one_region(cv, offered):
    out = cv("instance", "list-types", "--verbose", "--region", "us-east-2")
    assert out.stdout == (
        "Fetching instance types...\n"
        "╭─────────┬───────┬──────────┬───────────┬─────────┬────────┬───────────┬──────────┬────────────┬───────────╮\n"
        "│ Name    │ QID   │ GPU Type │ GPU Count │ GPU Mem │ RAM    │ Region    │ Capacity │ Spot Price │ Win Price │\n"
        "├─────────┼───────┼──────────┼───────────┼─────────┼────────┼───────────┼──────────┼────────────┼───────────┤\n"
        "│ gpu-2x  │ it_2  │ A10      │ 2         │ 24GB    │ 64GB   │ us-east-2 │ 5        │ 1.30/hr    │ 1.00/hr   │\n"
        "│ gpu-10x │ it_10 │ H100     │ 10        │ 80GB    │ 2048GB │ us-east-2 │ 3        │ 19.20/hr   │ -         │\n"
        "╰─────────┴───────┴──────────┴───────────┴─────────┴────────┴───────────┴──────────┴────────────┴───────────╯\n"
        "\n"
        "Total: 2 entries\n"
    )


def test_list_types_json_keeps_the_service_order(cv, offered):
    out = cv("instance", "list-types", "--json", "--verbose")
    head, _, document = out.stdout.partition("\n")
    assert head == "Fetching instance types..."
    expected = [
        {"capacity": 3, "gpu_count": 10, "gpu_memory_gb": 80, "gpu_type": "H100", "name": "gpu-10x", "qid": "it_10", "ram_gb": 2048, "region": "us-east-2", "spot_price": "19.20", "win_price": None},
        {"capacity": 0, "gpu_count": 2, "gpu_memory_gb": 24, "gpu_type": "A10", "name": "gpu-2x", "qid": "it_2", "ram_gb": 64, "region": "us-east-10", "spot_price": "1.20", "win_price": "1.10"},
        {"capacity": 5, "gpu_count": 2, "gpu_memory_gb": 24, "gpu_type": "A10", "name": "gpu-2x", "qid": "it_2", "ram_gb": 64, "region": "us-east-2", "spot_price": "1.30", "win_price": "1.00"},
    ]
    assert document == json.dumps(expected, indent=2) + "\n"


@pytest.mark.parametrize(
    "args, availability, stdout",
    [
        (["--region", "us-east-1"], [_offer("it_2", "US-EAST-1")], "No instance types available in region 'us-east-1'\n"),
        (["--region", "us-east-1", "--json"], [_offer("it_2", "us-east-2")], "No instance types available in region 'us-east-1'\n"),
        ([], [], "No instance types available\n"),
        (["--json"], [_offer("it_gone", "us-east-1")], "[]\n"),
        (
            [],
            [_offer("it_gone", "us-east-1")],
            "╭──────┬─────┬──────┬────────┬──────────┬────────────┬───────────╮\n"
            "│ Name │ QID │ GPUs │ Region │ Capacity │ Spot Price │ Win Price │\n"
            "├──────┼─────┼──────┼────────┼──────────┼────────────┼───────────┤\n"
            "╰──────┴─────┴──────┴────────┴──────────┴────────────┴───────────╯\n"
            "\n"
            "Total: 0 entries\n",
        ),
    ],
)
def test_list_types_with_nothing_to_show(cv, offered, args, availability, stdout):
    offered.model.availability = availability
    out = cv("instance", "list-types", *args)
    assert (out.status, out.stdout, out.stderr) == (0, "Fetching instance types...\n" + stdout, "")


def test_list_types_fails_when_either_request_fails(cv, offered):
    offered.script("GET", "/v2/spot/availability", Answer(status=503, body={"detail": "down"}))
    out = cv("instance", "list-types")
    assert (out.status, out.stdout) == (1, "Fetching instance types...\n")
    assert "503" in out.stderr


# instance info


@pytest.fixture
def bid_with_nodes(service):
    m = service.model
    created = _ago(26 * 3600 + 90)
    m.bids = [
        _bid(
            "bid_7",
            "train",
            "Terminated",
            created,
            project="proj_0002",
            region=None,
            limit_price="12.50",
            instances=["i2", "i9", "i1"],
            instance_quantity=4,
            deactivated_at="2025-02-01T00:00:00+00:00",
        ),
        _bid("bid_8", "other", "Open"),
    ]
    m.instances = [
        _instance("i1", "train-b", "bid_7", "203.0.113.7", "10.0.0.7", project="proj_0002"),
        _instance("i5", "someone-else", "bid_8", project="proj_0002"),
        _instance("i2", "train-a", "bid_7", project="proj_0002"),
    ]
    service.created = created
    return service


def test_info_text_view(cv, bid_with_nodes):
    out = cv("instance", "info", "train")
    assert (out.status, out.stderr) == (0, "")
    assert out.stdout == (
        "Looking for bid 'train'...\n"
        "\n"
        "Bid: train\n"
        "========================================\n"
        "QID:            bid_7\n"
        "Project:        proj_0002\n"
        f"Status:         {RED}Terminated{RESET}\n"
        "Instance Type:  it_a\n"
        "Region:         any\n"
        "Max Price:      $12.50/hr\n"
        "Instances:      3/4\n"
        f"Created:        {bid_with_nodes.created} (1d 2h ago)\n"
        "Created By:     user_0001\n"
        "Deactivated:    2025-02-01T00:00:00+00:00\n"
        "\n"
        "Instances:\n"
        "╭───┬─────────┬───────────────┬────────────────────┬────────────╮\n"
        "│ # │ Name    │ Status        │ SSH                │ Private IP │\n"
        "├───┼─────────┼───────────────┼────────────────────┼────────────┤\n"
        "│ 0 │ train-b │ StatusRunning │ ubuntu@203.0.113.7 │ 10.0.0.7   │\n"
        "│ 1 │ train-a │ StatusRunning │ -                  │ -          │\n"
        "╰───┴─────────┴───────────────┴────────────────────┴────────────╯\n"
        "\n"
    )
    # The bid's own project, not the configured one.
    (listing,) = bid_with_nodes.requests("GET", "/v2/instances")
    assert _query(listing)["project"] == "proj_0002"
    (lookup,) = bid_with_nodes.requests("GET", "/v2/spot/bids")
    assert _query(lookup) == {"name": "train"}


def test_info_json_document(cv, bid_with_nodes):
    out = cv("instance", "info", "train", "--json")
    head, _, document = out.stdout.partition("\n")
    assert (out.status, head) == (0, "Looking for bid 'train'...")
    node = lambda qid, name, dest, ip: {  # noqa: E731
        "created_at": "2025-01-01T00:00:00+00:00",
        "name": name,
        "private_ip": ip,
        "qid": qid,
        "region": "us-east-1",
        "ssh_destination": dest,
        "status": "StatusRunning",
    }
    assert document == json.dumps(
        {
            "bid": {
                "created_at": bid_with_nodes.created,
                "created_by": "user_0001",
                "deactivated_at": "2025-02-01T00:00:00+00:00",
                "instance_quantity": 4,
                "instance_type": "it_a",
                "limit_price": "12.50",
                "name": "train",
                "project": "proj_0002",
                "qid": "bid_7",
                "region": None,
                "status": "Terminated",
            },
            "instances": [node("i1", "train-b", "203.0.113.7", "10.0.0.7"), node("i2", "train-a", None, None)],
        },
        indent=2,
    ) + "\n"


def test_info_bid_without_nodes(cv, bid_with_nodes):
    out = cv("instance", "info", "other")
    assert out.stdout.endswith("Created By:     user_0001\n\n")
    assert "Instances:\n" not in out.stdout and "Region:         us-east-1\n" in out.stdout
    out = cv("instance", "info", "other", "--json")
    assert out.stdout.endswith('  "instances": []\n}\n') and '"deactivated_at": null' in out.stdout


@pytest.mark.parametrize(
    "args, bids, stdout, error",
    [
        (["nope"], [], "Looking for bid 'nope'...\n", "Bid 'nope' not found"),
        ([], [], "Fetching bids...\n", "No bids found"),
        ([], [_bid("bid_1", "one")], "Fetching bids...\n", "Failed to get user selection"),
        (
            ["dup"],
            [_bid("bid_1", "dup"), _bid("bid_2", "dup")],
            "Looking for bid 'dup'...\nFound 2 bids with name 'dup':\n",
            "Failed to get user selection",
        ),
    ],
)
def test_info_failures(cv, service, args, bids, stdout, error):
    service.model.bids = bids
    out = cv("instance", "info", *args)
    assert (out.status, out.stdout, out.stderr) == (1, stdout, f"Error: {error}\n")


# instance delete


@pytest.fixture
def deletable(service):
    service.model.bids = [
        _bid("bid_1", "dev-1", "Open", instances=["i1"], instance_quantity=2),
        _bid("bid_2", "prod-dev-1", "Allocated", instance_type="it_b"),
        _bid("bid_3", "dev-", "Terminated"),
        _bid("bid_4", "dev-10", "Paused"),
        _bid("bid_5", "DEV-2", "Open"),
    ]
    return service


def _cancelled(service) -> list:
    return [r.path.rsplit("/", 1)[1] for r in service.requests("DELETE")]


def test_delete_pattern_batch_goes_on_past_a_failure(cv, deletable):
    deletable.script("DELETE", "/v2/spot/bids/bid_4", Answer(status=500, body={"detail": "boom"}))
    out = cv("instance", "delete", "--name-pattern", "*dev-?*", "--yes", "ignored-name")
    assert out.status == 1
    assert out.stdout == (
        "Fetching bids matching pattern '*dev-?*'...\n"
        "\n"
        "Matching bids:\n"
        "  - dev-1 (it_a, Open, 1/2)\n"
        "  - prod-dev-1 (it_b, Allocated, 0/1)\n"
        "  - dev-10 (it_a, Paused, 0/1)\n"
        "\n"
        "Cancelling 'dev-1'...\n"
        "  Cancelled 'dev-1'\n"
        "Cancelling 'prod-dev-1'...\n"
        "  Cancelled 'prod-dev-1'\n"
        "Cancelling 'dev-10'...\n"
        "\n"
        "Done. Cancelled 2 bid(s).\n"
    )
    assert re.fullmatch(
        r"  Failed to cancel 'dev-10': .*500.*\nError: Failed to cancel 1 of 3 bid\(s\)\n",
        out.stderr,
        re.S,
    )
    assert out.stderr.count("\n") == 2
    assert _cancelled(deletable) == ["bid_1", "bid_2", "bid_4"]


def test_delete_all_fails_when_every_cancellation_failed(cv, deletable):
    for qid in ("bid_1", "bid_2", "bid_4", "bid_5"):
        deletable.script("DELETE", f"/v2/spot/bids/{qid}", Answer(status=503, body={"detail": "down"}))
    out = cv("instance", "delete", "--all", "--yes")
    assert out.status == 1
    assert out.stdout.endswith("Cancelling 'DEV-2'...\n\nDone. Cancelled 0 bid(s).\n")
    assert out.stderr.count("  Failed to cancel '") == 4
    assert out.stderr.endswith("\nError: Failed to cancel 4 of 4 bid(s)\n")


@pytest.mark.parametrize(
    "pattern, names",
    [
        ("dev-*", ["dev-1", "dev-10"]),
        ("dev-?", ["dev-1"]),
        ("DEV-*", ["DEV-2"]),
        ("*", ["dev-1", "prod-dev-1", "dev-10", "DEV-2"]),
        ("dev-1", ["dev-1"]),
    ],
)
def test_delete_pattern_matches_active_names_only(cv, deletable, pattern, names):
    out = cv("instance", "delete", "--name-pattern", pattern, "--yes")
    listed = [line[4:].split(" (")[0] for line in out.stdout.splitlines() if line.startswith("  - ")]
    assert listed == names


def test_delete_all_wins_over_a_pattern(cv, deletable):
    out = cv("instance", "delete", "--all", "--name-pattern", "nothing", "--yes")
    assert out.stdout.startswith("Fetching active bids...\n\nActive bids to cancel:\n  - dev-1 (it_a, Open, 1/2)\n")
    assert out.stdout.endswith("\nDone. Cancelled 4 bid(s).\n")
    assert _cancelled(deletable) == ["bid_1", "bid_2", "bid_4", "bid_5"]


@pytest.mark.parametrize(
    "args, stdout",
    [
        (["--all"], "Fetching active bids...\nNo active bids to cancel.\n"),
        (["--name-pattern", "x*"], "Fetching bids matching pattern 'x*'...\nNo active bids matching pattern 'x*'.\n"),
    ],
)
def test_delete_batch_with_no_targets(cv, service, args, stdout):
    service.model.bids = [_bid("bid_1", "x1", "Terminated")]
    out = cv("instance", "delete", *args)
    assert (out.status, out.stdout, out.stderr) == (0, stdout, "")


def test_delete_batch_without_terminal_or_yes_cancels_nothing(cv, deletable):
    out = cv("instance", "delete", "--all")
    assert (out.status, out.stderr) == (1, "Error: Failed to get confirmation\n")
    assert out.stdout.endswith("  - DEV-2 (it_a, Open, 0/1)\n\n")
    assert _cancelled(deletable) == []


def test_delete_single_match_shows_the_bid_and_cancels_it(cv, service):
    # A terminated bid that the service's name filter finds is cancelled like any other.
    service.model.bids = [_bid("bid_3", "old", "Terminated", instances=["i1", "i2"], instance_quantity=3)]
    out = cv("instance", "delete", "old", "--yes")
    assert (out.status, out.stderr) == (0, "")
    assert out.stdout == (
        "Looking for bid 'old'...\n"
        "\n"
        "Bid to delete:\n"
        "  Name:   old\n"
        "  QID:    bid_3\n"
        "  Type:   it_a\n"
        "  Status: Terminated\n"
        "  Instances: 2/3\n"
        "\n"
        "Cancelling bid 'old'...\n"
        "Bid 'old' cancelled successfully.\n"
    )
    assert _cancelled(service) == ["bid_3"]


@pytest.mark.parametrize(
    "args, bids, stdout_end, error",
    [
        (["gone"], [], "Looking for bid 'gone'...\n", "Bid 'gone' not found"),
        ([], [_bid("bid_1", "t", "Terminated")], "Fetching active bids...\n", "No active bids found"),
        ([], [_bid("bid_1", "only")], "Fetching active bids...\n", "Failed to get user selection"),
        (["one"], [_bid("bid_1", "one")], "  Instances: 0/1\n\n", "Failed to get confirmation"),
    ],
)
def test_delete_one_failures(cv, service, args, bids, stdout_end, error):
    service.model.bids = bids
    out = cv("instance", "delete", *args)
    assert (out.status, out.stderr) == (1, f"Error: {error}\n")
    assert out.stdout.endswith(stdout_end)
    assert _cancelled(service) == []


@pytest.mark.parametrize(
    "listed, cancelled",
    [
        # The double's name filter matches substrings, as a loose service may.
        (["eval-sweep"], []),
        (["eval-sweep", "eval", "my-eval"], ["bid_2"]),
    ],
)
def test_delete_by_name_acts_on_that_exact_name_only(cv, service, listed, cancelled):
    service.model.bids = [_bid(f"bid_{i + 1}", name) for i, name in enumerate(listed)]
    out = cv("instance", "delete", "eval", "--yes")
    assert _cancelled(service) == cancelled
    if cancelled:
        assert (out.status, out.stderr) == (0, "")
        assert "  Name:   eval\n  QID:    bid_2\n" in out.stdout
    else:
        assert (out.status, out.stderr) == (1, "Error: Bid 'eval' not found\n")
        assert out.stdout == "Looking for bid 'eval'...\n"


def test_delete_one_failing_cancellation_is_the_error(cv, service):
    service.model.bids = [_bid("bid_1", "one")]
    service.script("DELETE", "/v2/spot/bids/bid_1", Answer(status=404, body={"detail": "Bid not found"}))
    out = cv("instance", "delete", "one", "--yes")
    assert out.status == 1 and "404" in out.stderr
    assert out.stdout.endswith("Cancelling bid 'one'...\n")


# instance create

CI_KEY = "ssh-rsa AAAAB3NzaCI ci@runner"
LAPTOP_KEY = "ssh-ed25519 AAAAC3NzaLaptop ada@laptop"
DESK_KEY = "ssh-ed25519 AAAAC3NzaDesk ada@desk"


@pytest.fixture
def market(service):
    m = service.model
    m.instance_types = [_type("it_a", "8xA100")]
    m.availability = [_offer("it_a", "us-east-1", 4, "9.60", "8.80")]
    m.ssh_keys = [_key("sshkey_ci", "ci", CI_KEY, required=True), _key("sshkey_laptop", "laptop", LAPTOP_KEY)]
    m.clusters = [
        {
            "qid": "clust_1",
            "project": PROJECT,
            "name": "k8s-a",
            "region": "us-east-1",
            "created_at": "2025-01-01T00:00:00+00:00",
            "kube_host": None,
            "ssh_keys": [],
            "instances": [],
            "join_command": None,
            "status": "Available",
            "deleted_at": None,
            "k8s_version": "1.31",
            "user_qid": "user_0001",
        }
    ]
    return service


def _local_key(cv, public_key: str, name: str = "id_ed25519") -> None:
    ssh = cv.home / ".ssh"
    ssh.mkdir(exist_ok=True)
    (ssh / name).write_text("PRIVATE\n")
    (ssh / f"{name}.pub").write_text(public_key + "\n")


def _create(cv, price, *args, region="us-east-1"):
    return cv("instance", "create", "--instance-type", "8xa100", "--region", region, "--max-price-per-hour", price, *args)


def test_create_posts_the_body_and_prints_the_hints(cv, market):
    _local_key(cv, LAPTOP_KEY)
    out = _create(cv, "$8", "--name", "train", "--num-instances", "2", "--k8s", "k8s-a")
    assert (out.status, out.stderr) == (0, "")
    assert out.stdout == (
        "Using project: research (proj_0001)\n"
        "Including required SSH key(s): ci\n"
        "Using SSH key: laptop (matched local key)\n"
        "Using K8s cluster: k8s-a (clust_1)\n"
        "\n"
        "Validating...\n"
        "\n"
        "Creating bid 'train'...\n"
        "\n"
        "Bid created successfully!\n"
        "  Name:   train\n"
        "  QID:    bid_0001\n"
        "  Status: Open\n"
        "\n"
        "Use 'corv instance info train' to check status.\n"
        "Use 'corv ssh train' to connect once running.\n"
    )
    (post,) = market.requests("POST", "/v2/spot/bids")
    assert post.body == (
        b'{"project":"proj_0001","region":"us-east-1","instance_type":"it_a","limit_price":"$8.00",'
        b'"instance_quantity":2,"name":"train","launch_specification":{"volumes":[],'
        b'"ssh_keys":["sshkey_ci","sshkey_laptop"],"kubernetes_cluster":"clust_1"}}'
    )


def test_create_dry_run_ignores_json_and_wait(cv, market):
    _local_key(cv, CI_KEY, "id_rsa")  # matches the required key: nothing more is said
    before = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
    out = _create(cv, "8", "--dry-run", "--json", "--wait")
    after = datetime.datetime.now(datetime.timezone.utc)
    assert (out.status, out.stderr) == (0, "")
    name = re.search(r"^  Name:           (corv-\d{8}-\d{6})$", out.stdout, re.M).group(1)
    stamp = datetime.datetime.strptime(name, "corv-%Y%m%d-%H%M%S").replace(tzinfo=datetime.timezone.utc)
    assert before <= stamp <= after
    assert out.stdout == (
        "Using project: research (proj_0001)\n"
        "Including required SSH key(s): ci\n"
        "\n"
        "Validating...\n"
        "\n"
        "Dry run - would create bid:\n"
        f"  Name:           {name}\n"
        "  Project:        research (proj_0001)\n"
        "  Instance Type:  8xA100 (it_a)\n"
        "  Region:         us-east-1\n"
        "  Max Price:      $8.00/hr\n"
        "  Num Instances:  1\n"
        "\n"
        "Spot Market:\n"
        "  Capacity:   4 instances\n"
        "  Spot Price: 9.60/hr\n"
        "  Win Price:  8.80/hr\n"
        "\n"
        f"{YELLOW}Warning: Max price $8.00/hr is below spot price 9.60/hr{RESET}\n"
        "\n"
        "Configuration valid. No bid created (dry run).\n"
    )
    assert market.requests("POST") == []


def test_create_with_only_required_keys_needs_no_picker(cv, market):
    market.model.ssh_keys = [_key("sshkey_ci", "ci", CI_KEY, required=True), _key("sshkey_ops", "ops", DESK_KEY, required=True)]
    out = _create(cv, "9.6", "--dry-run", "--k8s", "clust_1")
    assert out.status == 0
    assert out.stdout.startswith("Using project: research (proj_0001)\nIncluding required SSH key(s): ci, ops\nUsing K8s cluster: k8s-a (clust_1)\n\n")
    assert "  K8s Cluster:    clust_1\n" in out.stdout
    assert "Warning" not in out.stdout  # the spot price equals the maximum
    assert "No local SSH key" not in out.stdout


def test_create_json_prints_the_created_bid_and_does_not_wait(cv, market):
    _local_key(cv, LAPTOP_KEY)
    out = _create(cv, "8", "--name", "j", "--json", "--wait")
    assert (out.status, out.stderr) == (0, "")
    progress, _, document = out.stdout.partition("\nCreating bid 'j'...\n")
    assert progress.endswith("\nValidating...\n")
    created = market.model.bids[0]
    assert document == json.dumps(
        {
            "bid": {
                "created_at": created["created_at"],
                "instance_quantity": 1,
                "instance_type": "it_a",
                "limit_price": "$8.00",
                "name": "j",
                "project": PROJECT,
                "qid": "bid_0001",
                "region": "us-east-1",
                "status": "Open",
            }
        },
        indent=2,
    ) + "\n"
    assert market.requests("GET", "/v2/spot/bids/bid_0001") == []


def test_info_of_a_created_bid_shows_one_dollar_sign(cv, market):
    # The service keeps the price as cv sent it: "$8.00".
    _local_key(cv, LAPTOP_KEY)
    assert _create(cv, "8", "--name", "priced").status == 0
    out = cv("instance", "info", "priced")
    assert (out.status, out.stderr) == (0, "")
    assert "\nMax Price:      $8.00/hr\n" in out.stdout


def test_create_watch_waits_for_the_asked_number_of_instances(cv, market):
    _local_key(cv, LAPTOP_KEY)
    market.model.allocate_after = {"bid_0001": 1}
    market.model.instances = [_instance(f"i{n}", f"w-{n}", "bid_0001", f"10.0.0.{n}") for n in (1, 2)]
    out = _create(cv, "8", "--name", "w", "--num-instances", "2", "--watch")
    assert (out.status, out.stderr) == (0, "")
    assert "  Status: Open\n\nWaiting for instance(s) to start... (press Ctrl+C to cancel)\n" in out.stdout
    assert out.stdout.endswith("\n\nAll 2 instance(s) are now running!\nUse 'corv ssh w' to connect.\n")
    assert "Use 'corv instance info" not in out.stdout


def test_create_wait_fails_when_the_bid_is_terminated_and_leaves_it(cv, market):
    _local_key(cv, LAPTOP_KEY)
    gone = _bid("bid_0001", "t", "Terminated")
    market.script("GET", "/v2/spot/bids/bid_0001", Answer(body=gone))
    out = _create(cv, "8", "--name", "t", "--wait")
    assert (out.status, out.stderr) == (1, "Error: Bid terminated - unable to start instances\n")
    assert market.requests("DELETE") == []


# A wait that fails after its progress line leaves that line open: on a terminal the error starts
# a line of its own, and a pipe keeps what was written, as it was.
@pytest.mark.parametrize("one_terminal", [False, True], ids=["output piped", "one terminal"])
def test_a_wait_that_fails_after_its_progress_line(cv, market, one_terminal):
    _local_key(cv, LAPTOP_KEY)
    bid = "/v2/spot/bids/bid_0001"
    market.script("GET", bid, Answer(body=_bid("bid_0001", "t", "Open"), times=1))
    market.script("GET", bid, Answer(status=503, body={"detail": "down"}))
    args = ["instance", "create", "--instance-type", "8xa100", "--region", "us-east-1",
            "--max-price-per-hour", "8", "--name", "t", "--wait"]
    if one_terminal:
        status, _, screen = _on_terminal(cv, args, [], one_terminal=True)
        assert re.search(r"\] Open \| Instances: 0/1\r\nError: [^\r\n]+\r\n$", screen), screen
    else:
        out = cv(*args)
        status = out.status
        assert out.stdout.endswith("] Open | Instances: 0/1")
        assert re.fullmatch(r"Error: [^\n]+\n", out.stderr)
    assert status == 1


@pytest.mark.parametrize(
    "args, keys, error, printed",
    [
        ([], [], "No SSH keys found for project 'research'. Please add SSH keys before creating instances.", "Using project: research (proj_0001)\n"),
        (["--project", "nope"], None, "Project 'nope' not found", ""),
        (["--k8s", "nope"], None, "Cluster 'nope' not found", "Using SSH key: laptop (matched local key)\n"),
        (["eu-west-1"], None, "Instance type '8xa100' is not available in region 'eu-west-1'. Available: us-east-1", "Validating...\n"),
    ],
)
def test_create_failures_send_no_bid(cv, market, args, keys, error, printed):
    _local_key(cv, LAPTOP_KEY)
    if keys is not None:
        market.model.ssh_keys = keys
    region = {"region": args.pop()} if args and args[0].startswith("eu-") else {}
    out = _create(cv, "8", *args, **region)
    assert (out.status, out.stderr) == (1, f"Error: {error}\n")
    assert out.stdout.endswith(printed)
    assert market.requests("POST") == []


# The pickers and questions on a pseudo-terminal


def _on_terminal(cv, args, steps, one_terminal=False, until=None):
    """Runs cv on a pseudo-terminal (standard input and standard error, and standard output with
    `one_terminal`); for each (text, keys) step waits until the terminal shows `text`, then types
    `keys`; then calls `until` with the process, if given. Returns the status, standard output and
    everything drawn on the terminal."""
    t = CvTerminal(cv, *args, one_terminal=one_terminal)
    try:
        for text, keys in steps:
            t.read_until(text)
            t.send(keys)
        if until is not None:
            until(t.proc)
        status, stdout = t.finish()
        while select.select([t.master], [], [], 0.05)[0]:
            t.screen += os.read(t.master, 65536)
        return status, stdout, t.screen.decode("utf-8", "replace")
    finally:
        t.close()


DOWN = b"\x1b[B"


def test_delete_picker_offers_active_bids_newest_first(cv, service):
    service.model.bids = [
        _bid("bid_1", "older", "Allocated", "2025-01-01T00:00:00", region=None, instances=["i1"], instance_quantity=2),
        _bid("bid_2", "ended", "Terminated", "2025-01-09T00:00:00"),
        _bid("bid_3", "newer", "Open", "2025-01-02T00:00:00"),
    ]
    status, stdout, screen = _on_terminal(
        cv, ["instance", "delete"], [(b"older", DOWN + b"\r"), (b"Cancel bid 'older'?", b"y")]
    )
    assert status == 0
    assert "Select bid to delete" in screen
    assert screen.index("newer | it_a | us-east-1 | Open | 0/1") < screen.index("older | it_a | - | Allocated | 1/2")
    assert "ended" not in screen
    assert stdout.startswith("Fetching active bids...\n\nBid to delete:\n  Name:   older\n")
    assert stdout.endswith("Cancelling bid 'older'...\nBid 'older' cancelled successfully.\n")
    assert _cancelled(service) == ["bid_1"]


def test_delete_several_bids_of_one_name_and_declining(cv, service):
    service.model.bids = [
        _bid("bid_1", "dup", "Open", region=None),
        _bid("bid_2", "dup", "Allocated", project="proj_0002"),
    ]
    status, stdout, screen = _on_terminal(
        cv, ["instance", "delete", "dup"], [(b"proj_0002", DOWN + b"\r"), (b"Cancel bid 'dup'?", b"\r")]
    )
    assert status == 0
    assert "Select which bid to delete" in screen
    assert "dup (project: proj_0001, region: unknown, status: Open)" in screen
    assert "dup (project: proj_0002, region: us-east-1, status: Allocated)" in screen
    assert stdout.startswith("Looking for bid 'dup'...\nFound 2 bids with name 'dup':\n\nBid to delete:\n")
    assert "  QID:    bid_2\n" in stdout and stdout.endswith("\nCancelled.\n")
    assert _cancelled(service) == []


def test_delete_batch_question_declined(cv, deletable):
    status, stdout, screen = _on_terminal(cv, ["instance", "delete", "--name-pattern", "dev-*"], [(b"matching", b"n")])
    assert (status, stdout.splitlines()[-1]) == (0, "Cancelled.")
    assert "Cancel 2 bid(s) matching 'dev-*'?" in screen
    assert _cancelled(deletable) == []


# A question that fails leaves its line open: the entry's error starts a line of its own, with
# one line end also when standard output is the same terminal.
@pytest.mark.parametrize("one_terminal", [False, True], ids=["output piped", "one terminal"])
@pytest.mark.parametrize("keys", [b"\x1b", b"\x04"], ids=["escape", "end of input"])
def test_a_failed_question_leaves_the_error_a_line_of_its_own(cv, service, keys, one_terminal):
    service.model.bids = [_bid("bid_1", "x", "Open")]
    status, _, screen = _on_terminal(
        cv, ["instance", "delete", "x"], [(b"(y/N) ", keys)], one_terminal=one_terminal
    )
    assert status == 1
    assert screen.endswith("Cancel bid 'x'? (y/N) \x1b[?2004l\x1b[?25h\r\nError: Failed to get confirmation\r\n")
    assert _cancelled(service) == []


# Under `setsid -w` Ctrl-C at the question would signal the launcher, not cv, which went on to
# take a "y" typed for the shell as its answer. It ends cv as SIGINT does; nothing is cancelled.
def test_ctrl_c_at_the_question_on_a_terminal_that_is_not_the_controlling_one(cv, service):
    service.model.bids = [_bid("bid_1", "x", "Open")]
    t = CvTerminal(cv, "instance", "delete", "x", launcher=("setsid", "-w"))
    try:
        t.read_until(b"(y/N) ")
        t.send(b"\x03")
        t.send(b"y")
        status, stdout = t.finish()
        assert status == 130
        assert stdout.endswith("  Instances: 0/1\n\n")
        assert t.mode() == t.original
        assert _cancelled(service) == []
    finally:
        t.close()


# Pasted text is no answer: the `y` in a pasted name never confirms a cancellation.
def test_a_name_pasted_at_the_delete_question_cancels_nothing(cv, service):
    service.model.bids = [_bid("bid_1", "my-eval-sweep", "Open")]
    status, stdout, _ = _on_terminal(
        cv, ["instance", "delete", "my-eval-sweep"], [(b"(y/N) ", b"\x1b[200~my-eval-sweep\x1b[201~\r")]
    )
    assert (status, stdout.splitlines()[-1]) == (0, "Cancelled.")
    assert _cancelled(service) == []


def _ppid(pid: int) -> int:
    with open(f"/proc/{pid}/stat") as stat:
        return int(stat.read().rpartition(")")[2].split()[1])


# Under `setsid -w` Ctrl-C while cv still looks the bid up ends the launcher (the terminal's
# foreground), not cv, and the shell comes back. cv, re-parented, ends the run as interrupted
# when its question comes instead of asking it: what is typed for the shell stays the shell's.
def test_the_question_is_not_asked_once_the_launcher_has_gone(cv, service):
    service.model.bids = [_bid("bid_1", "x", "Open")]
    listed = service.answer(
        Request("GET", f"/v2/spot/bids?project={PROJECT}", [("authorization", f"Bearer {service.key}")], b"", 0)
    )
    release = threading.Event()
    service.script("GET", "/v2/spot/bids", dataclasses.replace(listed, hold=release, times=1))
    t = CvTerminal(cv, "instance", "delete", "x", launcher=(PYTHON, "-c", REAPING_SHELL, "setsid", "-w"))
    try:
        assert service.wait_for("GET", "/v2/spot/bids")
        launcher = _only_child(t.proc.pid)
        cv_pid = _only_child(launcher)
        t.send(b"\x03")  # the terminal's SIGINT, to the launcher's process group
        until(lambda: _ppid(cv_pid) == t.proc.pid, "cv was never re-parented")
        t.send(b"y\r")
        release.set()
        status, stdout = t.finish()
        assert status == 0  # the reaping shell's
        # The reaping shell reports its launcher's end while the bid's lines come: in any order.
        lines = stdout.splitlines()
        assert "launcher -2" in lines
        lines.remove("launcher -2")
        assert lines[:2] == [str(launcher), "Looking for bid 'x'..."]
        assert lines[-3:] == ["  Instances: 0/1", "", "exit 130"]
        assert b"(y/N)" not in t.screen
        assert t.mode() == t.original
        assert select.select([t.slave], [], [], 5)[0] and os.read(t.slave, 100) == b"y\n"
        assert _cancelled(service) == []
    finally:
        t.close()


# A finished question or picker leaves its line ended, the cursor shown after it: a signal then
# adds no blank line.
@pytest.mark.parametrize(
    "args, ready, keys, held, tail",
    [
        (["instance", "delete", "x"], b"(y/N) ", b"y", ("DELETE", "/v2/spot/bids/bid_1"),
         "Cancel bid 'x'?: yes\r\n\x1b[?2004l\x1b[?25h"),
        (["instance", "info"], b"0/1", b"\r", ("GET", "/v2/instances"),
         "Select bid to view: x | it_a | us-east-1 | Open | 0/1\r\n\x1b[?2004l\x1b[?25h"),
    ],
    ids=["question", "picker"],
)
def test_a_signal_after_a_finished_prompt_adds_no_line(cv, service, args, ready, keys, held, tail):
    service.model.bids = [_bid("bid_1", "x", "Open")]
    service.script(*held, Answer(delay_head=30, body={"data": []}))

    def signal_once_held(process):
        assert service.wait_for(*held)
        process.send_signal(signal.SIGTERM)

    status, _, screen = _on_terminal(cv, args, [(ready, keys)], until=signal_once_held)
    assert status == 143
    assert screen.endswith(tail)


def test_info_picker_offers_every_bid_in_list_order(cv, bid_with_nodes):
    bid_with_nodes.model.bids.append(_bid("bid_9", "fresh", "Allocated", "2025-01-05T00:00:00"))
    status, stdout, screen = _on_terminal(cv, ["instance", "info"], [(b"train |", DOWN + DOWN + b"\r")])
    assert status == 0
    assert "Select bid to view" in screen
    order = [screen.index(name) for name in ("fresh | it_a", "other | it_a", "train | it_a | - | Terminated | 3/4")]
    assert order == sorted(order)
    assert stdout.startswith("Fetching bids...\n\nBid: train\n")


def test_info_several_bids_of_one_name(cv, service):
    service.model.bids = [_bid("bid_1", "dup", "Open"), _bid("bid_2", "dup", "Paused")]
    status, stdout, screen = _on_terminal(cv, ["instance", "info", "dup", "--json"], [(b"Paused)", DOWN + b"\r")])
    assert status == 0
    assert "Select which bid" in screen
    head, _, document = stdout.partition("\n{")
    assert head == "Looking for bid 'dup'...\nFound 2 bids with name 'dup':"
    assert json.loads("{" + document)["bid"]["qid"] == "bid_2"


def test_create_key_picker_when_no_local_key_matches(cv, market):
    market.model.ssh_keys = [
        _key("sshkey_ci", "ci", CI_KEY, required=True),
        _key("sshkey_laptop", "laptop", LAPTOP_KEY),
        _key("sshkey_blank", "blank", ""),
    ]
    status, stdout, screen = _on_terminal(cv, ["instance", "create", "--instance-type", "8xa100", "--region", "us-east-1", "--max-price-per-hour", "8", "--name", "k"], [(b"blank (unknown)", DOWN + b" \r")])
    assert status == 0, stdout
    assert "Select SSH key(s) to authorize" in screen and "laptop (ssh-ed25519)" in screen
    assert stdout.startswith(
        "Using project: research (proj_0001)\n"
        "Including required SSH key(s): ci\n"
        "No local SSH key matched platform keys.\n"
        "Using SSH key(s): blank\n"
        "\nValidating...\n"
    )
    (post,) = market.requests("POST", "/v2/spot/bids")
    assert json.loads(post.body)["launch_specification"]["ssh_keys"] == ["sshkey_ci", "sshkey_blank"]


def test_create_key_picker_with_nothing_marked(cv, market):
    status, stdout, screen = _on_terminal(cv, ["instance", "create", "--instance-type", "8xa100", "--region", "us-east-1", "--max-price-per-hour", "8"], [(b"laptop (ssh-ed25519)", b"\r")])
    assert status == 1
    assert screen.endswith("Error: At least one SSH key must be selected\r\n")
    assert stdout == "Using project: research (proj_0001)\nIncluding required SSH key(s): ci\n"
    assert market.requests("POST") == []


# Transport safety


def test_an_unverified_https_service_gets_no_request(cv, service, tmp_path):
    import socket
    import ssl
    import threading

    key, cert = tmp_path / "key.pem", tmp_path / "cert.pem"
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
         "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost", "-keyout", str(key), "-out", str(cert)],
        check=True,
        capture_output=True,
    )
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    listener = socket.create_server(("127.0.0.1", 0))
    received = []

    def serve():
        while True:
            try:
                conn, _ = listener.accept()
            except OSError:
                return
            try:
                with context.wrap_socket(conn, server_side=True) as tls:
                    tls.settimeout(5)
                    received.append(tls.recv(65536))
            except (ssl.SSLError, OSError):
                pass

    threading.Thread(target=serve, daemon=True).start()
    try:
        for host in ("127.0.0.1", "localhost"):
            cv.env["CORVANE_API_URL"] = f"https://{host}:{listener.getsockname()[1]}"
            out = cv("instance", "list")
            assert (out.status, out.stdout) == (1, "Fetching bids...\n")
            assert out.stderr.startswith("Error: ") and out.stderr.count("\n") == 1
    finally:
        listener.close()
    assert [data for data in received if data] == []


def test_no_log_level_shows_the_api_key_or_a_proxy_password(cv, listed):
    import base64

    password = "pr0xy-s3cret"
    proxy = listed.url.replace("http://", f"http://agent:{password}@")
    cv.env.update(http_proxy=proxy, HTTPS_PROXY=proxy, no_proxy="", CORVANE_CLI_LOG="trace")
    out = cv("instance", "list")
    assert (out.status, out.stdout) == (0, LIST_TABLE)
    requests = listed.requests()
    assert requests and all(r.target.startswith("http://") for r in requests)  # through the proxy
    assert requests[0].header("proxy-authorization") == "Basic " + base64.b64encode(f"agent:{password}".encode()).decode()
    assert "TRACE" in out.stderr and "/v2/spot/bids" in out.stderr
    for secret in (listed.key, password, base64.b64encode(f"agent:{password}".encode()).decode()):
        assert secret not in out.stderr and secret not in out.stdout
