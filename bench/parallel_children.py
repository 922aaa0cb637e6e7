#!/usr/bin/env python3
"""`cv ssh NAME --no-wait true` on a bid of eight nodes, `rounds` times in one process, against
the service double with a fake `ssh` that exits at once: the cost of starting eight children in
parallel and collecting them. Time the whole process from outside, this build against another.

Usage: bench/parallel_children.py [build-dir] [rounds]"""

import os
import sys
import tempfile
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(REPO / "tests" / "e2e"))

from double import Double  # noqa: E402
from test_ssh import add_bid, instance  # noqa: E402

build = Path(sys.argv[1] if len(sys.argv) > 1 else REPO / "build").resolve()
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 20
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
    add_bid(server.model, "bid_octo", "octo", "Allocated",
            [instance(f"i_o{n}", f"octo-{n}", f"10.8.0.{n}") for n in range(8)])
    server.start()
    os.environ.update(HOME=home, XDG_CONFIG_HOME=home, PATH=f"{home}:{os.environ['PATH']}",
                      CORVANE_API_URL=server.url, CORVANE_API_KEY=server.key,
                      CORVANE_PROJECT="proj_0001", no_proxy="127.0.0.1,localhost")
    os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
    try:
        for _ in range(rounds):
            if _corv.run(["cv", "ssh", "octo", "--no-wait", "true"]) != 0:
                sys.exit("a round failed")
    finally:
        server.stop()
