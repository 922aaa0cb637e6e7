"""`cv ssh` against the double with a fake `ssh` on PATH: the lines it prints, the argument
vectors it builds, the process replacement, the parallel run and the instance picker."""

from __future__ import annotations

import fcntl
import os
import signal
import struct
import subprocess
import termios
from datetime import datetime, timedelta, timezone

import pytest

from conftest import PYTHON, Answer
from test_prompts import Terminal

PROJECT = "proj_0001"
PROBE = ["-o", "ConnectTimeout=5", "-o", "StrictHostKeyChecking=no", "-o", "BatchMode=yes"]
FOUND = (
    "Looking for bid '{0}'...\n"
    "Found bid '{0}' (QID: {1}) in project 'proj_0001'\n"
    "Fetching instances for this bid...\n"
    "Found {2} instance(s) for bid '{0}'\n"
)
SSH_READY = "Waiting for SSH to become available... (press Ctrl+C to cancel)\r\x1b[KSSH is ready!\n"
SEP = "\x1f"


def fake_ssh(cv, body: str = "", probe: str = "exit 0") -> None:
    """An `ssh` that records its arguments (one line per call, written at once so that parallel
    calls never interleave), runs `probe` for the readiness probe and `body` otherwise."""
    path = cv.bin_dir / "ssh"
    path.write_text(
        "#!/bin/sh\n"
        f"line=$(printf '%s{SEP}' \"$@\")\n"
        f'echo "$line" >> "{cv.home}/ssh.calls"\n'
        f'case "$*" in *BatchMode=yes*) {probe};; esac\n' + body + "\n"
    )
    path.chmod(0o755)


def ssh_calls(cv) -> list:
    record = cv.home / "ssh.calls"
    if not record.exists():
        return []
    return [line.split(SEP)[:-1] for line in record.read_text().splitlines()]


def iso(delta: timedelta) -> str:
    return (datetime.now(timezone.utc) - delta).strftime("%Y-%m-%dT%H:%M:%S+00:00")


def instance(qid, name, destination, status="STATUS_RUNNING", project=PROJECT, created_at=None):
    return {
        "qid": qid,
        "name": name,
        "project": project,
        "created_at": created_at or "2026-12-01T10:00:00+00:00",
        "created_by": "user_0001",
        "instance_type": "it_h100x8",
        "region": "us-central1-a",
        "bid": None,
        "reservation": None,
        "ssh_destination": destination,
        "private_ip": None,
        "status": status,
    }


def add_bid(model, qid: str, name: str, status: str, nodes: list) -> None:
    for node in nodes:
        node["bid"] = qid
    model.instances.extend(nodes)
    model.bids.append(
        {
            "qid": qid,
            "name": name,
            "project": PROJECT,
            "created_by": "user_0001",
            "created_at": "2026-12-01T10:00:00+00:00",
            "deactivated_at": None,
            "limit_price": "25.00",
            "instance_quantity": len(nodes),
            "instance_type": "it_h100x8",
            "region": "us-central1-a",
            "instances": [n["qid"] for n in nodes],
            "launch_specification": {"volumes": [], "ssh_keys": []},
            "status": status,
        }
    )


@pytest.fixture
def service(cv, double):
    """The double with a few bids:
    solo (one running node), pair (two running nodes), trio (node 1 without a destination),
    half (node 0 ready, node 1 provisioning), leaving (Preempting), gone (Terminated), cold
    (Open, nothing ready)."""
    m = double.model
    m.projects = [{"qid": PROJECT, "name": "research", "created_at": "2026-01-05T09:00:00+00:00"}]
    add_bid(m, "bid_solo", "solo", "Allocated", [instance("i_s0", "solo-0", "10.1.0.1")])
    add_bid(m, "bid_pair", "pair", "Allocated",
            [instance("i_p0", "pair-0", "10.2.0.1"), instance("i_p1", "pair-1", "10.2.0.2")])
    add_bid(m, "bid_trio", "trio", "Allocated",
            [instance("i_t0", "trio-0", "h0"), instance("i_t1", "trio-1", None),
             instance("i_t2", "trio-2", "h2")])
    add_bid(m, "bid_half", "half", "Allocated",
            [instance("i_h0", "half-0", "10.4.0.1"),
             instance("i_h1", "half-1", None, "STATUS_STARTING")])
    add_bid(m, "bid_leaving", "leaving", "Preempting",
            [instance("i_l0", "leaving-0", None, "STATUS_PREEMPTING")])
    add_bid(m, "bid_gone", "gone", "Terminated",
            [instance("i_g0", "gone-0", "10.6.0.1", "STATUS_TERMINATED")])
    add_bid(m, "bid_cold", "cold", "Open", [instance("i_c0", "cold-0", None, "STATUS_STARTING")])
    cv.use(double, PROJECT)
    return double


