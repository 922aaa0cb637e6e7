"""Build backend of the corvane package: builds the native module with CMake and packs the wheel
itself, so that installing needs nothing from a package index."""

from __future__ import annotations

import base64
import hashlib
import os
import shutil
import subprocess
import sys
import sysconfig
import tomllib
import zipfile
from pathlib import Path

SOURCE = Path.cwd()
# Inside the source tree, so that a second install only rebuilds what changed and compilations
# see the same relative paths from any checkout (compiler caches hit across clones).
BUILD = SOURCE / "build-wheel"
# The module is built for the stable ABI of 3.11: one wheel for every CPython from 3.11 on.
TAG = "cp311-abi3-" + sysconfig.get_platform().replace("-", "_").replace(".", "_")
PACKAGE_FILES = ("__init__.py", "__main__.py")
MODULE = "_corv.abi3.so"


def _project() -> dict:
    with open(SOURCE / "pyproject.toml", "rb") as f:
        return tomllib.load(f)["project"]


def _dist_info_name(project: dict) -> str:
    return f"{project['name']}-{project['version']}.dist-info"


def _metadata_files(project: dict) -> dict[str, bytes]:
    metadata = [
        "Metadata-Version: 2.1",
        f"Name: {project['name']}",
        f"Version: {project['version']}",
        f"Summary: {project['description']}",
        f"Requires-Python: {project['requires-python']}",
    ]
    wheel = ["Wheel-Version: 1.0", "Generator: corvane_build", "Root-Is-Purelib: false",
             f"Tag: {TAG}"]
    scripts = [f"{name} = {target}" for name, target in project.get("scripts", {}).items()]
    return {
        "METADATA": "\n".join(metadata).encode() + b"\n",
        "WHEEL": "\n".join(wheel).encode() + b"\n",
        "entry_points.txt": "\n".join(["[console_scripts]", *scripts]).encode() + b"\n",
    }


def _build_module() -> Path:
    generator = ["-G", "Ninja"] if shutil.which("ninja") else []
    # The interpreter running this backend, not whatever `python3` comes first on PATH (a pyenv
    # shim there makes CMake pick the wrong headers).
    configure = ["cmake", "-S", str(SOURCE), "-B", str(BUILD), *generator,
                 "-DCMAKE_BUILD_TYPE=Release", "-DCORV_TESTS=OFF",
                 f"-DPython_EXECUTABLE={sys.executable}"]
    # With paths taken relative to the source tree, ccache hits across clones and copies.
    env = dict(os.environ)
    env.setdefault("CCACHE_BASEDIR", str(SOURCE))
    subprocess.run(configure, check=True, stdout=sys.stderr, env=env)
    # cmake reads the job limit from CMAKE_BUILD_PARALLEL_LEVEL when it is set.
    subprocess.run(["cmake", "--build", str(BUILD), "--target", "_corv"], check=True,
                   stdout=sys.stderr, env=env)
    return BUILD / "python" / "corvane" / MODULE


def _record_line(name: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def get_requires_for_build_wheel(config_settings=None) -> list:
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None) -> str:
    project = _project()
    target = Path(metadata_directory) / _dist_info_name(project)
    target.mkdir(parents=True, exist_ok=True)
    for name, data in _metadata_files(project).items():
        (target / name).write_bytes(data)
    return target.name


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None) -> str:
    project = _project()
    module = _build_module()
    files = {f"corvane/{name}": (SOURCE / "python" / "corvane" / name).read_bytes()
             for name in PACKAGE_FILES}
    files[f"corvane/{MODULE}"] = module.read_bytes()
    dist_info = _dist_info_name(project)
    for name, data in _metadata_files(project).items():
        files[f"{dist_info}/{name}"] = data
    record = [_record_line(name, data) for name, data in files.items()]
    record.append(f"{dist_info}/RECORD,,")
    files[f"{dist_info}/RECORD"] = ("\n".join(record) + "\n").encode()

    wheel_name = f"{project['name']}-{project['version']}-{TAG}.whl"
    with zipfile.ZipFile(Path(wheel_directory) / wheel_name, "w", zipfile.ZIP_DEFLATED) as wheel:
        for name, data in files.items():
            info = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
            info.external_attr = (0o755 if name.endswith(".so") else 0o644) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            wheel.writestr(info, data)
    return wheel_name
