"""The arrows between the source folders: the output forms stand below the operations layer,
the utilities below the terminal, and commands reach the client's text helpers only through the
utilities."""

from __future__ import annotations

import re
from pathlib import Path

import pytest

SRC = Path(__file__).resolve().parents[2] / "cli" / "src"
INCLUDE = re.compile(r'^#include "([^"]+)"', re.M)


def includes(folder: str) -> dict:
    found = {}
    for path in sorted((SRC / folder).rglob("*.[ch]pp")):
        found[str(path.relative_to(SRC))] = INCLUDE.findall(path.read_text())
    return found


@pytest.mark.parametrize(
    "folder, forbidden",
    [
        ("output", re.compile(r"^api/")),
        ("util", re.compile(r"^(process|terminal)/")),
        ("commands", re.compile(r"^json/(escape|utf8|debug_form)\.hpp$")),
    ],
)
def test_no_include_runs_the_wrong_way(folder, forbidden):
    found = includes(folder)
    assert found, f"nothing read under {SRC / folder}"
    wrong = [(path, name) for path, names in found.items() for name in names if forbidden.match(name)]
    assert wrong == []