def test_the_session_replaces_the_process(cv, service):
    # The probe must not read what the user typed: it belongs to the session.
    fake_ssh(cv, 'echo "session pid=$$"\necho "stdin: $(cat)"\nexit 42', "cat >/dev/null; exit 0")
    proc = cv.start("ssh", "solo", stdin=subprocess.PIPE)
    out, err = proc.communicate(b"typed\n", timeout=30)
    assert proc.returncode == 42, err
    assert out.decode() == (
        FOUND.format("solo", "bid_solo", 1)
        + SSH_READY
        + "Connecting to ubuntu@10.1.0.1...\n"
        + f"session pid={proc.pid}\nstdin: typed\n"
    )
    assert ssh_calls(cv) == [[*PROBE, "ubuntu@10.1.0.1", "true"], ["ubuntu@10.1.0.1"]]


def _ignoring(*numbers: int):
    return lambda: [signal.signal(number, signal.SIG_IGN) for number in numbers]


# Under `nohup` a hang-up must not end the remote job: what the caller ignored stays ignored in
# the probe, the session that replaces cv and the parallel children; SIGPIPE, which Python
# ignores for itself, does not. A supervisor that ignores SIGCHLD must not make cv's waits miss
# its children's statuses, nor pass that on.
@pytest.mark.parametrize("ignored", [(signal.SIGHUP,), (signal.SIGHUP, signal.SIGCHLD)])
@pytest.mark.parametrize("args, calls", [(["solo"], 2), (["pair", "uptime"], 4)])
def test_programs_started_keep_the_signals_the_caller_ignored(cv, service, args, calls, ignored):
    record = f'grep SigIgn /proc/$$/status >> "{cv.home}/ignored"'
    fake_ssh(cv, record, f"{record}; exit 0")
    proc = cv.start("ssh", *args, preexec_fn=_ignoring(*ignored))
    proc.communicate(timeout=30)
    assert proc.returncode == 0
    ignored = (cv.home / "ignored").read_text().split()[1::2]
    # Signals 1 to 31: the C library's spawn leaves two real-time signals of its own ignored.
    assert [int(mask, 16) & 0x7FFFFFFF for mask in ignored] == [1 << (signal.SIGHUP - 1)] * calls


@pytest.mark.parametrize(
    "args, line, argv",
    [
        (["pair", "--node", "1"], "Connecting to ubuntu@10.2.0.2 (node 1/2)...\n",
         ["ubuntu@10.2.0.2"]),
        (["pair"], "Connecting to ubuntu@10.2.0.1 (node 0/2)...\n", ["ubuntu@10.2.0.1"]),
        # The words stay apart byte for byte; the prefix shows also on a one-node bid.
        (["solo", "--node", "0", "echo", "a  b", "", "-v", "'$HOME'"],
         "[node-0] Running: echo a  b  -v '$HOME'\n",
         ["ubuntu@10.1.0.1", "echo", "a  b", "", "-v", "'$HOME'"]),
        (["instance", "ssh", "pair", "--node", "1", "uptime"], "[node-1] Running: uptime\n",
         ["ubuntu@10.2.0.2", "uptime"]),
    ],
)
def test_one_node_argument_vectors(cv, service, args, line, argv):
    fake_ssh(cv, 'echo "remote $#"\nexit 5')
    if args[0] != "instance":
        args = ["ssh", *args]
    done = cv(*args)
    assert done.status == 5, done.stderr
    assert done.stdout.endswith(SSH_READY + line + f"remote {len(argv)}\n")
    assert ssh_calls(cv) == [[*PROBE, argv[0], "true"], argv]


