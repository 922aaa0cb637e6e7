"""The k8s commands through the module against the double: list, info, ssh and
update-kubeconfig, with fakes for ssh and kubectl on PATH."""

from __future__ import annotations

import base64
import json
import os
import re
import resource
import shlex
import shutil
import signal
import stat
import subprocess
import time
from datetime import datetime, timedelta, timezone
from pathlib import Path

import pytest

from conftest import PYTHON, Answer, mount_namespace

GREEN, YELLOW, RED, RESET = "\x1b[32m", "\x1b[33m", "\x1b[31m", "\x1b[0m"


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


@pytest.mark.parametrize("name", ["../work/deploy/id_deploy", "..", ".", "", "a/../../work/deploy/id_deploy"])
def test_ssh_never_makes_a_path_of_an_unsafe_key_name(k8s, name):
    # Every such name leads to something that exists: a private key outside ~/.ssh, or a directory.
    k8s.model.clusters = [_cluster("clust_0001", "c", ssh_keys=["sshkey_0001"])]
    k8s.model.ssh_keys = [_key("sshkey_0001", name)]
    _ssh_home(k8s.home, ())
    (k8s.home / ".ssh" / "a").mkdir()
    deploy = k8s.home / "work" / "deploy"
    deploy.mkdir(parents=True)
    (deploy / "id_deploy").write_text("private\n")
    (deploy / "id_deploy.pem").write_text("private\n")
    out = k8s("k8s", "ssh", "--show", "c")
    assert (out.status, out.stdout) == (0, "ssh ubuntu@203.0.113.1\n"), out.stderr


def test_ssh_without_the_ssh_program(k8s):
    k8s.model.clusters = [_cluster("clust_0001", "c")]
    k8s.env["PATH"] = str(k8s.bin_dir)
    out = k8s("k8s", "ssh", "c")
    assert (out.status, out.stderr) == (1, "Error: Failed to execute ssh: No such file or directory (os error 2)\n")
    assert out.stdout == "Connecting to cluster 'c' at 203.0.113.1...\n"


# k8s update-kubeconfig

FETCHED = """\
apiVersion: v1
kind: Config
clusters:
- cluster:
    certificate-authority-data: Q0E=
    server: https://10.1.0.1:6443
  name: kubernetes
contexts:
- context:
    cluster: kubernetes
    user: kubernetes-admin
  name: kubernetes-admin@kubernetes
current-context: kubernetes-admin@kubernetes
preferences: {}
users:
- name: kubernetes-admin
  user:
    client-certificate-data: Q0VSVA==
    client-key-data: S0VZ
"""

# FETCHED as this program writes it for cluster "c" at 203.0.113.1.
LOCALIZED = """\
apiVersion: v1
kind: Config
clusters:
- name: corvane:c
  cluster:
    server: https://203.0.113.1:6443
    certificate-authority-data: Q0E=
contexts:
- name: corvane:c
  context:
    cluster: corvane:c
    user: corvane:c
users:
- name: corvane:c
  user:
    client-certificate-data: Q0VSVA==
    client-key-data: S0VZ
current-context: corvane:c
preferences: {}
"""

OTHER = """\
apiVersion: v1
kind: Config
clusters:
- name: other
  cluster:
    server: https://other.example:443
contexts:
- name: other
  context:
    cluster: other
    user: other
users:
- name: other
  user:
    token: secret
current-context: other
"""

# The fake kubectl: `config view` answers with the first file of KUBECONFIG (this program's
# temporary file) and keeps a copy, its mode and its folder's; `version` fails when version.fail
# exists.
FAKE_KUBECTL = """\
printf '%s\\n' "${{KUBECONFIG-<unset>}}" >> "{home}/kubectl.env"
if [ "$1" = config ]; then
  first="${{KUBECONFIG%%:*}}"
  /usr/bin/stat -c %a "$first" > "{home}/kubectl.mode"
  /usr/bin/stat -c %a "${{first%/*}}" > "{home}/kubectl.folder-mode"
  /bin/cp "$first" "{home}/kubectl.input"
  /bin/cat "$first"
  exit 0
fi
if [ -f "{home}/version.fail" ]; then echo "connection refused" >&2; exit 1; fi
"""


@pytest.fixture
def kube(k8s):
    k8s.model.clusters = [_cluster("clust_0001", "c")]
    (k8s.home / "fetched.yaml").write_text(FETCHED)
    k8s.fake("ssh", f'/bin/cat "{k8s.home}/fetched.yaml"')
    k8s.fake("kubectl", FAKE_KUBECTL.format(home=k8s.home))
    k8s.tmp = Path(k8s.env["TMPDIR"])
    return k8s


def _mode(path: Path) -> int:
    return stat.S_IMODE(path.stat().st_mode)


def _backups(directory: Path) -> list:
    return sorted(p.name for p in directory.iterdir() if ".backup." in p.name)


def _temporaries(kube) -> list:
    return [p.name for p in kube.tmp.iterdir() if p.name.startswith("corv-kubeconfig-")]


SSH_FETCH = ["-o", "StrictHostKeyChecking=accept-new", "-o", "ConnectTimeout=10",
             "ubuntu@203.0.113.1", "cat", "~/.kube/config"]
CLOSING = "\nTo use this context:\n  kubectl config use-context corvane:c\n"


