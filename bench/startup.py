#!/usr/bin/env python3
"""Start-up cost of cv: the median wall time of `python3 -m corvane --help` next to that of a
bare `python3 -c pass`, measured in one run with the two interleaved.

Usage: bench/startup.py [build-dir] [runs]"""

import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

build = Path(sys.argv[1] if len(sys.argv) > 1 else "build").resolve()
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 60
python = "/usr/bin/python3"
env = dict(os.environ, PYTHONPATH=str(build / "python"), PYTHONDONTWRITEBYTECODE="1")
# An empty package run the same way shows what `python3 -m` itself costs.
empty = Path(tempfile.mkdtemp()) / "emptypkg"
empty.mkdir()
(empty / "__init__.py").write_text("")
(empty / "__main__.py").write_text("")
env["PYTHONPATH"] += os.pathsep + str(empty.parent)
commands = {
    "cv --help": [python, "-m", "corvane", "--help"],
    "python3 -c pass": [python, "-c", "pass"],
    "python3 -m emptypkg": [python, "-m", "emptypkg"],
}


def once(argv):
    start = time.perf_counter()
    subprocess.run(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start


samples = {name: [] for name in commands}
for argv in commands.values():
    once(argv)  # warm the page cache
for _ in range(runs):
    for name, argv in commands.items():
        samples[name].append(once(argv))

medians = {name: statistics.median(values) * 1000 for name, values in samples.items()}
for name, value in medians.items():
    print(f"{name:<20} median {value:7.2f} ms over {runs} runs")
print(f"{'difference':<18}        {medians['cv --help'] - medians['python3 -c pass']:7.2f} ms")
print(f"{'of which -m':<18}        {medians['python3 -m emptypkg'] - medians['python3 -c pass']:7.2f} ms")
