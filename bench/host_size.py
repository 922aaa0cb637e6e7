#!/usr/bin/env python3
"""What a program's start costs a big host: a Python host holding SIZE GiB of written memory runs
`cv ssh NAME --no-wait true` against the service double (a fake `ssh` that exits at once), on a
bid of one node and on one of eight, and prints the median time of one run of each. Then, while
eight programs run, the host rewrites its memory once: the page faults that takes, its time, and
the growth of the machine's commit charge while the programs run. Run it for each build and size,
side by side.

Usage: bench/host_size.py [build-dir] [size-gib] [rounds]"""

import os
import resource
import statistics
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
size = int(float(sys.argv[2] if len(sys.argv) > 2 else 0) * 2**30)
rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 20
sys.path.insert(0, str(build / "python"))

from corvane import _corv  # noqa: E402

PAGE = 4096
ballast = bytearray(size)
pages = memoryview(ballast)[::PAGE]


def write_every_page(value):
    pages[:] = bytes([value]) * len(pages)


def committed_kib():
    for line in Path("/proc/meminfo").read_text().splitlines():
        if line.startswith("Committed_AS:"):
            return int(line.split()[1])
    return 0


write_every_page(1)

with tempfile.TemporaryDirectory() as home:
    fake = Path(home) / "ssh"
    # Exits at once, unless told to hold: then it says it runs and waits for the word to go.
    fake.write_text(
        "#!/bin/sh\n"
        '[ -n "$HOLD" ] || exit 0\n'
        'touch "$HOLD/ready.$$"\n'
        'while [ ! -e "$HOLD/go" ]; do sleep 0.01; done\n'
    )
    fake.chmod(0o755)
    server = Double()
    server.model.projects = [
        {"qid": "proj_0001", "name": "research", "created_at": "2026-01-05T09:00:00+00:00"}
    ]
    add_bid(server.model, "bid_solo", "solo", "Allocated", [instance("i_s0", "solo-0", "10.9.0.1")])
    add_bid(server.model, "bid_octo", "octo", "Allocated",
            [instance(f"i_o{n}", f"octo-{n}", f"10.8.0.{n}") for n in range(8)])
    server.start()
    os.environ.update(HOME=home, XDG_CONFIG_HOME=home, PATH=f"{home}:{os.environ['PATH']}",
                      CORVANE_API_URL=server.url, CORVANE_API_KEY=server.key,
                      CORVANE_PROJECT="proj_0001", no_proxy="127.0.0.1,localhost")
    saved_out = os.dup(1)
    os.dup2(os.open(os.devnull, os.O_WRONLY), 1)

    def timed(name):
        started = time.perf_counter()
        if _corv.run(["cv", "ssh", name, "--no-wait", "true"]) != 0:
            sys.exit("a run failed")
        return time.perf_counter() - started

    try:
        one = statistics.median(timed("solo") for _ in range(rounds))
        eight = statistics.median(timed("octo") for _ in range(rounds))

        hold = Path(home) / "hold"
        hold.mkdir()
        os.environ["HOLD"] = str(hold)
        before = committed_kib()
        held = threading.Thread(target=timed, args=("octo",))
        held.start()
        while len(list(hold.glob("ready.*"))) < 8:
            time.sleep(0.01)
        during = committed_kib()
        faults = resource.getrusage(resource.RUSAGE_THREAD).ru_minflt
        started = time.perf_counter()
        write_every_page(2)
        rewrite = time.perf_counter() - started
        faults = resource.getrusage(resource.RUSAGE_THREAD).ru_minflt - faults
        (hold / "go").touch()
        held.join()
    finally:
        server.stop()
    os.dup2(saved_out, 1)
    print(f"{size / 2**30:g} GiB: one node {one * 1000:.1f} ms, eight nodes {eight * 1000:.1f} ms; "
          f"rewrite during a run: {faults} faults, {rewrite * 1000:.0f} ms, "
          f"commit charge {(during - before) / 1024:+.0f} MiB")
