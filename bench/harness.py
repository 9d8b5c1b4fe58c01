"""Shared pieces of the benchmark suite.

Every benchmark measures pelorix and its anchors in the same run, on the same data,
and reports ratios: a figure is only ever compared with another taken minutes apart
on the same machine, never with a fixed time.
"""

from __future__ import annotations

import gc
import time
from dataclasses import dataclass
from typing import Callable


def best_time(fn: Callable[[], object], repeat: int = 5, setup: Callable[[], object] | None = None) -> float:
    """The fastest of `repeat` runs of fn(), in seconds (the least disturbed run)."""
    best = float("inf")
    for _ in range(repeat):
        if setup is not None:
            setup()
        gc.collect()
        gc.disable()
        try:
            start = time.perf_counter()
            fn()
            elapsed = time.perf_counter() - start
        finally:
            gc.enable()
        best = min(best, elapsed)
    return best


@dataclass
class Result:
    """One comparison: `ratio` is measured/anchor, read against `target`."""

    benchmark: str
    anchor: str
    measured: float  # pelorix's figure (seconds, bytes, ...)
    reference: float  # the anchor's figure, same unit
    unit: str
    target: str  # e.g. "<= 0.2" (pelorix at most a fifth of the anchor)

    @property
    def ratio(self) -> float:
        return self.measured / self.reference if self.reference else float("inf")

    def met(self) -> bool:
        op, value = self.target.split()
        limit = float(value)
        return self.ratio <= limit if op == "<=" else self.ratio >= limit


class Cell:
    """A cell object as report code hands it to create_finder."""

    def __init__(self, row, column, value, data_type, formula=None):
        self.row = row
        self.column = column
        self.value = value
        self.formula = formula
        self.data_type = data_type


class Sheet:
    """A sheet object as report code hands it to create_finder."""

    def __init__(self, cells, merge_cells=None):
        self.name = "Data"
        self.sheet_state = "visible"
        self.merge_cells = merge_cells
        self.cells = cells


# ---- A realistic report sheet ---------------------------------------------------------
#
# Real sheets are about half numbers and date-times. Shares of the cells, mixed at
# random (seeded, the same in every run): 5% empty, 1% "Total" rows, 28% item texts,
# 14% short labels, 20% integers, 18% decimals, 14% date-times.
REALISTIC_NEEDLE = "Total"  # only the "Total" rows hold it
_REALISTIC_SHARES = [("empty", 5), ("total", 1), ("item", 28), ("label", 14), ("integer", 20), ("decimal", 18),
                     ("date", 14)]
_LABELS = ["EUR", "USD", "open", "paid", "overdue", "North", "South", "pcs", "kg", "n/a", "A-1", "B-2"]
_WORDS = ["item", "Widget", "Bolt M8", "Service fee", "Cable 3m", "Licence", "Freight", "Paper A4"]


def realistic_cells(n: int) -> list[tuple[str, str]]:
    """The cells of a realistic sheet in sheet order, as (text form, data type code):
    an empty cell is ("", "General"). Each text is its own text form: a writable sheet
    given the text infers the value back."""
    import random

    rng = random.Random(20240105)
    kinds = rng.choices([k for k, _ in _REALISTIC_SHARES], weights=[w for _, w in _REALISTIC_SHARES], k=n)
    cells = []
    for kind in kinds:
        if kind == "empty":
            cells.append(("", "General"))
        elif kind == "total":
            cells.append((rng.choice(["Total", "Total North", "Grand Total", "Total Q3"]), "s"))
        elif kind == "item":
            cells.append((f"{rng.choice(_WORDS)} {rng.randrange(100_000):05d}", "s"))
        elif kind == "label":
            cells.append((rng.choice(_LABELS), "s"))
        elif kind == "integer":
            cells.append((str(rng.randrange(-500, 100_000)), "n"))
        elif kind == "decimal":
            cents = rng.randrange(1, 10_000_000)
            cells.append((str((cents if cents % 10 else cents + 3) / 100), "n"))  # never a whole number
        else:
            day = f"2024-{rng.randrange(1, 13):02d}-{rng.randrange(1, 29):02d}"
            time = "00:00:00" if rng.random() < 0.6 else f"{rng.randrange(24):02d}:{rng.randrange(60):02d}:00"
            cells.append((f"{day} {time}", "d"))
    return cells
