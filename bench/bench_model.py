"""The writable model: writing text cells, memory per cell, reading a cell's text.

Anchors: openpyxl's worksheet (the same cells through `Worksheet.cell`), and plain
Python dict operations as the floor that no cell store can beat from Python.
"""

from __future__ import annotations

import subprocess
import sys

from harness import Result, best_time

N = 200_000
COLUMNS = 20  # cells per row: a report-shaped grid of 10,000 rows


def coordinates() -> list[tuple[int, int]]:
    return [(i // COLUMNS + 1, i % COLUMNS + 1) for i in range(N)]


def texts() -> list[str]:
    return [f"item {i}" for i in range(N)]


# ---- Writing -------------------------------------------------------------------------


def write_times() -> list[Result]:
    import openpyxl

    import _pelorix

    items = [(r, c, t) for (r, c), t in zip(coordinates(), texts())]

    def pelorix_write():
        cell = _pelorix.Book().add_sheet("S").cell
        for r, c, t in items:
            cell(r, c, t)

    def openpyxl_write():
        cell = openpyxl.Workbook().active.cell
        for r, c, t in items:
            cell(r, c, t)

    def dict_write():
        d = {}
        for r, c, t in items:
            d[(r, c)] = t

    ours = best_time(pelorix_write)
    return [
        Result("write 200k text cells", "openpyxl Worksheet.cell", ours, best_time(openpyxl_write, repeat=3), "s", "<= 0.2"),
        Result("write 200k text cells", "dict insert (floor)", ours, best_time(dict_write), "s", "<= 3.0"),
    ]


# ---- Memory --------------------------------------------------------------------------

# Run in a fresh interpreter per side, so that neither side's freed memory or
# imported modules count for the other. The texts are made inside the loop and
# dropped by pelorix, kept by openpyxl: each side pays for the text as it stores it.
MEMORY_SCRIPT = """
import gc, sys
def rss():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * 4096
N, COLUMNS, side = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
if side == "pelorix":
    import _pelorix
    book = _pelorix.Book()
    cell = book.add_sheet("S").cell
else:
    import openpyxl
    book = openpyxl.Workbook()
    cell = book.active.cell
gc.collect()
before = rss()
for i in range(N):
    cell(i // COLUMNS + 1, i % COLUMNS + 1, f"item {i}")
gc.collect()
print((rss() - before) / N)
"""


def bytes_per_cell(side: str) -> float:
    out = subprocess.run(
        [sys.executable, "-c", MEMORY_SCRIPT, str(N), str(COLUMNS), side],
        check=True, capture_output=True, text=True,
    )
    return float(out.stdout)


def memory() -> list[Result]:
    return [
        Result("resident bytes per text cell", "openpyxl", bytes_per_cell("pelorix"), bytes_per_cell("openpyxl"), "B", "<= 0.25"),
    ]


# ---- Reading -------------------------------------------------------------------------


def read_times() -> list[Result]:
    import _pelorix

    keys = coordinates()
    sheet = _pelorix.Book().add_sheet("S")
    table = {}
    for (r, c), t in zip(keys, texts()):
        sheet.cell(r, c, t)
        table[(r, c)] = t

    def pelorix_read():
        get = sheet.get_value_cell
        for r, c in keys:
            get(r, c)

    def dict_read():
        get = table.get
        for r, c in keys:
            get((r, c))

    return [
        Result("get_value_cell over 200k cells", "dict.get loop", best_time(pelorix_read), best_time(dict_read), "s", "<= 2.0"),
    ]


def run() -> list[Result]:
    return write_times() + memory() + read_times()


if __name__ == "__main__":
    for r in run():
        print(r, f"ratio={r.ratio:.3f}", "met" if r.met() else "MISSED")