@pytest.mark.parametrize(
    "args, lines",
    [
        (["solo"], "ssh ubuntu@10.1.0.1\n"),
        (["pair"], "[node-0] ssh ubuntu@10.2.0.1\n"),
        (["pair", "--node", "1", "uname", "-a"], "[node-1] ssh ubuntu@10.2.0.2 uname -a\n"),
        (["solo", "--node", "0"], "ssh ubuntu@10.1.0.1\n"),
        (["trio", "hostname", "-f"],
         "[node-0] ssh ubuntu@h0 hostname -f\n"
         "[node-1] (no SSH destination available)\n"
         "[node-2] ssh ubuntu@h2 hostname -f\n"),
    ],
)
def test_show_prints_the_command_and_runs_nothing(cv, service, args, lines):
    fake_ssh(cv)
    done = cv("ssh", "--show", *args)
    assert (done.status, done.stderr) == (0, "")
    nodes = 3 if args[0] == "trio" else 2 if args[0] == "pair" else 1
    assert done.stdout == FOUND.format(args[0], f"bid_{args[0]}", nodes) + lines
    assert ssh_calls(cv) == []


@pytest.mark.parametrize(
    "args, message",
    [
        (["trio", "--node", "3"], "Node index 3 out of range. Bid 'trio' has 3 instance(s) (valid: 0-2)."),
        (["solo", "--node", "-1"], "Node index -1 out of range. Bid 'solo' has 1 instance(s) (valid: 0-0)."),
        (["cold", "--no-wait"],
         "No running instances for bid 'cold'. Use without --no-wait to wait for instances."),
        (["leaving"], "Bid 'leaving' is being preempted - instances are shutting down"),
        (["leaving", "--no-wait", "--show"],
         "No running instances for bid 'leaving'. Use without --no-wait to wait for instances."),
        (["gone", "ls"], "Bid 'gone' is terminated - no instances available"),
        (["half", "--no-wait", "--node", "1"],
         "Instance does not have an SSH destination yet. It may still be provisioning."),
        (["half", "--node", "1", "ls"],
         "Instance does not have an SSH destination yet. It may still be provisioning."),
    ],
)
def test_refusals(cv, service, args, message):
    fake_ssh(cv)
    done = cv("ssh", *args)
    assert (done.status, done.stderr) == (1, f"Error: {message}\n")
    assert ssh_calls(cv) == []


@pytest.mark.parametrize(
    "args, program, message",
    [
        (["solo", "--no-wait"], None, "Failed to execute ssh: No such file or directory (os error 2)"),
        (["solo", "--no-wait", "--node", "0", "ls"], "#!/bin/sh\n",
         "Failed to execute ssh: Permission denied (os error 13)"),
        # Each node whose child cannot start says why, and the run fails.
        (["pair", "--no-wait", "ls"], None,
         "[node-0] Failed to execute ssh: No such file or directory (os error 2)\n"
         "[node-1] Failed to execute ssh: No such file or directory (os error 2)\n"
         "Error: Command failed on 2 of 2 node(s)"),
    ],
)
def test_ssh_that_cannot_run(cv, service, args, program, message):
    if program is not None:
        (cv.bin_dir / "ssh").write_text(program)  # not executable
    cv.env["PATH"] = str(cv.bin_dir)
    done = cv("ssh", *args)
    if not message.startswith("[node-"):
        message = "Error: " + message
    assert (done.status, done.stderr) == (1, f"{message}\n")


