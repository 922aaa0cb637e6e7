#!/usr/bin/env python3
"""Runs that start a program, from several host threads at once: each thread loops
`cv ssh NAME --no-wait true` on a bid of one node (a fake `ssh` that exits at once) for the given
seconds; prints how many runs ended, all threads together.

Usage: bench/threaded_runs.py [build-dir] [threads] [seconds]"""

import sys
import threading
import time

from ssh_double import cv_module, ssh_double

_corv = cv_module(sys.argv[1] if len(sys.argv) > 1 else None)
threads = int(sys.argv[2]) if len(sys.argv) > 2 else 6
seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 10

ended = []
failed = []
with ssh_double("exit 0\n", {"solo": 1}):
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
print(f"{threads} threads, {seconds:g} s: {sum(ended)} runs, {len(failed)} failed")
