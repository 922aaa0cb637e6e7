#!/usr/bin/env python3
"""The service client's engine against the double on loopback: how soon a join returns when its
first member fails while the other request hangs for ten seconds, 100 sequential bid pages on one
connection, and leaving the runtime while a request hangs. Needs a build with client_probe.

Usage: bench/client_engine.py [build-dir] [runs]"""

import json
import os
import statistics
import subprocess
import sys
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(REPO / "tests" / "e2e"))
from double import Answer, Double, Model  # noqa: E402

build = Path(sys.argv[1] if len(sys.argv) > 1 else "build").resolve()
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 10
probe = str(build / "client_probe")

double = Double(model=Model.sample())
double.start()
double.model.bids = [dict(double.model.bids[0], qid=f"bid_{i:04d}") for i in range(100)]
env = dict(
    os.environ,
    no_proxy="127.0.0.1",
    CORVANE_API_URL=double.url,
    CORVANE_API_KEY=double.key,
    CORVANE_PROJECT="proj_0001",
)


def run(*args):
    done = subprocess.run([probe, *args], env=env, capture_output=True, text=True, timeout=60)
    if done.returncode != 0:
        sys.exit(done.stderr)
    return json.loads(done.stdout)


joins, pages, abandons = [], [], []
for _ in range(runs):
    double.script("GET", "/v2/me", Answer(500, b"{}", delay_head=0.05, times=1))
    double.script("GET", "/v2/projects", Answer(200, b"[]", delay_head=10, times=1))
    joins.append(run("join-ops")["millis"])
    first = len(double.log)
    out = run("pages", "100")
    assert out["pages"] == 100 and out["connections"] == 1
    assert len({r.connection for r in double.log[first:]}) == 1
    pages.append(out["millis"])
    double.script("GET", "/hang", Answer(200, b"{}", delay_head=10, times=1))
    abandons.append(run("abandon", double.url + "/hang")["total_millis"])
double.stop()

print(f"join, first error after 50 ms, other member held 10 s: median {statistics.median(joins):7.2f} ms")
print(f"100 sequential bid pages, one connection:            median {statistics.median(pages):7.2f} ms")
print(f"runtime left after 200 ms with a request hanging:     median {statistics.median(abandons):7.2f} ms (whole process)")
