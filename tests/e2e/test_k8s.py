"""The k8s commands through the module against the double: list, info, ssh and
update-kubeconfig, with fakes for ssh and kubectl on PATH."""

from __future__ import annotations

import json
import os
import shutil
import signal
import stat
import subprocess
import time
from datetime import datetime, timedelta, timezone
from pathlib import Path

import pytest

from conftest import REPO

GREEN, YELLOW, RED, RESET = "\x1b[32m", "\x1b[33m", "\x1b[31m", "\x1b[0m"
# Until the child-process, prompt and local-key components land, stand-ins are linked.
STUBBED = (REPO / "cli/src/commands/kubernetes/temporary_stubs.cpp").exists()
needs_children = pytest.mark.skipif(STUBBED, reason="child processes not built yet")


def _ago(days: int = 0, hours: int = 0) -> str:
    moment = datetime.now(timezone.utc) - timedelta(days=days, hours=hours, seconds=30)
    return moment.strftime("%Y-%m-%dT%H:%M:%S+00:00")


def _cluster(qid, name, project="proj_0001", status="Available", created=None, **fields) -> dict:
    cluster = {
        "qid": qid,
        "project": project,
        "name": name,
        "region": "us-central1-a",
        "created_at": created or _ago(days=1),
        "kube_host": f"203.0.113.{int(qid[-2:])}",
        "ssh_keys": [],
        "instances": [],
        "join_command": None,
        "status": status,
        "deleted_at": None,
        "k8s_version": "1.31",
        "user_qid": "user_0001",
    }
    cluster.update(fields)
    return cluster


def _instance(qid, name, status="STATUS_RUNNING", project="proj_0001") -> dict:
    return {
        "qid": qid,
        "name": name,
        "project": project,
        "created_at": "2026-12-01T10:00:00+00:00",
        "created_by": "user_0001",
        "instance_type": "it_a100x8",
        "region": "us-central1-a",
        "bid": None,
        "reservation": None,
        "ssh_destination": f"10.0.0.{int(qid[-2:])}",
        "private_ip": f"10.0.0.{int(qid[-2:])}",
        "status": status,
    }


def _key(qid, name, project="proj_0001") -> dict:
    return {
        "qid": qid,
        "name": name,
        "project": project,
        "public_key": f"ssh-ed25519 AAAA{name} {name}",
        "created_at": "2026-11-01T10:00:00+00:00",
        "required": False,
    }


@pytest.fixture
def k8s(cv, double):
    """Two projects of one account; the configured one is `research`."""
    cv.use(double, "proj_0001")
    model = double.model
    model.projects = [
        {"qid": "proj_0001", "name": "research", "created_at": "2026-10-01T00:00:00+00:00"},
        {"qid": "proj_0002", "name": "serving", "created_at": "2026-10-02T00:00:00+00:00"},
    ]
    model.ssh_keys = [_key("sshkey_0001", "laptop"), _key("sshkey_0002", "ci")]
    cv.double = double
    cv.model = model
    return cv


def _paths(double, path: str) -> list:
    return [r.target for r in double.requests("GET", path)]


# k8s list


def test_list_counts_active_instances_across_projects(k8s):
    k8s.model.clusters = [
        _cluster("clust_0001", "alpha", status="Pending", created=_ago(days=2, hours=3),
                 instances=["inst_0001", "inst_0002", "inst_0001", "inst_0099"]),
        _cluster("clust_0002", "beta", project="proj_0002", created=_ago(days=1, hours=5),
                 instances=["inst_0003"]),
        _cluster("clust_0003", "gone", project="proj_0009", status="Terminated"),
        _cluster("clust_0004", "gamma", created=_ago(days=3, hours=1), instances=["inst_0004"]),
    ]
    k8s.model.instances = [
        _instance("inst_0001", "a-0", "STATUS_NEW"),
        _instance("inst_0002", "a-1", "STATUS_STOPPING"),
        _instance("inst_0003", "b-0", "STATUS_RUNNING", project="proj_0002"),
        _instance("inst_0004", "g-0", "STATUS_PAUSED"),
    ]
    out = k8s("k8s", "list")
    assert out.status == 0, out.stderr
    assert out.stdout == (
        "Fetching clusters...\n"
        "╭───────┬──────────┬───────────────┬───────────┬────────┬───────────╮\n"
        "│ Name  │ Project  │ Region        │ Status    │ Active │ Age       │\n"
        "├───────┼──────────┼───────────────┼───────────┼────────┼───────────┤\n"
        f"│ beta  │ serving  │ us-central1-a │ {GREEN}Available{RESET} │ 1      │ 1d 5h ago │\n"
        f"│ gamma │ research │ us-central1-a │ {GREEN}Available{RESET} │ 0      │ 3d 1h ago │\n"
        f"│ alpha │ research │ us-central1-a │ {YELLOW}Pending{RESET}   │ 2      │ 2d 3h ago │\n"
        "╰───────┴──────────┴───────────────┴───────────┴────────┴───────────╯\n"
        "\n"
        "Total: 3 cluster(s)\n"
    )
    # Instances only for the projects that have clusters, each once.
    assert sorted(_paths(k8s.double, "/v2/instances")) == [
        "/v2/instances?project=proj_0001",
        "/v2/instances?project=proj_0002",
    ]


