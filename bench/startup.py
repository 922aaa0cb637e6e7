#!/usr/bin/env python3
"""Start-up cost of cv: the median wall time of the installed `cv --help` (the console script
that pip or pipx wrote, found on PATH) and of `python3 -m corvane --help` from the build, next to
that of a bare `python3 -c pass`, measured in one run with the commands interleaved.

Usage: bench/startup.py [build-dir] [runs]"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

build = Path(sys.argv[1] if len(sys.argv) > 1 else "build").resolve()
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 60
python = "/usr/bin/python3"
installed = shutil.which("cv")
if installed is None:
    sys.exit("startup.py: no installed `cv` on PATH (see the README's install section)")
plain = dict(os.environ, PYTHONDONTWRITEBYTECODE="1")
plain.pop("PYTHONPATH", None)  # the installed script must load the installed module
in_build = dict(plain, PYTHONPATH=str(build / "python"))
# An empty package run the same way shows what `python3 -m` itself costs.
empty = Path(tempfile.mkdtemp()) / "emptypkg"
empty.mkdir()
(empty / "__init__.py").write_text("")
(empty / "__main__.py").write_text("")
in_build["PYTHONPATH"] += os.pathsep + str(empty.parent)
commands = {
    "cv --help": ([installed, "--help"], plain),
    "python3 -m corvane --help": ([python, "-m", "corvane", "--help"], in_build),
    "python3 -c pass": ([python, "-c", "pass"], plain),
    "python3 -m emptypkg": ([python, "-m", "emptypkg"], in_build),
}


def once(argv, env):
    start = time.perf_counter()
    subprocess.run(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start


samples = {name: [] for name in commands}
for argv, env in commands.values():
    once(argv, env)  # warm the page cache
for _ in range(runs):
    for name, (argv, env) in commands.items():
        samples[name].append(once(argv, env))

print(f"installed cv: {installed}")
medians = {name: statistics.median(values) * 1000 for name, values in samples.items()}
for name, value in medians.items():
    print(f"{name:<26} median {value:7.2f} ms over {runs} runs")
bare = medians["python3 -c pass"]
for name, label in (("cv --help", "cv --help - pass"),
                    ("python3 -m corvane --help", "-m corvane --help - pass"),
                    ("python3 -m emptypkg", "of which -m")):
    print(f"{label:<26}        {medians[name] - bare:7.2f} ms")
