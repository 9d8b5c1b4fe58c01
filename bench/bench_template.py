"""A template round trip on the 1,000,000-cell workbook of bench_xlsx_read (shared
strings, numbers, dates, formulas): load it, change 1,000 cells, write it with the file
as its template, against wolfxl's modify mode doing the same; and the peak memory of the
template write against the memory the loaded book holds, measured in a child process."""

from __future__ import annotations

import json
import os
import pathlib
import random
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from bench_xlsx_read import CELLS, COLUMNS, write_workbook  # noqa: E402
from harness import Result, best_time  # noqa: E402

import pelorix.xlsx  # noqa: E402

CHANGES = 1_000
ROWS = CELLS // COLUMNS


def changes() -> list[tuple[int, int, float]]:
    """The same 1,000 cells for both: (row, column, new number), 1-based."""
    rng = random.Random(20)
    return [(rng.randrange(1, ROWS + 1), rng.randrange(1, COLUMNS), rng.random() * 1e6) for _ in range(CHANGES)]


def fill_pelorix(template: pathlib.Path, out: pathlib.Path, edits) -> None:
    book = pelorix.xlsx.load(template)
    sheet = book.get_sheet_index(0)
    for row, column, value in edits:
        sheet.cell(row, column).set_value_number(value)
    pelorix.xlsx.write(book, out, template=template)


def fill_wolfxl(template: pathlib.Path, out: pathlib.Path, edits) -> None:
    import wolfxl

    wb = wolfxl.load_workbook(str(template), modify=True)
    ws = wb.worksheets[0]
    for row, column, value in edits:
        ws.cell(row=row, column=column).value = value
    wb.save(str(out))


# The loaded book's memory (RSS after load over RSS before), then the peak above that
# while the book is written into its template.
MEMORY_PROBE = """
import gc, sys
import pelorix.xlsx

def status(key):
    for line in open("/proc/self/status"):
        if line.startswith(key):
            return int(line.split()[1]) * 1024

template, out = sys.argv[1], sys.argv[2]
gc.collect()
before = status("VmRSS:")
book = pelorix.xlsx.load(template)
gc.collect()
loaded = status("VmRSS:")
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
pelorix.xlsx.write(book, out, template=template)
print(status("VmHWM:") - loaded, loaded - before)
"""


def memory(template: pathlib.Path, out: pathlib.Path) -> tuple[int, int]:
    result = subprocess.run([sys.executable, "-c", MEMORY_PROBE, str(template), str(out)], check=True,
                            capture_output=True, text=True, env=os.environ)
    peak, book = result.stdout.split()
    return int(peak), int(book)


def run() -> list[Result]:
    edits = changes()
    with tempfile.TemporaryDirectory() as folder:
        template = pathlib.Path(folder) / "template.xlsx"
        out = pathlib.Path(folder) / "out.xlsx"
        write_workbook(template, 1)
        name = f"template: load, change {CHANGES:,}, write ({CELLS:,} cells)"
        results = []
        try:
            import wolfxl  # noqa: F401

            t_wolfxl = best_time(lambda: fill_wolfxl(template, out, edits), repeat=3)
            t_pelorix = best_time(lambda: fill_pelorix(template, out, edits), repeat=3)
            results.append(Result(name, "wolfxl modify mode", t_pelorix, t_wolfxl, "s", "<= 0.3"))
        except ImportError:
            print("wolfxl is not installed: its anchor is left out", file=sys.stderr)
        peak, book = min(memory(template, out) for _ in range(2))
        results.append(Result("template write, peak RSS added", "the loaded book's RSS", peak, book, "B", "<= 0.5"))
        return results


if __name__ == "__main__":
    for r in run():
        print(r, f"ratio {r.ratio:.3f}")