def test_update_creates_a_private_kubeconfig(kube):
    out = kube("k8s", "update-kubeconfig", "c")
    config = kube.home / ".kube" / "config"
    assert (out.status, out.stderr) == (0, "")
    assert out.stdout == (
        "Fetching kubeconfig from cluster 'c' (203.0.113.1)...\n"
        f"Updated kubeconfig at {config}\n"
        "Validating kubeconfig...\n"
        "Kubeconfig validated successfully.\n" + CLOSING
    )
    assert config.read_text() == LOCALIZED
    assert _mode(config) == 0o600
    assert kube.calls("ssh") == [SSH_FETCH]
    assert kube.calls("kubectl") == [
        ["config", "view", "--flatten"],
        ["version", "--context", "corvane:c", "--request-timeout=5s"],
    ]
    merge_env, validate_env = (kube.home / "kubectl.env").read_text().splitlines()
    folder = Path(merge_env).parent
    assert merge_env == f"{kube.tmp}/{folder.name}/entries.yaml"
    assert re.fullmatch("corv-kubeconfig-[0-9a-f]{16}", folder.name)
    assert validate_env == "<unset>"
    # The merge input: exclusive, in a private folder, removed afterwards.
    assert (kube.home / "kubectl.mode").read_text() == "600\n"
    assert (kube.home / "kubectl.folder-mode").read_text() == "700\n"
    assert (kube.home / "kubectl.input").read_text() == LOCALIZED
    assert _temporaries(kube) == []
    assert kube.double.requests("GET", "/v2/ssh-keys") == []


def test_update_with_the_same_entries_backs_up_and_rewrites(kube):
    directory = kube.home / "conf"
    directory.mkdir()
    config = directory / "kube.yaml"
    old = LOCALIZED.replace("kind: Config", "kind: Config\nzeta: 1")
    config.write_text(old)
    config.chmod(0o640)
    kube.env["KUBECONFIG"] = f"{config}:{kube.home}/second"
    out = kube("k8s", "update-kubeconfig", "c", "--skip-validation")
    assert out.status == 0, out.stderr
    [backup] = _backups(directory)
    assert backup.startswith("kube.yaml.backup.")
    assert datetime.strptime(backup.rsplit(".", 1)[1], "%Y%m%d_%H%M%S")
    assert out.stdout == (
        "Fetching kubeconfig from cluster 'c' (203.0.113.1)...\n"
        f"Created backup: {directory / backup}\n"
        f"Updated kubeconfig at {config}\n" + CLOSING
    )
    assert (directory / backup).read_text() == old and _mode(directory / backup) == 0o640
    assert config.read_text() == LOCALIZED and _mode(config) == 0o640
    [merge_env] = (kube.home / "kubectl.env").read_text().splitlines()
    assert merge_env.endswith(f".yaml:{config}")
    assert not (kube.home / "second").exists()
    assert kube.calls("kubectl") == [["config", "view", "--flatten"]]


def test_update_writes_through_a_symlink(kube):
    real = kube.home / "real"
    real.mkdir()
    # The fake kubectl answers with the new entries alone: the old file holds no other context.
    (real / "config").write_text(LOCALIZED.replace("kind: Config", "kind: Config\nzeta: 1"))
    (real / "config").chmod(0o604)
    link = kube.home / ".kube" / "config"
    link.parent.mkdir()
    link.symlink_to(real / "config")
    out = kube("k8s", "update-kubeconfig", "c", "--skip-validation", "--no-backup")
    assert out.status == 0, out.stderr
    assert link.is_symlink() and os.readlink(link) == str(real / "config")
    assert (real / "config").read_text() == LOCALIZED and _mode(real / "config") == 0o604
    assert _backups(link.parent) == [] and _backups(real) == []
    assert "Created backup" not in out.stdout


CHANGED = LOCALIZED.replace("client-key-data: S0VZ", "client-key-data: T0xE")
SUMMARY = (
    "Fetching kubeconfig from cluster 'c' (203.0.113.1)...\n"
    "\n"
    "Existing kubeconfig entries for 'corvane:c' will be replaced:\n"
    "  Old cluster server: https://203.0.113.1:6443\n"
    "  New cluster server: https://203.0.113.1:6443\n"
    "  Context entries will be updated\n"
    "  User credentials will be updated\n"
)


def test_update_replacing_entries_asks_first(kube):
    config = kube.home / ".kube" / "config"
    config.parent.mkdir()
    config.write_text(CHANGED)
    out = kube("k8s", "update-kubeconfig", "c")
    assert (out.status, out.stdout, out.stderr) == (1, SUMMARY, "Error: Failed to get user confirmation\n")
    assert config.read_text() == CHANGED and _backups(config.parent) == []
    assert kube.calls("kubectl") == []

    out = kube("k8s", "update-kubeconfig", "c", "--yes", "--skip-validation")
    assert out.status == 0, out.stderr
    assert out.stdout.startswith(SUMMARY + "Created backup: ")
    assert config.read_text() == LOCALIZED