def test_waits_for_instances_then_resolves_again(cv, service):
    m = service.model
    add_bid(m, "bid_late", "late", "Open", [instance("i_late", "late-0", None)])
    # The first listing (of the resolution) shows no destination, the wait's first pass does.
    m.allocate_after["bid_late"] = 1
    m.ssh_after["i_late"] = (2, "10.9.0.9")
    fake_ssh(cv, "exit 0")
    done = cv("ssh", "late", "--node", "0", "id")
    assert done.status == 0, done.stderr
    found = FOUND.format("late", "bid_late", 1)
    assert done.stdout.startswith(found + "Waiting for instance(s) to start...")
    assert done.stdout.endswith(
        "Use 'corv ssh late' to connect.\n" + found + SSH_READY + "[node-0] Running: id\n"
    )
    assert ssh_calls(cv) == [[*PROBE, "ubuntu@10.9.0.9", "true"], ["ubuntu@10.9.0.9", "id"]]


def test_show_waits_for_instances_but_not_for_ssh(cv, service):
    m = service.model
    add_bid(m, "bid_late", "late", "Open", [instance("i_late", "late-0", None)])
    m.allocate_after["bid_late"] = 1
    m.ssh_after["i_late"] = (2, "10.9.0.9")
    fake_ssh(cv)
    done = cv("ssh", "late", "--show")
    assert done.status == 0, done.stderr
    assert done.stdout.count("Looking for bid 'late'...") == 2
    assert done.stdout.endswith("Use 'corv ssh late' to connect.\n" + FOUND.format(
        "late", "bid_late", 1) + "ssh ubuntu@10.9.0.9\n")
    assert ssh_calls(cv) == []


def test_a_bid_terminated_while_waiting(cv, service):
    terminated = dict(service.model.bids[-1], status="Terminated")
    service.script("GET", "/v2/spot/bids/bid_cold", Answer(200, terminated))
    fake_ssh(cv)
    done = cv("ssh", "cold")
    assert (done.status, done.stderr) == (1, "Error: Bid 'cold' was terminated while waiting\n")


def test_parallel_output_in_node_order_with_prefixes_and_streams(cv, service):
    # Node 0 ends last but prints first; node 2 writes more than a pipe holds on both streams.
    fake_ssh(
        cv,
        'case "$1" in\n'
        "ubuntu@h0) sleep 0.5; printf 'a\\r\\nb\\n'; printf 'e0\\r\\n\\n' >&2; exit 1;;\n"
        "ubuntu@h2) yes err | head -n 20000 >&2; printf '\\377ok\\n'; yes line | head -n 20000;"
        " printf 'last';;\n"
        "esac",
    )
    done = cv("ssh", "trio", "run", "it")
    assert done.status == 1, done.stderr
    assert done.stdout == (
        FOUND.format("trio", "bid_trio", 3)
        + SSH_READY * 2
        + "Running command on 3 node(s) in parallel: run it\n"
        + "[node-0] a\n[node-0] b\n"
        + "[node-2] \ufffdok\n" + "[node-2] line\n" * 20000 + "[node-2] last\n"
    )
    assert done.stderr == (
        "[node-0] e0\n[node-0] \n" + "[node-2] err\n" * 20000
        + "Error: Command failed on 1 of 3 node(s)\n"
    )
    calls = ssh_calls(cv)
    assert calls[:2] == [[*PROBE, "ubuntu@h0", "true"], [*PROBE, "ubuntu@h2", "true"]]
    assert sorted(calls[2:]) == [["ubuntu@h0", "run", "it"], ["ubuntu@h2", "run", "it"]]


@pytest.mark.parametrize(
    "body, error",
    [
        ("exit 1", "Error: Command failed on 2 of 2 node(s)\n"),
        ('[ "$1" = ubuntu@10.2.0.2 ] && kill -9 $$; exit 0', "Error: Command failed on 1 of 2 node(s)\n"),
        ("exit 0", ""),
    ],
)
def test_parallel_without_waiting_fails_when_any_node_failed(cv, service, body, error):
    fake_ssh(cv, body)
    done = cv("ssh", "pair", "--no-wait", "false")
    assert (done.status, done.stderr) == (1 if error else 0, error)
    assert done.stdout == (
        FOUND.format("pair", "bid_pair", 2) + "Running command on 2 node(s) in parallel: false\n"
    )
    assert sorted(ssh_calls(cv)) == [["ubuntu@10.2.0.1", "false"], ["ubuntu@10.2.0.2", "false"]]


