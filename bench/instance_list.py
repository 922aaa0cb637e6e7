#!/usr/bin/env python3
"""A large paged listing: `cv instance list --all --json` against the service double serving
10,000 bids (or as many as given) in pages of 100, next to a plain Python client doing the same three requests over
one http.client connection, json.loads, the same sort and a JSON dump. The two run alternately in
one process; each child's CPU time (user + system) comes from os.wait4.

Usage: bench/instance_list.py [build-dir] [rounds] [bids]"""

import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(REPO / "tests" / "e2e"))

from double import Double, Model  # noqa: E402

BIDS = int(sys.argv[3]) if len(sys.argv) > 3 else 10_000
PAGE = 100
STATUSES = ["Open", "Allocated", "Preempting", "Terminated", "Paused"]

build = Path(sys.argv[1] if len(sys.argv) > 1 else REPO / "build").resolve()
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
python = "/usr/bin/python3"

# The reference client: what a small script would do with the standard library.
CLIENT = r'''
import http.client, json, os, sys
from urllib.parse import urlsplit, quote
url = urlsplit(os.environ["CORVANE_API_URL"])
headers = {"Authorization": "Bearer " + os.environ["CORVANE_API_KEY"], "User-Agent": "corv/0.1.0"}
conn = http.client.HTTPConnection(url.hostname, url.port)
def get(path):
    conn.request("GET", path, headers=headers)
    response = conn.getresponse()
    body = response.read()
    if response.status != 200:
        sys.exit(f"status {response.status}")
    return json.loads(body)
sys.stdout.write("Fetching bids...\n")
bids, cursor = [], None
while True:
    page = get("/v2/spot/bids" + ("?next_cursor=" + quote(cursor) if cursor else ""))
    bids.extend(page["data"])
    cursor = page.get("next_cursor")
    if cursor is None:
        break
types = {t["qid"]: t for t in get("/v2/instance-types")}
names = {t["qid"]: t["user_name"] for t in get("/v2/me/teammates") if t.get("user_name") is not None}
rank = {"Allocated": 0, "Open": 1, "Preempting": 2, "Paused": 3, "Terminated": 4}
bids.sort(key=lambda b: b["created_at"], reverse=True)
bids.sort(key=lambda b: rank[b["status"]])
fields = ("created_at", "created_by", "instance_quantity", "instance_type", "instances",
          "limit_price", "name", "project", "qid", "region", "status")
document = {"bids": [dict({k: b.get(k) for k in fields}, created_by_name=names.get(b["created_by"]))
                     for b in bids]}
sys.stdout.write(json.dumps(document, indent=2, sort_keys=True, ensure_ascii=False) + "\n")
'''


def fill(model: Model) -> None:
    model.page_size = PAGE
    model.instance_types = [
        {"qid": f"it_{n}", "name": f"{n}xH100", "num_cpus": 96, "cpu_type": "EPYC", "ram_gb": 1024,
         "num_gpus": n, "gpu_type": "H100", "gpu_memory_gb": 80, "gpu_socket": "SXM",
         "local_storage_gb": 1000, "network_type": None, "ib_count": 0, "bridge_count": 0}
        for n in (1, 2, 4, 8)
    ]
    model.teammates = [
        {"id": f"u-{n}", "qid": f"user_{n:04d}", "user_name": f"Teammate {n}", "email": None,
         "organization_role": None, "project_ids": ["proj_0001"], "deactivated_at": None}
        for n in range(20)
    ]
    model.bids = [
        {
            "qid": f"bid_{n:05d}",
            "name": f"run-{n:05d}",
            "project": "proj_0001",
            "created_by": f"user_{n % 25:04d}",
            "created_at": f"2026-{1 + n % 12:02d}-{1 + n % 28:02d}T{n % 24:02d}:{n % 60:02d}:00+00:00",
            "deactivated_at": None,
            "limit_price": f"{1 + n % 30}.50",
            "instance_quantity": 1 + n % 4,
            "instance_type": f"it_{(1, 2, 4, 8)[n % 4]}",
            "region": "us-central1-a" if n % 7 else None,
            "instances": [f"inst_{n:05d}_{i}" for i in range(n % 3)],
            "launch_specification": {"volumes": [], "ssh_keys": ["sshkey_0001"],
                                     "startup_script": None, "kubernetes_cluster": None,
                                     "image_version": None, "memory_gb": None},
            "status": STATUSES[n % 5],
        }
        for n in range(BIDS)
    ]


def measure(argv, env):
    """(stdout, cpu seconds, wall seconds) of one child; its CPU time from os.wait4."""
    with tempfile.TemporaryFile() as out:
        started = time.perf_counter()
        child = subprocess.Popen(argv, env=env, stdout=out, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.perf_counter() - started
        child.returncode = os.waitstatus_to_exitcode(status)
        if child.returncode != 0:
            sys.exit(f"{argv[:4]} failed with status {child.returncode}")
        out.seek(0)
        return out.read(), usage.ru_utime + usage.ru_stime, wall


def main() -> None:
    model = Model()
    fill(model)
    double = Double(model=model)
    double.start()
    env = dict(os.environ, CORVANE_API_URL=double.url, CORVANE_API_KEY=double.key,
               CORVANE_PROJECT="proj_0001", PYTHONPATH=str(build / "python"),
               no_proxy="127.0.0.1,localhost")
    # Byte code is cached, as in an installed package.
    for key in ("http_proxy", "https_proxy", "all_proxy", "CORVANE_CLI_LOG",
                "PYTHONDONTWRITEBYTECODE"):
        env.pop(key, None)
    commands = {
        "cv instance list --all --json": [python, "-m", "corvane", "instance", "list", "--all", "--json"],
        "python http.client": [python, "-c", CLIENT],
    }
    cpu = {name: [] for name in commands}
    wall = {name: [] for name in commands}
    outputs = {}
    try:
        for name, argv in commands.items():  # warm-up, and the outputs to compare
            outputs[name] = measure(argv, env)[0]
        for _ in range(rounds):
            for name, argv in commands.items():
                seen = len(double.log)
                _, c, w = measure(argv, env)
                cpu[name].append(c)
                wall[name].append(w)
                if name.startswith("cv"):
                    pages = [r for r in double.log[seen:] if r.path == "/v2/spot/bids"]
                    cv_connections = {r.connection for r in pages}
    finally:
        double.stop()

    same = outputs["cv instance list --all --json"] == outputs["python http.client"]
    print(f"{BIDS} bids in pages of {PAGE}, {rounds} rounds, medians:")
    for name in commands:
        print(f"  {name:<32} cpu {statistics.median(cpu[name]) * 1000:8.1f} ms   "
              f"wall {statistics.median(wall[name]) * 1000:8.1f} ms")
    ours, theirs = "cv instance list --all --json", "python http.client"
    print(f"  cpu ratio  (cv / python)  {statistics.median(cpu[ours]) / statistics.median(cpu[theirs]):.3f}")
    print(f"  wall ratio (cv / python)  {statistics.median(wall[ours]) / statistics.median(wall[theirs]):.3f}")
    print(f"  bid pages of the last cv run over {len(cv_connections)} connection(s)")
    print(f"  identical documents: {'yes' if same else 'NO'}")


if __name__ == "__main__":
    main()