def test_list_json_all_keeps_terminated_last(k8s):
    k8s.model.projects = k8s.model.projects[:1]
    k8s.model.clusters = [
        _cluster("clust_0003", "old", status="Terminated", created=_ago(days=1)),
        _cluster("clust_0001", "new", kube_host=None, ssh_keys=["sshkey_0001"],
                 created="2026-12-01T00:00:00+00:00"),
    ]
    out = k8s("k8s", "list", "--json", "--all")
    assert out.status == 0, out.stderr
    head, document = out.stdout.split("\n", 1)
    assert head == "Fetching clusters..."
    assert document.endswith("}\n") and document.startswith('{\n  "clusters": [\n    {\n')
    assert json.loads(document) == {
        "clusters": [
            {
                "active_instances": 0,
                "created_at": "2026-12-01T00:00:00+00:00",
                "kube_host": None,
                "name": "new",
                "project_name": "research",
                "project_qid": "proj_0001",
                "qid": "clust_0001",
                "region": "us-central1-a",
                "ssh_keys": ["sshkey_0001"],
                "status": "Available",
                "total_instances": 0,
            },
            {
                "active_instances": 0,
                "created_at": k8s.model.clusters[0]["created_at"],
                "kube_host": "203.0.113.3",
                "name": "old",
                "project_name": "research",
                "project_qid": "proj_0001",
                "qid": "clust_0003",
                "region": "us-central1-a",
                "ssh_keys": [],
                "status": "Terminated",
                "total_instances": 0,
            },
        ]
    }


@pytest.mark.parametrize(
    "args, expected",
    [
        ((), "No active clusters found. Use --all to show all clusters.\n"),
        (("--all",), "No clusters found.\n"),
        (("--json",), '{\n  "clusters": []\n}\n'),
    ],
)
def test_list_without_clusters(k8s, args, expected):
    out = k8s("k8s", "list", *args)
    assert (out.status, out.stdout) == (0, "Fetching clusters...\n" + expected), out.stderr
    assert _paths(k8s.double, "/v2/instances") == []


def test_list_terminated_only_still_fetches_instances(k8s):
    k8s.model.clusters = [_cluster("clust_0001", "old", status="Terminated")]
    out = k8s("k8s", "list")
    assert out.stdout.endswith("No active clusters found. Use --all to show all clusters.\n")
    assert _paths(k8s.double, "/v2/instances") == ["/v2/instances?project=proj_0001"]


def test_list_stops_at_a_failing_request(k8s):
    from conftest import Answer

    k8s.double.script("GET", "/v2/kubernetes/clusters", Answer(500, {"detail": "boom"}))
    out = k8s("k8s", "list")
    assert (out.status, out.stdout) == (1, "Fetching clusters...\n")
    assert out.stderr.startswith("Error: ResponseError")
    assert "500" in out.stderr


# k8s info


