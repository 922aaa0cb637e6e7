#!/usr/bin/env python3
"""Runs that start a program, from several host threads at once: each thread loops
`cv ssh NAME --no-wait true` on a bid of one node (a fake `ssh` that exits at once) for the given
seconds; prints how many runs ended, all threads together.

Usage: bench/threaded_runs.py [build-dir] [threads] [seconds]"""

import os
import sys
import tempfile
import threading
import time
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(REPO / "tests" / "e2e"))

from double import Double  # noqa: E402
from test_ssh import add_bid, instance  # noqa: E402

build = Path(sys.argv[1] if len(sys.argv) > 1 else REPO / "build").resolve()
threads = int(sys.argv[2]) if len(sys.argv) > 2 else 6
seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 10
sys.path.insert(0, str(build / "python"))

from corvane import _corv  # noqa: E402

with tempfile.TemporaryDirectory() as home:
    fake = Path(home) / "ssh"
    fake.write_text("#!/bin/sh\nexit 0\n")
    fake.chmod(0o755)
    server = Double()
    server.model.projects = [
        {"qid": "proj_0001", "name": "research", "created_at": "2026-01-05T09:00:00+00:00"}
    ]
    add_bid(server.model, "bid_solo", "solo", "Allocated", [instance("i_s0", "solo-0", "10.9.0.1")])
    server.start()
    os.environ.update(HOME=home, XDG_CONFIG_HOME=home, PATH=f"{home}:{os.environ['PATH']}",
                      CORVANE_API_URL=server.url, CORVANE_API_KEY=server.key,
                      CORVANE_PROJECT="proj_0001", no_proxy="127.0.0.1,localhost")
    saved_out = os.dup(1)
    os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
    ended = []
    failed = []
    deadline = time.monotonic() + seconds

    def loop():
        count = 0
        while time.monotonic() < deadline:
            if _corv.run(["cv", "ssh", "solo", "--no-wait", "true"]) != 0:
                failed.append(1)
            count += 1
        ended.append(count)

    workers = [threading.Thread(target=loop) for _ in range(threads)]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    server.stop()
    os.dup2(saved_out, 1)
    print(f"{threads} threads, {seconds:g} s: {sum(ended)} runs, {len(failed)} failed")
