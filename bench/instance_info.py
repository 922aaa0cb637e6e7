#!/usr/bin/env python3
"""`cv instance info NAME` against the service double with its sample data, next to a plain
Python client doing the same two requests over one http.client connection, json.loads and a
printed summary. The two run alternately; each child's CPU time (user + system) comes from
os.wait4.

Usage: bench/instance_info.py [build-dir] [rounds]"""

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

build = Path(sys.argv[1] if len(sys.argv) > 1 else REPO / "build").resolve()
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 30
python = "/usr/bin/python3"
NAME = "train-llm"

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
def pages(path):
    records, cursor = [], None
    while True:
        sep = "&" if "?" in path else "?"
        page = get(path + (sep + "next_cursor=" + quote(cursor) if cursor else ""))
        records.extend(page["data"])
        cursor = page.get("next_cursor")
        if cursor is None:
            return records
name = sys.argv[1]
sys.stdout.write(f"Looking for bid '{name}'...\n")
bid = pages("/v2/spot/bids?name=" + quote(name))[0]
nodes = [i for i in pages("/v2/instances?project=" + quote(bid["project"]))
         if i["qid"] in bid["instances"]]
sys.stdout.write(f"\nBid: {bid['name']}\n{'=' * 40}\nQID:            {bid['qid']}\n"
                 f"Project:        {bid['project']}\nStatus:         {bid['status']}\n"
                 f"Instance Type:  {bid['instance_type']}\nRegion:         {bid['region']}\n"
                 f"Max Price:      ${bid['limit_price']}/hr\n"
                 f"Instances:      {len(bid['instances'])}/{bid['instance_quantity']}\n"
                 f"Created:        {bid['created_at']}\nCreated By:     {bid['created_by']}\n")
for n, node in enumerate(sorted(nodes, key=lambda i: i["name"])):
    sys.stdout.write(f"{n} {node['name']} {node['status']} {node.get('private_ip')}\n")
'''


def measure(argv, env):
    """(cpu seconds, wall seconds) of one child; its CPU time from os.wait4."""
    with tempfile.TemporaryFile() as out:
        started = time.perf_counter()
        child = subprocess.Popen(argv, env=env, stdout=out, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.perf_counter() - started
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit(f"{argv[:4]} failed with status {os.waitstatus_to_exitcode(status)}")
        return usage.ru_utime + usage.ru_stime, wall


def main() -> None:
    double = Double(model=Model.sample())
    double.start()
    home = tempfile.mkdtemp()
    env = dict(os.environ, CORVANE_API_URL=double.url, CORVANE_API_KEY=double.key,
               CORVANE_PROJECT="proj_0001", PYTHONPATH=str(build / "python"), HOME=home,
               XDG_CONFIG_HOME=home, no_proxy="127.0.0.1,localhost")
    # Byte code is cached, as in an installed package.
    for key in ("http_proxy", "https_proxy", "all_proxy", "CORVANE_CLI_LOG",
                "PYTHONDONTWRITEBYTECODE"):
        env.pop(key, None)
    commands = {
        f"cv instance info {NAME}": [python, "-m", "corvane", "instance", "info", NAME],
        "python http.client": [python, "-c", CLIENT, NAME],
    }
    cpu = {name: [] for name in commands}
    wall = {name: [] for name in commands}
    try:
        for argv in commands.values():
            measure(argv, env)  # warm-up
        for _ in range(rounds):
            for name, argv in commands.items():
                c, w = measure(argv, env)
                cpu[name].append(c)
                wall[name].append(w)
    finally:
        double.stop()

    print(f"instance info against the sample data, {rounds} rounds, medians:")
    for name in commands:
        print(f"  {name:<32} cpu {statistics.median(cpu[name]) * 1000:8.2f} ms   "
              f"wall {statistics.median(wall[name]) * 1000:8.2f} ms")
    ours, theirs = commands
    print(f"  cpu ratio  (cv / python)  {statistics.median(cpu[ours]) / statistics.median(cpu[theirs]):.3f}")
    print(f"  wall ratio (cv / python)  {statistics.median(wall[ours]) / statistics.median(wall[theirs]):.3f}")


if __name__ == "__main__":
    main()