def test_info_text(k8s):
    k8s.model.clusters = [
        _cluster("clust_0001", "alpha", created=_ago(days=4, hours=2),
                 ssh_keys=["sshkey_0002", "sshkey_0404"],
                 instances=["inst_0003", "inst_0001", "inst_0002", "inst_0003"],
                 join_command="kubeadm join 10.0.0.1:6443 --token t",
                 deleted_at="2026-12-10T00:00:00+00:00"),
    ]
    k8s.model.instances = [
        _instance("inst_0001", "alpha-0", "STATUS_RUNNING"),
        _instance("inst_0007", "other", "STATUS_RUNNING"),
        _instance("inst_0003", "alpha-1", "STATUS_TERMINATED"),
    ]
    out = k8s("k8s", "info", "alpha")
    assert out.status == 0, out.stderr
    created = k8s.model.clusters[0]["created_at"]
    assert out.stdout == (
        "\n"
        "Cluster: alpha\n"
        + "=" * 50 + "\n"
        "QID:              clust_0001\n"
        "Project:          proj_0001\n"
        f"Status:           {GREEN}Available{RESET}\n"
        "Region:           us-central1-a\n"
        "Kube Host:        203.0.113.1\n"
        "Active Instances: 1/4\n"
        f"Created:          {created} (4d 2h ago)\n"
        "SSH Keys:         ci, unknown\n"
        "Deleted At:       2026-12-10T00:00:00+00:00\n"
        "\n"
        "Instances:\n"
        "╭───┬─────────┬──────────────────┬─────────────────┬────────────╮\n"
        "│ # │ Name    │ Status           │ SSH             │ Private IP │\n"
        "├───┼─────────┼──────────────────┼─────────────────┼────────────┤\n"
        "│ 0 │ alpha-0 │ StatusRunning    │ ubuntu@10.0.0.1 │ 10.0.0.1   │\n"
        "│ 1 │ alpha-1 │ StatusTerminated │ ubuntu@10.0.0.3 │ 10.0.0.3   │\n"
        "╰───┴─────────┴──────────────────┴─────────────────┴────────────╯\n"
        "\n"
        "Join Command:\n"
        "  kubeadm join 10.0.0.1:6443 --token t\n"
        "\n"
    )


def test_info_json_of_a_cluster_in_another_project(k8s):
    k8s.model.clusters = [
        _cluster("clust_0002", "remote", project="proj_0002", ssh_keys=["sshkey_0009"],
                 instances=["inst_0005"], join_command="", created="2026-12-01T00:00:00+00:00"),
    ]
    k8s.model.instances = [_instance("inst_0005", "r-0", project="proj_0002")]
    out = k8s("k8s", "info", "--json", "clust_0002")
    assert out.status == 0, out.stderr
    assert json.loads(out.stdout) == {
        "cluster": {
            "active_instances": 0,
            "created_at": "2026-12-01T00:00:00+00:00",
            "deleted_at": None,
            "join_command": "",
            "kube_host": "203.0.113.2",
            "name": "remote",
            "project": "proj_0002",
            "qid": "clust_0002",
            "region": "us-central1-a",
            "ssh_keys": [{"name": "unknown", "qid": "sshkey_0009"}],
            "status": "Available",
            "total_instances": 1,
        },
        "instances": [],
    }
    # Keys and instances come from the configured project.
    assert _paths(k8s.double, "/v2/ssh-keys") == ["/v2/ssh-keys?project=proj_0001"]
    out = k8s("k8s", "info", "clust_0002")
    assert "\nInstances:" not in out.stdout and "Join Command:" not in out.stdout
    assert "Kube Host:        203.0.113.2\nActive Instances: 0/1\n" in out.stdout


@pytest.mark.parametrize(
    "clusters, stdout, error",
    [
        ([], "Fetching clusters...\n", "No clusters found"),
        # One cluster still opens the picker, which needs a terminal.
        ([_cluster("clust_0001", "a", status="Terminated")], "Fetching clusters...\n",
         "Failed to get user selection"),
    ],
)
def test_info_without_argument(k8s, clusters, stdout, error):
    k8s.model.clusters = clusters
    out = k8s("k8s", "info")
    assert (out.status, out.stdout, out.stderr) == (1, stdout, f"Error: {error}\n")


# k8s ssh


def _ssh_home(home: Path, files: tuple) -> None:
    ssh = home / ".ssh"
    ssh.mkdir(exist_ok=True)
    for name in files:
        (ssh / name).write_text("key\n")


