"""A new process importing pelorix against one importing two standard modules.

Report code often runs as short processes: the import is part of every run. Both
processes start the same interpreter with the same environment, so the interpreter's
own start-up is in both figures.
"""

from __future__ import annotations

import subprocess
import sys
import time

from harness import Result


def process_time(code: str, repeat: int = 20) -> float:
    """The fastest of `repeat` runs of a new interpreter running `code`, in seconds."""
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        subprocess.run([sys.executable, "-c", code], check=True)
        best = min(best, time.perf_counter() - start)
    return best


def run() -> list[Result]:
    ours = process_time("import pelorix, pelorix.xlsx")
    anchor = process_time("import json, sqlite3")
    return [Result("new process: import pelorix, pelorix.xlsx", "new process: import json, sqlite3",
                   ours, anchor, "s", "<= 0.6")]