@pytest.mark.parametrize("keys, written", [(b"n", False), (b"\r", True)])
def test_update_question_on_a_terminal(kube, keys, written):
    import fcntl
    import select
    import termios

    config = kube.home / ".kube" / "config"
    config.parent.mkdir()
    config.write_text(CHANGED)
    master, slave = os.openpty()
    proc = subprocess.Popen(
        [PYTHON, "-m", "corvane", "k8s", "update-kubeconfig", "c", "--skip-validation"],
        env=kube.env, cwd=kube.home, stdin=slave, stdout=subprocess.PIPE, stderr=slave,
        start_new_session=True, preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
    screen = b""
    deadline = time.monotonic() + 20
    while b"Do you want to continue?" not in screen and time.monotonic() < deadline:
        if select.select([master], [], [], 0.5)[0]:
            screen += os.read(master, 65536)
    os.write(master, keys)
    stdout, _ = proc.communicate(timeout=20)
    os.close(master)
    os.close(slave)
    assert proc.returncode == 0
    if written:
        assert config.read_text() == LOCALIZED
        assert stdout.decode().endswith(CLOSING)
    else:
        assert stdout.decode() == SUMMARY + "Aborted.\n"
        assert config.read_text() == CHANGED and _backups(config.parent) == []


def test_update_warns_when_validation_fails(kube):
    (kube.home / "version.fail").touch()
    out = kube("k8s", "update-kubeconfig", "c")
    assert out.status == 0
    assert out.stderr == (
        "Warning: Kubeconfig validation failed: kubectl validation failed: connection refused\n\n"
        "The kubeconfig was saved, but you may need to check your cluster connectivity.\n"
    )
    assert out.stdout.endswith("Validating kubeconfig...\n" + CLOSING)


@pytest.mark.parametrize(
    "ssh_body, local, kubectl_body, error",
    [
        ("echo 'Permission denied (publickey).' >&2; exit 255", None, None,
         "Failed to fetch kubeconfig via SSH: Permission denied (publickey).\n"),
        ("echo '- a list'", None, None, "Failed to parse remote kubeconfig as YAML"),
        ("echo 'a: 1'; echo '---'; echo 'b: 2'", None, None, "Failed to parse remote kubeconfig as YAML"),
        (None, b"clusters: [{name: x}]\n", None, "Failed to parse local kubeconfig"),
        (None, b"kind: \xff\n", None, "Failed to read local kubeconfig"),
        (None, None, "echo boom >&2; exit 3", "kubectl config view failed: boom\n"),
        (None, None, "echo '[1'", "Failed to parse merged kubeconfig from kubectl"),
    ],
)
def test_update_failures_leave_the_kubeconfig(kube, ssh_body, local, kubectl_body, error):
    if ssh_body is not None:
        kube.fake("ssh", ssh_body)
    if kubectl_body is not None:
        kube.fake("kubectl", kubectl_body)
    config = kube.home / ".kube" / "config"
    config.parent.mkdir()
    config.write_bytes(local if local is not None else OTHER.encode())
    out = kube("k8s", "update-kubeconfig", "c", "--yes")
    assert (out.status, out.stderr) == (1, f"Error: {error}\n")
    assert config.read_bytes() == (local if local is not None else OTHER.encode())
    assert _temporaries(kube) == []
    if kubectl_body is None:
        assert _backups(config.parent) == []


def test_update_without_kubectl(kube):
    (kube.bin_dir / "kubectl").unlink()
    kube.env["PATH"] = f"{kube.bin_dir}:/nonexistent"
    config = kube.home / ".kube" / "config"
    config.parent.mkdir()
    config.write_text(OTHER)
    out = kube("k8s", "update-kubeconfig", "c")
    assert (out.status, out.stderr) == (1, "Error: Failed to execute kubectl. Is kubectl installed?\n")
    assert config.read_text() == OTHER
    [backup] = _backups(config.parent)
    assert (config.parent / backup).read_text() == OTHER
    assert _temporaries(kube) == []


@pytest.mark.parametrize(
    "clusters, args, stdout, error",
    [
        ([_cluster("clust_0001", "c", kube_host=None)], ("c",), "",
         "Cluster 'c' does not have a kube_host yet. It may still be provisioning."),
        ([], (), "Fetching clusters...\n", "No clusters found"),
        ([_cluster("clust_0001", "c", status="Terminated")], (), "Fetching clusters...\n",
         "No active clusters found"),
        ([_cluster("clust_0001", "c")], (), "Fetching clusters...\n", "Failed to get user selection"),
    ],
)
def test_update_cluster_choice_failures(kube, clusters, args, stdout, error):
    kube.model.clusters = clusters
    out = kube("k8s", "update-kubeconfig", *args)
    assert (out.status, out.stdout, out.stderr) == (1, stdout, f"Error: {error}\n")
    assert kube.calls("ssh") == [] and not (kube.home / ".kube").exists()


def test_update_identity(kube):
    kube.model.clusters = [_cluster("clust_0001", "c", ssh_keys=["sshkey_0002"])]
    ssh = kube.home / ".ssh"
    ssh.mkdir()
    (ssh / "id_rsa").write_text("private\n")
    (ssh / "id_rsa.pub").write_text(kube.model.ssh_keys[1]["public_key"] + "\n")
    out = kube("k8s", "update-kubeconfig", "c", "--skip-validation")
    assert out.status == 0, out.stderr
    out = kube("k8s", "update-kubeconfig", "c", "--skip-validation", "--identity", "~/k")
    assert out.status == 0, out.stderr
    assert kube.calls("ssh") == [["-i", str(ssh / "id_rsa"), *SSH_FETCH], ["-i", "~/k", *SSH_FETCH]]
    assert len(kube.double.requests("GET", "/v2/ssh-keys")) == 1


def test_kill_during_the_save_leaves_a_whole_kubeconfig(kube):
    # A large answer from kubectl makes the save take long enough to be interrupted.
    big = LOCALIZED.replace("client-key-data: S0VZ", "client-key-data: " + "K" * (24 << 20))
    (kube.home / "merged.yaml").write_text(big)
    kube.fake("kubectl", f'/bin/cat "{kube.home}/merged.yaml"; touch "{kube.home}/merged.done"')
    config = kube.home / ".kube" / "config"
    config.parent.mkdir()
    config.write_text(OTHER)
    for delay in (0.0, 0.05, 0.1, 0.2, 0.3, 0.5, 0.8):
        (kube.home / "merged.done").unlink(missing_ok=True)
        proc = kube.start("k8s", "update-kubeconfig", "c", "--yes", "--no-backup",
                          "--skip-validation")
        deadline = time.monotonic() + 30
        while not (kube.home / "merged.done").exists() and proc.poll() is None:
            assert time.monotonic() < deadline
            time.sleep(0.005)
        time.sleep(delay)
        proc.send_signal(signal.SIGKILL)
        proc.communicate()
        text = config.read_text()
        assert text == OTHER or text == big, len(text)
        config.write_text(OTHER)


REAL_KUBECTL = shutil.which("kubectl", path=os.environ.get("PATH", ""))


@pytest.mark.skipif(REAL_KUBECTL is None, reason="kubectl is not installed")
def test_update_merges_with_the_real_kubectl(kube):
    (kube.bin_dir / "kubectl").unlink()
    config = kube.home / ".kube" / "config"
    config.parent.mkdir()
    config.write_text(OTHER)
    config.chmod(0o600)
    out = kube("k8s", "update-kubeconfig", "c")
    assert out.status == 0, out.stderr
    assert out.stderr.startswith("Warning: Kubeconfig validation failed: kubectl validation failed: ")
    env = dict(kube.env, KUBECONFIG=str(config))
    contexts = subprocess.run([REAL_KUBECTL, "config", "get-contexts", "-o", "name"], env=env,
                              capture_output=True, text=True, check=True).stdout.split()
    assert sorted(contexts) == ["corvane:c", "other"]
    view = subprocess.run([REAL_KUBECTL, "config", "view", "--raw", "-o", "json"], env=env,
                          capture_output=True, text=True, check=True).stdout
    document = json.loads(view)
    assert document["current-context"] == "corvane:c"
    servers = {c["name"]: c["cluster"]["server"] for c in document["clusters"]}
    assert servers == {"corvane:c": "https://203.0.113.1:6443", "other": "https://other.example:443"}
    users = {u["name"]: u["user"] for u in document["users"]}
    assert users["other"] == {"token": "secret"}
    assert users["corvane:c"]["client-key-data"] == "S0VZ"


@pytest.mark.parametrize(
    "args",
    [("update-kubeconfig", "c"), ("ssh", "--show", "c")],
)
def test_without_home(kube, args):
    kube.model.clusters = [_cluster("clust_0001", "c", ssh_keys=["sshkey_0001"])]
    del kube.env["HOME"]
    out = kube("k8s", *args)
    assert (out.status, out.stderr) == (1, "Error: HOME environment variable not set\n")
    assert kube.calls("ssh") == []


@pytest.mark.parametrize("home", ["home", "with:colon"])
def test_interrupt_during_the_merge_removes_the_temporary_files(kube, home):
    # With a ':' in the kubeconfig's path the private folder holds a link too.
    kube.fake("kubectl", f'touch "{kube.home}/merging"; exec /bin/sleep 30')
    kube.env["HOME"] = str(kube.home.parent / home)
    config = Path(kube.env["HOME"]) / ".kube" / "config"
    config.parent.mkdir(parents=True)
    config.write_text(OTHER)
    proc = kube.start("k8s", "update-kubeconfig", "c", "--yes", start_new_session=True)
    try:
        deadline = time.monotonic() + 30
        while not (kube.home / "merging").exists():
            assert time.monotonic() < deadline and proc.poll() is None
            time.sleep(0.01)
        [folder] = _temporaries(kube)
        inside = sorted(p.name for p in (kube.tmp / folder).iterdir())
        assert inside == ["entries.yaml"] + (["kubeconfig-folder"] if ":" in home else [])
        assert (config.parent / "config.lock").exists()
        proc.send_signal(signal.SIGINT)
        proc.communicate(timeout=20)
        assert proc.returncode == 130
        assert _temporaries(kube) == []
        assert not (config.parent / "config.lock").exists()
        assert config.read_text() == OTHER
    finally:
        try:
            os.killpg(proc.pid, signal.SIGKILL)  # the fake kubectl, still asleep
        except ProcessLookupError:
            pass
        proc.wait()


# Kubeconfig safety: entries, locking, backups, paths, modes and sizes.

needs_kubectl = pytest.mark.skipif(REAL_KUBECTL is None, reason="kubectl is not installed")


def _real_kubectl(kube) -> None:
    """Puts the real kubectl on PATH, behind a wrapper that records KUBECONFIG."""
    wrapper = kube.bin_dir / "kubectl"
    wrapper.write_text(
        "#!/bin/sh\n"
        f'printf "%s\\n" "${{KUBECONFIG-<unset>}}" >> "{kube.home}/kubectl.env"\n'
        f'exec "{REAL_KUBECTL}" "$@"\n'
    )
    wrapper.chmod(0o755)


def _kubectl_view(config: Path) -> dict:
    view = subprocess.run(
        [REAL_KUBECTL, "config", "view", "--raw", "-o", "json", f"--kubeconfig={config}"],
        capture_output=True, text=True, check=True).stdout
    return json.loads(view)


def _names(document: dict, kind: str) -> list:
    return sorted(entry["name"] for entry in document.get(kind) or [])


# A cluster whose kubeconfig holds two of each kind; the current context is the second.
FETCHED_TWO = """\
apiVersion: v1
kind: Config
clusters:
- cluster: {server: 'https://10.1.0.1:6443'}
  name: first
- cluster: {server: 'https://10.1.0.2:7443'}
  name: second
contexts:
- context: {cluster: first, user: viewer}
  name: view
- context: {cluster: second, user: admin}
  name: admin
current-context: admin
users:
- name: viewer
  user: {token: viewer-secret-token}
- name: admin
  user: {client-key-data: YWRtaW4tc2VjcmV0LWtleQ==}
"""


@needs_kubectl
def test_update_keeps_one_entry_of_each_kind(kube):
    _real_kubectl(kube)
    (kube.home / "fetched.yaml").write_text(FETCHED_TWO)
    config = kube.home / ".kube" / "config"
    config.parent.mkdir()
    config.write_text(OTHER)
    out = kube("k8s", "update-kubeconfig", "c", "--skip-validation")
    assert (out.status, out.stderr) == (0, "")
    assert "secret" not in out.stdout
    document = _kubectl_view(config)
    assert _names(document, "contexts") == _names(document, "clusters") == ["corvane:c", "other"]
    users = {u["name"]: u["user"] for u in document["users"]}
    assert users == {"corvane:c": {"client-key-data": "YWRtaW4tc2VjcmV0LWtleQ=="},
                     "other": {"token": "secret"}}
    servers = {c["name"]: c["cluster"]["server"] for c in document["clusters"]}
    assert servers["corvane:c"] == "https://203.0.113.1:7443"


DUPLICATE_USERS = OTHER.replace(
    "users:\n- name: other\n  user:\n    token: secret\n",
    "users:\n- name: other\n  user:\n    token: first-hidden-token\n"
    "- name: other\n  user:\n    token: second-hidden-token\n",
)


@needs_kubectl
def test_kubectl_refusal_shows_no_entries(kube):
    _real_kubectl(kube)
    config = kube.home / ".kube" / "config"
    config.parent.mkdir()
    config.write_text(DUPLICATE_USERS)
    kube.env["CORVANE_CLI_LOG"] = "trace"
    out = kube("k8s", "update-kubeconfig", "c", "--yes", "--no-backup")
    assert out.status == 1
    assert "hidden-token" not in out.stdout + out.stderr
    [error] = [line for line in out.stderr.splitlines() if line.startswith("Error: ")]
    assert error.startswith(f'Error: kubectl config view failed: error: error loading config file "{config}": ')
    assert 'duplicate name "other"' in error
    assert config.read_text() == DUPLICATE_USERS


@pytest.mark.parametrize(
    "program, body, error",
    [
        ("kubectl", "echo 'error: bad file: duplicate name \"u\" in list: [{u {t0ken}}]' >&2; "
         "echo '{t0ken}' >&2; exit 1",
         'kubectl config view failed: error: bad file: duplicate name "u"\n'),
        ("ssh", "echo \"Warning: Permanently added 'h' (ED25519) to the list of known hosts.\" >&2; "
         "echo 'cat: /home/ubuntu/.kube/config: No such file or directory' >&2; exit 1",
         "Failed to fetch kubeconfig via SSH: cat: /home/ubuntu/.kube/config: No such file or directory\n"),
        # ssh ends its own lines with "\r\n": that return is the line end; any other is shown.
        ("ssh", "printf 'ssh: connect to host 203.0.113.1 port 22: Connection timed out\\r\\n' >&2; exit 255",
         "Failed to fetch kubeconfig via SSH: ssh: connect to host 203.0.113.1 port 22: Connection timed out\n"),
        ("ssh", "printf 'a\\rb\\r\\r\\n' >&2; exit 255", "Failed to fetch kubeconfig via SSH: a\\u{d}b\\u{d}\n"),
    ],
)
def test_child_errors_are_relayed_without_dumps(kube, program, body, error):
    kube.fake(program, body)
    out = kube("k8s", "update-kubeconfig", "c", "--yes")
    assert (out.status, out.stderr) == (1, f"Error: {error}\n")


def test_validation_failure_shows_no_entries(kube):
    kube.fake("kubectl", FAKE_KUBECTL.format(home=kube.home).replace(
        'echo "connection refused" >&2',
        "echo 'error: f: duplicate name \"u\" in list: [{u {t0ken}}]' >&2"))
    (kube.home / "version.fail").touch()
    out = kube("k8s", "update-kubeconfig", "c")
    assert out.status == 0
    assert out.stderr == (
        'Warning: Kubeconfig validation failed: kubectl validation failed: error: f: duplicate name "u"\n\n'
        "The kubeconfig was saved, but you may need to check your cluster connectivity.\n"
    )


def _two_clusters(kube) -> None:
    kube.model.clusters = [_cluster("clust_0001", "a"), _cluster("clust_0002", "b")]


@needs_kubectl
def test_concurrent_updates_keep_both_clusters(kube):
    _real_kubectl(kube)
    _two_clusters(kube)
    config = kube.home / ".kube" / "config"
    for _ in range(3):
        config.unlink(missing_ok=True)
        procs = [kube.start("k8s", "update-kubeconfig", name, "--yes", "--skip-validation")
                 for name in ("a", "b")]
        outcomes = [p.communicate(timeout=60) for p in procs]
        assert [p.returncode for p in procs] == [0, 0], outcomes
        assert _names(_kubectl_view(config), "contexts") == ["corvane:a", "corvane:b"]
    assert not (config.parent / "config.lock").exists()


def test_the_lock_is_held_while_kubectl_reads(kube):
    config = kube.home / ".kube" / "config"
    config.parent.mkdir()
    config.write_text(LOCALIZED)
    kube.fake("kubectl", f'/bin/ls -a "{config.parent}" > "{kube.home}/during"\n'
              + FAKE_KUBECTL.format(home=kube.home))
    out = kube("k8s", "update-kubeconfig", "c", "--yes", "--skip-validation")
    assert out.status == 0, out.stderr
    assert "config.lock" in (kube.home / "during").read_text().split()
    assert sorted(p.name for p in config.parent.iterdir() if ".backup." not in p.name) == ["config"]


def test_a_lock_held_elsewhere_is_waited_for_then_named(kube):
    config = kube.home / ".kube" / "config"
    config.parent.mkdir()
    config.write_text(OTHER)
    lock = config.parent / "config.lock"
    lock.write_text("")
    out = kube("k8s", "update-kubeconfig", "c", "--yes")
    assert out.status == 1
    assert out.stderr.startswith(f"Error: Failed to lock kubeconfig: {lock} ")
    assert lock.exists() and config.read_text() == OTHER
    assert _backups(config.parent) == [] and kube.calls("kubectl") == []


def _stamps(seconds: range) -> list:
    now = time.time()
    return [time.strftime("%Y%m%d_%H%M%S", time.localtime(now + s)) for s in seconds]


def test_a_backup_never_replaces_a_file(kube):
    config = kube.home / ".kube" / "config"
    config.parent.mkdir()
    config.write_text(LOCALIZED)
    config.chmod(0o640)
    # Names taken for every second this run may fall in.
    planted = {f"config.backup.{stamp}" for stamp in _stamps(range(-5, 120))}
    for name in planted:
        (config.parent / name).write_text("planted\n")
    out = kube("k8s", "update-kubeconfig", "c", "--yes", "--skip-validation")
    assert out.status == 0, out.stderr
    [backup] = [name for name in _backups(config.parent) if name not in planted]
    assert backup.endswith(".1") and backup.removesuffix(".1") in planted
    assert f"Created backup: {config.parent / backup}\n" in out.stdout
    assert (config.parent / backup).read_text() == LOCALIZED and _mode(config.parent / backup) == 0o640
    assert all((config.parent / name).read_text() == "planted\n" for name in planted)


@needs_kubectl
@pytest.mark.parametrize("variable", ["HOME", "TMPDIR"])
def test_a_colon_in_a_path(kube, variable):
    # kubectl splits KUBECONFIG at every ':': in the kubeconfig's path or the temporary directory.
    _real_kubectl(kube)
    directory = kube.home.parent / "with:colon"
    directory.mkdir()
    kube.env[variable] = str(directory)
    config = Path(kube.env["HOME"]) / ".kube" / "config"
    config.parent.mkdir()
    config.write_text(OTHER)
    out = kube("k8s", "update-kubeconfig", "c", "--skip-validation")
    assert out.status == 0, out.stderr
    document = _kubectl_view(config)
    assert _names(document, "contexts") == ["corvane:c", "other"]
    assert document["current-context"] == "corvane:c"
    [merge_env] = (kube.home / "kubectl.env").read_text().splitlines()
    merge_file, kubeconfig = merge_env.split(":")
    assert not Path(merge_file).parent.exists() and not Path(kubeconfig).is_symlink()
    assert _temporaries(kube) == []


# OTHER with its certificates in files beside it, named by relative paths.
BESIDE = OTHER.replace(
    "    server: https://other.example:443\n",
    "    server: https://other.example:443\n    certificate-authority: ca.crt\n").replace(
    "    token: secret\n", "    client-certificate: certs/client.crt\n    client-key: certs/client.key\n")
CERTIFICATES = {"ca.crt": "own CA\n", "certs/client.crt": "own cert\n", "certs/client.key": "own key\n"}


@needs_kubectl
@pytest.mark.parametrize("planted", [False, True], ids=["alone", "planted"])
def test_relative_certificates_are_read_beside_the_kubeconfig(kube, planted):
    # With a ':' in its path kubectl reads the kubeconfig through a link of ours, and resolves
    # its relative paths against the link's folder: files planted in the temporary folder must
    # not become the user's certificates.
    _real_kubectl(kube)
    home = kube.home.parent / "with:colon"
    kube.env["HOME"] = str(home)
    config = home / ".kube" / "config"
    (config.parent / "certs").mkdir(parents=True)
    config.write_text(BESIDE)
    for name, text in CERTIFICATES.items():
        (config.parent / name).write_text(text)
        if planted:
            (kube.tmp / name).parent.mkdir(exist_ok=True)
            (kube.tmp / name).write_text("planted\n")
    out = kube("k8s", "update-kubeconfig", "c", "--skip-validation")
    assert out.status == 0, out.stderr
    document = _kubectl_view(config)
    [cluster] = [c["cluster"] for c in document["clusters"] if c["name"] == "other"]
    [user] = [u["user"] for u in document["users"] if u["name"] == "other"]
    embedded = {"ca.crt": cluster["certificate-authority-data"],
                "certs/client.crt": user["client-certificate-data"],
                "certs/client.key": user["client-key-data"]}
    assert {name: base64.b64decode(data).decode() for name, data in embedded.items()} == CERTIFICATES
    [merge_env] = (kube.home / "kubectl.env").read_text().splitlines()
    merge_file, kubeconfig = merge_env.split(":")
    assert Path(kubeconfig).parent.parent == Path(merge_file).parent
    assert Path(merge_file).parent.parent == kube.tmp and _temporaries(kube) == []


@pytest.mark.parametrize(
    "answer, missing",
    [
        # kubectl lost the user's context, or never saw the new one.
        ("LOCALIZED", "other"),
        ("OTHER", "corvane:c"),
    ],
)
def test_a_merge_that_lost_a_context_writes_nothing(kube, answer, missing):
    (kube.home / "answer.yaml").write_text({"LOCALIZED": LOCALIZED, "OTHER": OTHER}[answer])
    kube.fake("kubectl", f'/bin/cat "{kube.home}/answer.yaml"')
    config = kube.home / ".kube" / "config"
    config.parent.mkdir()
    config.write_text(OTHER)
    out = kube("k8s", "update-kubeconfig", "c", "--yes", "--no-backup")
    assert (out.status, out.stderr) == (1, f"Error: Merged kubeconfig from kubectl lacks context '{missing}'\n")
    assert config.read_text() == OTHER
    assert sorted(p.name for p in config.parent.iterdir()) == ["config"]


@needs_kubectl
def test_a_kubeconfig_that_kubectl_created(kube):
    _real_kubectl(kube)
    config = kube.home / ".kube" / "config"
    env = dict(os.environ, KUBECONFIG=str(config))
    subprocess.run([REAL_KUBECTL, "config", "set-cluster", "x", "--server=https://x.example"],
                   env=env, capture_output=True, check=True)
    assert "users: null" in config.read_text()
    out = kube("k8s", "update-kubeconfig", "c", "--skip-validation")
    assert out.status == 0, out.stderr
    document = _kubectl_view(config)
    assert _names(document, "clusters") == ["corvane:c", "x"]
    assert _names(document, "contexts") == ["corvane:c"]


def test_an_unreadable_kubeconfig_says_why_in_the_debug_log(kube):
    config = kube.home / ".kube" / "config"
    config.parent.mkdir()
    config.write_text("apiVersion: v1\nclusters:\n- name: x\n")
    kube.env["CORVANE_CLI_LOG"] = "debug"
    out = kube("k8s", "update-kubeconfig", "c", "--yes")
    assert out.status == 1
    assert out.stderr.endswith("Error: Failed to parse local kubeconfig\n")
    assert "missing field `cluster` at line " in out.stderr


def _without_file_permission_override() -> list:
    """A prefix that runs a command without the override of file modes that root has."""
    if os.geteuid() != 0:
        return []
    setpriv = shutil.which("setpriv")
    if setpriv is None:
        pytest.skip("running as root without setpriv")
    return [setpriv, "--bounding-set=-dac_override,-dac_read_search", "--"]


def test_a_read_only_kubeconfig_is_refused(kube):
    prefix = _without_file_permission_override()
    config = kube.home / ".kube" / "config"
    config.parent.mkdir()
    config.write_text(OTHER)
    config.chmod(0o400)
    done = subprocess.run(
        [*prefix, PYTHON, "-m", "corvane", "k8s", "update-kubeconfig", "c", "--yes"],
        env=kube.env, cwd=kube.home, stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
    assert (done.returncode, done.stderr.decode()) == (
        1, "Error: Failed to write kubeconfig: Permission denied (os error 13)\n")
    assert config.read_text() == OTHER and _mode(config) == 0o400
    assert sorted(p.name for p in config.parent.iterdir()) == ["config"]
    assert _temporaries(kube) == [] and kube.calls("kubectl") == []


def test_a_failed_write_names_its_cause(kube):
    # A file size limit fails the kubeconfig's write as a full disk would, after the small
    # merge input was written.
    merged = LOCALIZED + f"zeta: {'x' * (64 << 10)}\n"
    (kube.home / "merged.yaml").write_text(merged)
    kube.fake("kubectl", f'/bin/cat "{kube.home}/merged.yaml"')
    config = kube.home / ".kube" / "config"
    config.parent.mkdir()
    config.write_text(LOCALIZED)
    limit = 16 << 10
    done = subprocess.run(
        [PYTHON, "-m", "corvane", "k8s", "update-kubeconfig", "c", "--yes", "--no-backup",
         "--skip-validation"],
        env=kube.env, cwd=kube.home, stdin=subprocess.DEVNULL, capture_output=True, timeout=30,
        preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit)))
    assert (done.returncode, done.stderr.decode()) == (
        1, "Error: Failed to write kubeconfig: File too large (os error 27)\n")
    assert config.read_text() == LOCALIZED
    assert sorted(p.name for p in config.parent.iterdir()) == ["config"]
    assert _temporaries(kube) == []


