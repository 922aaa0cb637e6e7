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
import threading
import time
from pathlib import Path

from ssh_double import cv_module, ssh_double

_corv = cv_module(sys.argv[1] if len(sys.argv) > 1 else None)
size = int(float(sys.argv[2] if len(sys.argv) > 2 else 0) * 2**30)
rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 20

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

# Exits at once, unless told to hold: then it says it runs and waits for the word to go.
FAKE = (
    '[ -n "$HOLD" ] || exit 0\n'
    'touch "$HOLD/ready.$$"\n'
    'while [ ! -e "$HOLD/go" ]; do sleep 0.01; done\n'
)


def timed(name):
    started = time.perf_counter()
    if _corv.run(["cv", "ssh", name, "--no-wait", "true"]) != 0:
        sys.exit("a run failed")
    return time.perf_counter() - started


with ssh_double(FAKE, {"solo": 1, "octo": 8}) as home:
    one = statistics.median(timed("solo") for _ in range(rounds))
    eight = statistics.median(timed("octo") for _ in range(rounds))

    hold = home / "hold"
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
print(f"{size / 2**30:g} GiB: one node {one * 1000:.1f} ms, eight nodes {eight * 1000:.1f} ms; "
      f"rewrite during a run: {faults} faults, {rewrite * 1000:.0f} ms, "
      f"commit charge {(during - before) / 1024:+.0f} MiB")
