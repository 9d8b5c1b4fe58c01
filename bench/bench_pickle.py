"""Pickling a finder: a 1,000,000-cell Finder pickled and loaded back, against reading
the same sheet from its .xlsx file (the workbook of bench_xlsx_read.py). What each
returns is kept past the timed call and freed between runs."""

from __future__ import annotations

import pathlib
import pickle
import tempfile

from bench_xlsx_read import CELLS, write_workbook
from harness import Result, best_time

import pelorix.xlsx


def run() -> list[Result]:
    with tempfile.TemporaryDirectory() as tmp:
        path = pathlib.Path(tmp) / "cells.xlsx"
        write_workbook(path, 1)
        finder = pelorix.xlsx.read(path)
        assert len(finder.get_sheet_index(0).cells) == CELLS
        kept: list[object] = []
        ours = best_time(lambda: kept.append(pickle.loads(pickle.dumps(finder, pickle.HIGHEST_PROTOCOL))), repeat=5,
                         setup=kept.clear)
        read = best_time(lambda: kept.append(pelorix.xlsx.read(path)), repeat=3, setup=kept.clear)
        kept.clear()
    return [Result("pickle + load a Finder, 1M cells", "pelorix.xlsx.read of its .xlsx", ours, read, "s", "<= 0.3")]