def _read_only_in_mount_namespace(folder: Path) -> list:
    """The command prefix that runs a program with `folder` read-only; empty when this machine
    cannot make a private mount namespace."""
    path = shlex.quote(str(folder))
    return mount_namespace(f"mount --bind -o ro {path} {path}", f"test ! -w {path}")


def _read_only_tmp(kube) -> tuple:
    prefix = _read_only_in_mount_namespace(kube.tmp)
    if not prefix:
        pytest.skip("cannot make a read-only mount in a private mount namespace")
    return prefix, "Read-only file system (os error 30)"


def _tmp_without_write_permission(kube) -> tuple:
    prefix = _without_file_permission_override()
    kube.tmp.chmod(0o500)
    return prefix, "Permission denied (os error 13)"


@pytest.mark.parametrize("arrange", [_read_only_tmp, _tmp_without_write_permission])
def test_an_unusable_temporary_folder_is_named(kube, arrange):
    prefix, cause = arrange(kube)
    config = kube.home / ".kube" / "config"
    config.parent.mkdir()
    config.write_text(OTHER)
    done = subprocess.run(
        [*prefix, PYTHON, "-m", "corvane", "k8s", "update-kubeconfig", "c", "--yes", "--no-backup"],
        env=kube.env, cwd=kube.home, stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
    assert (done.returncode, done.stderr.decode()) == (
        1, f"Error: Failed to write temporary kubeconfig: {cause}\n")
    assert config.read_text() == OTHER
    assert sorted(p.name for p in config.parent.iterdir()) == ["config"]
    assert list(kube.tmp.iterdir()) == [] and kube.calls("kubectl") == []


def test_an_empty_kubeconfig_variable_means_the_default(kube):
    # As for kubectl: set but empty is unset.
    kube.env["KUBECONFIG"] = ""
    out = kube("k8s", "update-kubeconfig", "c")
    config = kube.home / ".kube" / "config"
    assert (out.status, out.stderr) == (0, "")
    assert f"Updated kubeconfig at {config}\n" in out.stdout
    assert config.read_text() == LOCALIZED
    assert (kube.home / "kubectl.env").read_text().splitlines()[1] == ""


def test_empty_kubeconfig_entries_are_skipped(kube):
    # What `export KUBECONFIG=$KUBECONFIG:<file>` leaves when the variable was unset.
    config = kube.home / "conf" / "kube.yaml"
    kube.env["KUBECONFIG"] = f":{config}"
    out = kube("k8s", "update-kubeconfig", "c", "--skip-validation")
    assert (out.status, out.stderr) == (0, "")
    assert f"Updated kubeconfig at {config}\n" in out.stdout
    assert config.read_text() == LOCALIZED and _mode(config) == 0o600
    assert not (kube.home / ".kube").exists()


@needs_kubectl
@pytest.mark.parametrize("context", ["{cluster: other}", "{user: other, namespace: ns}", "{}", "null"])
def test_contexts_without_names_read_as_kubectl_reads_them(kube, context):
    # Tools that leave empty names out write such contexts; kubectl reads them as empty names.
    _real_kubectl(kube)
    config = kube.home / ".kube" / "config"
    config.parent.mkdir()
    config.write_text(OTHER.replace("users:\n", f"- name: loose\n  context: {context}\nusers:\n"))
    contexts = lambda document: {c["name"]: c["context"] for c in document["contexts"]}  # noqa: E731
    before = contexts(_kubectl_view(config))
    out = kube("k8s", "update-kubeconfig", "c", "--skip-validation")
    assert (out.status, out.stderr) == (0, "")
    assert contexts(_kubectl_view(config)) == {
        **before, "corvane:c": {"cluster": "corvane:c", "user": "corvane:c"}}
    assert kube("k8s", "update-kubeconfig", "c", "--skip-validation").status == 0
    assert contexts(_kubectl_view(config))["loose"] == before["loose"]


def test_the_merge_file_name_cannot_be_taken_in_advance(kube):
    # What an earlier program's file of the process id looked like: planted, the update still works.
    script = ('/bin/mkdir "$TMPDIR/corv-kubeconfig-$$.yaml" && '
              'exec "$0" -m corvane k8s update-kubeconfig c --yes --skip-validation')
    done = subprocess.run(["/bin/sh", "-c", script, PYTHON], env=kube.env, cwd=kube.home,
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
    assert done.returncode == 0, done.stderr
    assert (kube.home / ".kube" / "config").read_text() == LOCALIZED
    [merge_env] = (kube.home / "kubectl.env").read_text().splitlines()
    assert Path(merge_env).parent.name.startswith("corv-kubeconfig-")
    assert not Path(merge_env).parent.exists()


@pytest.mark.parametrize("size, fits", [(64 << 20, True), ((64 << 20) + 1, False)])
def test_the_fetched_kubeconfig_is_capped(kube, size, fits):
    padding = size - len(FETCHED) - 1
    kube.fake("ssh", f'/bin/cat "{kube.home}/fetched.yaml"; '
              f"/usr/bin/head -c {padding} /dev/zero | /usr/bin/tr '\\0' '#'; echo")
    out = kube("k8s", "update-kubeconfig", "c", "--yes", "--skip-validation", timeout=120)
    if fits:
        assert out.status == 0, out.stderr
        return
    assert (out.status, out.stderr) == (
        1, "Error: Failed to fetch kubeconfig via SSH: the kubeconfig is larger than 67108864 bytes\n")
    assert not (kube.home / ".kube").exists()
