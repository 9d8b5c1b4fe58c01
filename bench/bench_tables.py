"""Tables out: a sheet as Arrow columns, against fastexcel, which polars reads spreadsheets with.

The 1,000,000-cell workbook of bench_xlsx_read.py (shared strings, numbers, dates and
formulas with cached values, no header row). Rows: the file's sheet straight to a polars
DataFrame (`pelorix.xlsx.read_table(...).to_polars()` against fastexcel's
`load_sheet(...).to_polars()`); a loaded snapshot to Arrow (`pelorix.tables.table` against
reading the sheet from its file, so the conversion is never the bottleneck); and the peak
memory of each direct path, each measured in a child process of its own.
"""

from __future__ import annotations

import pathlib
import subprocess
import sys
import tempfile

from bench_xlsx_read import CELLS, write_workbook
from harness import Result, best_time

import pelorix.tables
import pelorix.xlsx

PEAK_PROBE = """
import sys
def status(key):  # kB figures of this process's own memory
    for line in open("/proc/self/status"):
        if line.startswith(key + ":"):
            return int(line.split()[1]) * 1024
import polars, pyarrow, fastexcel, pelorix.xlsx  # every library loaded before the base
base = status("VmRSS")
if sys.argv[2] == "pelorix":
    frame = pelorix.xlsx.read_table(sys.argv[1], header_row=None).to_polars()
else:
    frame = fastexcel.read_excel(sys.argv[1]).load_sheet(0, header_row=None).to_polars()
print(status("VmHWM") - base)
"""


def peak(path: pathlib.Path, reader: str) -> int:
    out = subprocess.run([sys.executable, "-c", PEAK_PROBE, str(path), reader], check=True, capture_output=True,
                         text=True)
    return int(out.stdout)


def fastexcel_polars(path: pathlib.Path):
    import fastexcel

    return fastexcel.read_excel(str(path)).load_sheet(0, header_row=None).to_polars()


def run() -> list[Result]:
    results = []
    with tempfile.TemporaryDirectory() as tmp:
        path = pathlib.Path(tmp) / "cells.xlsx"
        write_workbook(path, 1)
        frame = pelorix.xlsx.read_table(path, header_row=None).to_polars()
        assert frame.shape[0] * frame.shape[1] == CELLS
        assert frame.rows() == fastexcel_polars(path).rows()
        del frame
        kept: list[object] = []
        ours = best_time(lambda: kept.append(pelorix.xlsx.read_table(path, header_row=None).to_polars()), repeat=3,
                         setup=kept.clear)
        anchor = best_time(lambda: kept.append(fastexcel_polars(path)), repeat=3, setup=kept.clear)
        results.append(Result("read_table, 1M cells, to polars", "fastexcel load_sheet().to_polars()", ours, anchor,
                              "s", "<= 0.6"))

        sheet = pelorix.xlsx.read(path).sheets[0]
        convert = best_time(lambda: kept.append(pelorix.tables.table(sheet, header_row=None)), repeat=5,
                            setup=kept.clear)
        read = best_time(lambda: kept.append(pelorix.xlsx.read(path)), repeat=3, setup=kept.clear)
        kept.clear()
        results.append(Result("table of a loaded 1M-cell snapshot", "pelorix.xlsx.read of its file", convert, read,
                              "s", "<= 0.25"))
        results.append(Result("read_table peak memory, 1M cells", "fastexcel's, to polars", peak(path, "pelorix"),
                              peak(path, "fastexcel"), "B", "<= 1.3"))
    return results
