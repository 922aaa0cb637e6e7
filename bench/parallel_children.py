#!/usr/bin/env python3
"""`cv ssh NAME --no-wait true` on a bid of eight nodes, `rounds` times in one process, against
the service double with a fake `ssh` that exits at once: the cost of starting eight children in
parallel and collecting them. Time the whole process from outside, this build against another.

Usage: bench/parallel_children.py [build-dir] [rounds]"""

import sys

from ssh_double import cv_module, ssh_double

_corv = cv_module(sys.argv[1] if len(sys.argv) > 1 else None)
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 20

with ssh_double("exit 0\n", {"octo": 8}):
    for _ in range(rounds):
        if _corv.run(["cv", "ssh", "octo", "--no-wait", "true"]) != 0:
            sys.exit("a round failed")
