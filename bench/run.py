"""Runs every bench/bench_*.py and prints one table of ratios against the anchors.

Each module defines `run() -> list[harness.Result]`. Usage: python bench/run.py [name ...]
"""

from __future__ import annotations

import importlib
import os
import pathlib
import platform
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from harness import Result  # noqa: E402


def fmt(value: float, unit: str) -> str:
    if unit == "s":
        return f"{value * 1e3:10.2f} ms"
    if unit == "B":
        return f"{value:10.1f} B "
    return f"{value:10.3f} {unit}"


def interpreter() -> str:
    """Which interpreter the figures come from: its version, its compiler, and the
    installation it belongs to (a pyenv build, a distribution's package, ...)."""
    base = os.path.realpath(getattr(sys, "_base_executable", sys.executable))
    return f"CPython {platform.python_version()} ({platform.python_compiler()}), {base}"


def main(argv: list[str]) -> int:
    names = argv or sorted(p.stem for p in HERE.glob("bench_*.py"))
    results: list[Result] = []
    for name in names:
        module = importlib.import_module(name if name.startswith("bench_") else f"bench_{name}")
        print(f"running {module.__name__} ...", file=sys.stderr, flush=True)
        results.extend(module.run())
    print(f"interpreter: {interpreter()}")
    header = f"{'benchmark':44} {'anchor':34} {'pelorix':>13} {'anchor':>13} {'ratio':>8}  target     met"
    print(header)
    print("-" * len(header))
    for r in results:
        print(
            f"{r.benchmark:44} {r.anchor:34} {fmt(r.measured, r.unit)} {fmt(r.reference, r.unit)}"
            f" {r.ratio:8.3f}  {r.target:9}  {'yes' if r.met() else 'NO'}"
        )
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