@pytest.mark.parametrize(
    "files, args, expected",
    [
        # A cluster without keys never gets -i, whatever files exist.
        (("id_rsa",), ("bare",), "ssh ubuntu@203.0.113.1\n"),
        (("laptop", "laptop.pem", "id_rsa"), ("keyed",), "ssh -i {ssh}/laptop ubuntu@203.0.113.2\n"),
        (("laptop.pem", "id_rsa"), ("keyed",), "ssh -i {ssh}/laptop.pem ubuntu@203.0.113.2\n"),
        (("id_ecdsa", "id_rsa"), ("keyed",), "ssh -i {ssh}/id_rsa ubuntu@203.0.113.2\n"),
        ((), ("keyed",), "ssh ubuntu@203.0.113.2\n"),
        ((), ("keyed", "--identity", "~/nope", "ls", "-la /"),
         "ssh -i ~/nope ubuntu@203.0.113.2 ls -la /\n"),
    ],
)
def test_ssh_show_chooses_the_identity(k8s, files, args, expected):
    k8s.model.clusters = [
        _cluster("clust_0001", "bare"),
        _cluster("clust_0002", "keyed", project="proj_0002", ssh_keys=["sshkey_0002", "sshkey_0001"]),
    ]
    k8s.model.ssh_keys = [_key("sshkey_0001", "laptop", "proj_0002"), _key("sshkey_0002", "ci", "proj_0001")]
    _ssh_home(k8s.home, files)
    out = k8s("k8s", "ssh", "--show", *args)
    assert (out.status, out.stdout) == (0, expected.format(ssh=k8s.home / ".ssh")), out.stderr
    # Keys come from the cluster's own project.
    keys = _paths(k8s.double, "/v2/ssh-keys")
    assert keys == ([] if args[0] == "bare" or "--identity" in args else ["/v2/ssh-keys?project=proj_0002"])


def test_ssh_by_qid_asks_for_that_cluster_alone(k8s):
    k8s.model.clusters = [_cluster("clust_0001", "c", status="Terminated")]
    out = k8s("k8s", "ssh", "--show", "clust_0001")
    assert (out.status, out.stdout) == (0, "ssh ubuntu@203.0.113.1\n")
    assert [r.path for r in k8s.double.log] == ["/v2/kubernetes/clusters/clust_0001"]


@pytest.mark.parametrize(
    "clusters, args, stdout, error",
    [
        ([], ("nope",), "", "Cluster 'nope' not found"),
        # Five bytes are a name, not a QID.
        ([_cluster("clust_0001", "clust")], ("clust",), "", None),
        ([_cluster("clust_0001", "c", kube_host="")], ("c",), "",
         "Cluster 'c' does not have a kube_host yet. It may still be provisioning."),
        ([_cluster("clust_0001", "c", kube_host=None)], ("c",), "",
         "Cluster 'c' does not have a kube_host yet. It may still be provisioning."),
        ([_cluster("clust_0001", "c", status="Terminated")], (), "Fetching clusters...\n",
         "No active clusters found"),
        ([_cluster("clust_0001", "c")], (), "Fetching clusters...\n", "Failed to get user selection"),
        ([_cluster("clust_0001", "c"), _cluster("clust_0002", "c", project="proj_0002")], ("c",),
         "Found 2 clusters with name 'c':\n", "Failed to get user selection"),
    ],
)
def test_ssh_cluster_choice(k8s, clusters, args, stdout, error):
    k8s.model.clusters = clusters
    out = k8s("k8s", "ssh", "--show", *args)
    if error is None:
        assert (out.status, out.stdout) == (0, "ssh ubuntu@203.0.113.1\n"), out.stderr
        assert _paths(k8s.double, "/v2/projects") == ["/v2/projects"]
        return
    assert (out.status, out.stdout, out.stderr) == (1, stdout, f"Error: {error}\n")


def test_ssh_without_projects(k8s):
    k8s.model.projects = []
    out = k8s("k8s", "ssh")
    assert (out.status, out.stderr) == (1, "Error: No projects found\n")


@needs_children
@pytest.mark.parametrize(
    "words, line",
    [
        ((), "Connecting to cluster 'c' at 203.0.113.1...\n"),
        (("echo", "a  b"), "Running command on cluster 'c': echo a  b\n"),
    ],
)
def test_ssh_replaces_the_process(k8s, words, line):
    k8s.model.clusters = [_cluster("clust_0001", "c")]
    k8s.fake("ssh", 'echo "ssh ran"; exit 7')
    out = k8s("k8s", "ssh", "c", *words)
    assert (out.status, out.stdout) == (7, line + "ssh ran\n"), out.stderr
    assert k8s.calls("ssh") == [["ubuntu@203.0.113.1", *words]]