def test_parallel_shows_the_nodes_after_one_that_could_not_start(cv, service):
    # An argument over the kernel's limit keeps node 0's ssh from starting; node 1 runs.
    service.model.instances[1]["ssh_destination"] = "h" * 200_000
    fake_ssh(cv, 'echo "ran on $1"')
    done = cv("ssh", "pair", "--no-wait", "hostname")
    assert done.status == 1
    assert done.stdout.endswith("Running command on 2 node(s) in parallel: hostname\n"
                                "[node-1] ran on ubuntu@10.2.0.2\n")
    assert done.stderr == (
        "[node-0] Failed to execute ssh: Argument list too long (os error 7)\n"
        "Error: Command failed on 1 of 2 node(s)\n"
    )


# The instance picker


def projects_header(projects: list) -> str:
    forms = ", ".join(
        "ProjectModel { qid: %s, name: %s, created_at: %s }"
        % tuple('"' + p[k].replace("\\", "\\\\").replace('"', '\\"') + '"'
                for k in ("qid", "name", "created_at"))
        for p in projects
    )
    lines = "".join(f"Fetching instances for project: {p['qid']}\n" for p in projects)
    return (
        "Fetching all running instances...\n"
        f"Found projects: [{forms}]\n{lines}"
        f"Successfully fetched instances from {len(projects)} projects\n"
    )


@pytest.fixture
def fleet(cv, double):
    """Two projects: a running instance, one starting, one stopped 10 days ago, a terminated one."""
    m = double.model
    m.projects = [
        {"qid": PROJECT, "name": 'say "hi" \\o/', "created_at": "2026-01-05T09:00:00+00:00"},
        {"qid": "proj_0002", "name": "staging", "created_at": "2026-03-01T09:00:00+00:00"},
    ]
    m.instance_types = [{
        "qid": "it_h100x8", "name": "8xH100", "num_cpus": 192, "cpu_type": "EPYC", "ram_gb": 1024,
        "num_gpus": 8, "gpu_type": "H100", "gpu_memory_gb": 80, "gpu_socket": "SXM",
        "local_storage_gb": 2000, "network_type": None, "ib_count": 0, "bridge_count": 0,
    }]
    m.instances = [
        instance("i_start", "gpu-start", None, "STATUS_STARTING", created_at=iso(timedelta(hours=2))),
        instance("i_run", "gpu-run", "10.1.0.1", created_at=iso(timedelta(hours=1))),
        instance("i_stop", "gpu-stopped", None, "STATUS_STOPPED", "proj_0002",
                 iso(timedelta(days=10))),
        instance("i_dead", "gpu-dead", None, "STATUS_TERMINATED", "proj_0002",
                 iso(timedelta(minutes=5))),
    ]
    cv.use(double, PROJECT)
    return double


def test_a_single_running_instance_is_taken_without_asking(cv, fleet):
    fleet.model.instances = [i for i in fleet.model.instances if i["qid"] in ("i_run", "i_dead")]
    fake_ssh(cv, "echo session; exit 9")
    # COMMAND, --node and --no-wait play no part without a bid.
    done = cv("ssh", "--node", "4")
    assert done.status == 9, done.stderr
    assert done.stdout == (
        projects_header(fleet.model.projects)
        + "Found 1 running instance: gpu-run\nConnecting to ubuntu@10.1.0.1...\nsession\n"
    )
    assert ssh_calls(cv) == [["ubuntu@10.1.0.1"]]


