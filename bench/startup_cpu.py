#!/usr/bin/env python3
"""CPU cost of `python3 -m corvane --help` over `python3 -m` on an empty package, for one or more
builds side by side: the commands run interleaved, each child's CPU time (user + system) comes
from os.wait4, and the figure is the median of the pairwise differences. Byte code is cached, as
in an installed package.

Usage: bench/startup_cpu.py [runs] [build-dir ...]"""

import os
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

runs = int(sys.argv[1]) if len(sys.argv) > 1 else 300
builds = [Path(b).resolve() for b in sys.argv[2:]] or [Path("build").resolve()]
python = "/usr/bin/python3"
base = dict(os.environ)
base.pop("PYTHONDONTWRITEBYTECODE", None)
empty = Path(tempfile.mkdtemp()) / "emptypkg"
empty.mkdir()
(empty / "__init__.py").write_text("")
(empty / "__main__.py").write_text("")

commands = {"empty": ([python, "-m", "emptypkg"], dict(base, PYTHONPATH=str(empty.parent)))}
for build in builds:
    commands[str(build)] = (
        [python, "-m", "corvane", "--help"],
        dict(base, PYTHONPATH=str(build / "python")),
    )

devnull = os.open(os.devnull, os.O_WRONLY)


def cpu_ms(argv, env):
    child = subprocess.Popen(argv, env=env, stdout=devnull, stderr=devnull)
    _, _, usage = os.wait4(child.pid, 0)
    return (usage.ru_utime + usage.ru_stime) * 1000


samples = {name: [] for name in commands}
for argv, env in commands.values():
    cpu_ms(argv, env)  # writes the byte code and warms the page cache
for _ in range(runs):
    for name, (argv, env) in commands.items():
        samples[name].append(cpu_ms(argv, env))

for name, values in samples.items():
    print(f"{name}: median {statistics.median(values):.2f} ms CPU over {runs} runs")
for build in builds:
    pairs = [a - b for a, b in zip(samples[str(build)], samples["empty"])]
    print(f"{build} --help over the empty package: {statistics.median(pairs):+.2f} ms")
