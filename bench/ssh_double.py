"""What the benchmarks of `cv ssh` share: the module of a given build, and the service double with
bids of given sizes and a fake `ssh` on PATH, in a temporary home set up as the environment."""

import contextlib
import os
import sys
import tempfile
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(REPO / "tests" / "e2e"))

from double import Double  # noqa: E402
from test_ssh import add_bid, instance  # noqa: E402


def cv_module(build_argument: str | None):
    """`_corv` of the build folder given (the repository's build/ by default)."""
    build = Path(build_argument or REPO / "build").resolve()
    sys.path.insert(0, str(build / "python"))
    from corvane import _corv

    return _corv


@contextlib.contextmanager
def ssh_double(fake_ssh: str, bids: dict):
    """Yields the temporary home: `bids` maps a bid's name to its number of nodes; `fake_ssh` is
    the body of the `ssh` script. Standard output goes to /dev/null meanwhile."""
    with tempfile.TemporaryDirectory() as home:
        os.chmod(home, 0o755)
        fake = Path(home) / "ssh"
        fake.write_text("#!/bin/sh\n" + fake_ssh)
        fake.chmod(0o755)
        server = Double()
        server.model.projects = [
            {"qid": "proj_0001", "name": "research", "created_at": "2026-01-05T09:00:00+00:00"}
        ]
        for b, (name, nodes) in enumerate(bids.items()):
            add_bid(server.model, f"bid_{name}", name, "Allocated",
                    [instance(f"i_{name}{n}", f"{name}-{n}", f"10.{b}.0.{n}") for n in range(nodes)])
        server.start()
        os.environ.update(HOME=home, XDG_CONFIG_HOME=home, PATH=f"{home}:{os.environ['PATH']}",
                          CORVANE_API_URL=server.url, CORVANE_API_KEY=server.key,
                          CORVANE_PROJECT="proj_0001", no_proxy="127.0.0.1,localhost")
        saved_out = os.dup(1)
        os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
        try:
            yield Path(home)
        finally:
            server.stop()
            os.dup2(saved_out, 1)
            os.close(saved_out)
