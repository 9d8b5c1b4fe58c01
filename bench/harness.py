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
