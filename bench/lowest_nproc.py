#!/usr/bin/env python3
"""The lowest RLIMIT_NPROC under which `cv ssh NAME --no-wait true` works on a bid of eight nodes
whose programs all run at once (each waits, with shell builtins only, until all eight have
started): the processes and threads one run needs at once. Each try runs in a forked host under a
user of its own, so that no other process counts. Needs root.

Usage: bench/lowest_nproc.py [build-dir]"""

import os
import resource
import sys

from ssh_double import cv_module, ssh_double

_corv = cv_module(sys.argv[1] if len(sys.argv) > 1 else None)


def works_under(limit: int, ran) -> bool:
    for entry in ran.iterdir():
        entry.unlink()
    child = os.fork()
    if child == 0:
        user = 300000 + limit
        os.setresuid(user, user, user)
        resource.setrlimit(resource.RLIMIT_NPROC, (limit, limit))
        try:
            code = _corv.run(["cv", "ssh", "octo", "--no-wait", "true"])
        except Exception:
            code = 1
        os._exit(code)
    return os.waitstatus_to_exitcode(os.waitpid(child, 0)[1]) == 0


# The folder the programs mark themselves in, made world-writable before each home's use.
FAKE = (
    'ran="$HOME/ran"; : > "$ran/$PPID.$$"; i=0\n'
    'while set -- "$ran"/*; [ $# -lt 8 ] && [ $i -lt 20000 ]; do i=$((i+1)); done\n'
    '[ $# -ge 8 ]\n'
)

with ssh_double(FAKE, {"octo": 8}) as home:
    ran = home / "ran"
    ran.mkdir()
    os.chmod(ran, 0o777)
    lowest = next(n for n in range(1, 200) if works_under(n, ran) and works_under(n, ran))
print(f"lowest RLIMIT_NPROC for eight nodes: {lowest}")