def test_only_left_out_instances(cv, fleet):
    fleet.model.instances[0]["status"] = "STATUS_ERROR"
    fleet.model.instances = [fleet.model.instances[i] for i in (3, 0)]
    cv.env["CORVANE_CLI_LOG"] = "_corv::commands::ssh=debug"
    done = cv("ssh")
    assert done.status == 1
    assert done.stdout == projects_header(fleet.model.projects)
    log, error = done.stderr.splitlines()
    assert log.endswith(" DEBUG _corv::commands::ssh] Filtered out instances with statuses: "
                        "StatusTerminated, StatusError")
    assert error == "Error: No instances found"


def test_the_picker_needs_a_terminal(cv, fleet):
    done = cv("ssh")
    assert (done.status, done.stderr) == (1, "Error: Failed to get user selection\n")
    assert done.stdout == projects_header(fleet.model.projects) + "Found 3 instances (1 running)\n"


class CvTerminal(Terminal):
    """`cv` with a fresh pseudo-terminal as its controlling terminal (its `launcher`'s, when one
    starts it in a session of its own), standard input and standard error; standard output stays
    a pipe unless `one_terminal` puts it there too, as a shell does."""

    def __init__(self, cv, *args: str, one_terminal: bool = False, launcher: tuple = ()) -> None:
        self.master, self.slave = os.openpty()
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", 40, 200, 0, 0))
        self.original = termios.tcgetattr(self.slave)
        self.screen = b""
        self.proc = subprocess.Popen(
            [*launcher, PYTHON, "-m", "corvane", *args],
            env=cv.env,
            cwd=cv.home,
            stdin=self.slave,
            stdout=self.slave if one_terminal else subprocess.PIPE,
            stderr=self.slave,
            start_new_session=True,
            preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0),
        )

    def finish(self) -> tuple:
        out, _ = self.proc.communicate(timeout=20)
        return self.proc.returncode, (out or b"").decode()


@pytest.fixture
def terminal(cv):
    opened = []

    def start(*args: str) -> Terminal:
        opened.append(CvTerminal(cv, *args))
        return opened[-1]

    yield start
    for t in opened:
        t.close()


def test_picker_rows_toggle_and_refusal(cv, fleet, terminal):
    fake_ssh(cv, "echo session; exit 7")
    show = b"\x1b[90m--- Show 1 more old unavailable instances ---\x1b[0m"
    hide = b"\x1b[90m--- Hide 1 old unavailable instances ---\x1b[0m"
    start_row = (b"\x1b[31mgpu-start | it_h100x8 | 8x H100 | us-central1-a | StatusStarting | "
                 b"user_0001 | 2h 0m ago [unavailable]\x1b[0m")
    t = terminal("ssh")
    t.read_until(show)
    assert b"gpu-run | it_h100x8 | 8x H100 | us-central1-a | StatusRunning | user_0001 | 1h 0m ago" in t.screen
    assert start_row in t.screen and b"gpu-stopped" not in t.screen
    t.send(b"jj\r")  # the toggle row
    t.read_until(hide)
    assert b"gpu-stopped | it_h100x8 | 8x H100 | us-central1-a | StatusStopped | user_0001 | 10d 0h ago [unavailable]" in t.screen
    t.screen = b""
    t.send(b"j\r")  # the starting instance: refused, and asked again with the old rows shown
    t.read_until(hide)
    t.send(b"\r")
    status, out = t.finish()
    assert status == 7
    assert out == (
        projects_header(fleet.model.projects)
        + "Found 3 instances (1 running)\n"
        + "⚠ Cannot SSH into instance 'gpu-start' with status 'StatusStarting'. "
        "Please select a running instance.\n"
        + "Connecting to ubuntu@10.1.0.1...\nsession\n"
    )
    assert ssh_calls(cv) == [["ubuntu@10.1.0.1"]]
    assert b"Select instance to SSH into (unavailable instances cannot be selected)" in t.screen


def test_ctrl_c_in_the_picker_ends_with_130_and_restores_the_terminal(cv, fleet, terminal):
    fake_ssh(cv)
    t = terminal("ssh")
    t.read_until(b"Show 1 more")
    assert t.mode() != t.original
    t.send(b"\x03")
    status, _ = t.finish()
    assert status == 130
    assert t.mode() == t.original
    assert ssh_calls(cv) == []
