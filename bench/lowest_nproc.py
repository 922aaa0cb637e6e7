#!/usr/bin/env python3
"""The lowest RLIMIT_NPROC under which `cv ssh NAME --no-wait true` works on a bid of eight nodes
whose programs all run at once (each waits, with shell builtins only, until all eight have
started): the processes and threads one run needs at once. Each try runs in a forked host under a user of
its own, so that no other process counts. Needs root.

Usage: bench/lowest_nproc.py [build-dir]"""

import os
import resource
import sys
import tempfile
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(REPO / "tests" / "e2e"))

from double import Double  # noqa: E402
from test_ssh import add_bid, instance  # noqa: E402

build = Path(sys.argv[1] if len(sys.argv) > 1 else REPO / "build").resolve()
sys.path.insert(0, str(build / "python"))

from corvane import _corv  # noqa: E402


def works_under(limit: int) -> bool:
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


with tempfile.TemporaryDirectory() as home:
    os.chmod(home, 0o755)
    fake = Path(home) / "ssh"
    ran = Path(home) / "ran"
    fake.write_text(
        "#!/bin/sh\n"
        f'd="{ran}/$PPID.$$"; : > "$d"; i=0\n'
        f'while set -- "{ran}"/*; [ $# -lt 8 ] && [ $i -lt 20000 ]; do i=$((i+1)); done\n'
        '[ $# -ge 8 ]\n'
    )
    fake.chmod(0o755)
    ran.mkdir()
    os.chmod(ran, 0o777)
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
    saved_out = os.dup(1)
    os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
    try:
        lowest = next(n for n in range(1, 200) if works_under(n) and works_under(n))
    finally:
        server.stop()
    os.dup2(saved_out, 1)
    print(f"lowest RLIMIT_NPROC for eight nodes: {lowest}")
