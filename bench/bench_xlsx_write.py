"""Writing a 200,000-cell book to .xlsx: `pelorix.xlsx.write` against XlsxWriter and
openpyxl writing the same cells with the same formats, against rustpy-xlsxwriter (a
native writer) writing the same values from a list of dicts, on one sheet and over
four, and the peak memory each writer adds, measured in child processes."""

from __future__ import annotations

import datetime
import json
import os
import pickle
import pathlib
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from bench_export import COLUMNS, ROWS, build_book, interleaved_best  # noqa: E402
from harness import Result, best_time  # noqa: E402

import _pelorix  # noqa: E402
import pelorix.xlsx  # noqa: E402

# The book's one style id, and the date-time format every writer gives date-times.
STYLES = {"bold": {"bold": True, "num_format": "#,##0.00"}}
DATE_FORMAT = "yyyy-mm-dd hh:mm:ss"


def cells_of(book) -> list[tuple]:
    """The book's cells as the other writers take them: (row, column, value, formula,
    styled), 0-based, values as Python objects (date-times parsed back)."""
    out = []
    for cell in book.to_dict()["sheets"][0]["cells"]:
        value = cell["value"]
        if isinstance(value, str) and cell["data_type"] != "s":
            try:
                value = datetime.datetime.fromisoformat(value)
            except ValueError:
                pass
        out.append((cell["row"] - 1, cell["column"] - 1, value, cell.get("formula"), "style_id" in cell))
    return out


def write_pelorix(book, path: str) -> None:
    pelorix.xlsx.write(book, path, styles=STYLES)


def write_xlsxwriter(cells: list[tuple], path: str) -> None:
    import xlsxwriter

    wb = xlsxwriter.Workbook(path)
    ws = wb.add_worksheet("Data")
    bold = wb.add_format({"bold": True, "num_format": "#,##0.00"})
    date = wb.add_format({"num_format": DATE_FORMAT})
    for row, col, value, formula, styled in cells:
        fmt = bold if styled else None
        if isinstance(value, datetime.datetime):
            fmt = fmt or date
        if formula is not None:
            ws.write_formula(row, col, formula, fmt, value if value is not None else "")
        elif value is None:
            if fmt is not None:
                ws.write_blank(row, col, None, fmt)
        elif isinstance(value, str):
            ws.write_string(row, col, value, fmt)
        elif isinstance(value, bool):
            ws.write_boolean(row, col, value, fmt)
        elif isinstance(value, datetime.datetime):
            ws.write_datetime(row, col, value, fmt)
        else:
            ws.write_number(row, col, value, fmt)
    ws.set_default_row(20.0)
    wb.close()


def write_openpyxl(cells: list[tuple], path: str) -> None:
    import openpyxl
    from openpyxl.styles import Font

    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    bold = Font(bold=True)
    for row, col, value, formula, styled in cells:
        cell = ws.cell(row + 1, col + 1, formula if formula is not None else value)
        if isinstance(value, datetime.datetime):
            cell.number_format = DATE_FORMAT
        if styled:
            cell.font = bold
            cell.number_format = "#,##0.00"
    wb.save(path)


def write_rustpy(records: list[list[dict]], path: str) -> None:
    import rustpy_xlsxwriter

    if len(records) == 1:
        rustpy_xlsxwriter.write_worksheet(records[0], path, sheet_name="Data")
    else:
        rustpy_xlsxwriter.write_worksheets([(f"Data{i + 1}", r) for i, r in enumerate(records)], path)


def records_of(cells: list[tuple], sheets: int = 1) -> list[list[dict]]:
    """The cells' values as rows of dicts (one key per column), the rows cut into
    `sheets` runs of equal length."""
    rows: dict[int, dict] = {}
    for row, col, value, _formula, _styled in cells:
        rows.setdefault(row, {})[f"C{col + 1}"] = value
    ordered = [rows[r] for r in sorted(rows)]
    per_sheet = -(-len(ordered) // sheets)
    return [ordered[i : i + per_sheet] for i in range(0, len(ordered), per_sheet)]


def book_from_cells(cells: list[tuple], sheets: int = 1):
    """A book holding `cells` (as cells_of gives them), styled with STYLES' one id; over
    `sheets` sheets, the rows cut into runs of equal length."""
    book = _pelorix.Book()
    last_row = max((c[0] for c in cells), default=0) + 1
    per_sheet = -(-last_row // sheets)
    targets = [book.add_sheet("Data" if sheets == 1 else f"Data{i + 1}") for i in range(sheets)]
    for row, col, value, formula, styled in cells:
        sheet = targets[row // per_sheet]
        cell = sheet.cell(row % per_sheet + 1, col + 1)
        if isinstance(value, bool):
            cell.set_value_bool(value)
        elif isinstance(value, int):
            cell.set_value_integer(value)
        elif isinstance(value, float):
            cell.set_value_number(value)
        elif isinstance(value, datetime.datetime):
            cell.set_value_datetime(value)
        elif isinstance(value, str):
            cell.value = value
        if formula is not None:
            cell.formula = formula
        if styled:
            cell.style = "bold"
    return book


# ---- Peak memory: each writer in a child process, which loads the same cells and
# builds its input from them (the pelorix book, or nothing more for the others), then
# resets the kernel's peak-RSS mark and writes. The input stays alive, so no writer
# reuses memory its input freed: the peak above the RSS before the write is what the
# writer itself needed.

CHILD = """
import gc, json, pickle, sys
sys.path.insert(0, {here!r})
import bench_xlsx_write as b

def status(key):
    for line in open("/proc/self/status"):
        if line.startswith(key):
            return int(line.split()[1]) * 1024

with open({cells!r}, "rb") as f:
    cells = pickle.load(f)
source = b.book_from_cells(cells) if {who!r} == "pelorix" else cells
gc.collect()
before = status("VmRSS:")
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
getattr(b, "write_" + {who!r})(source, {path!r})
print(json.dumps(status("VmHWM:") - before))
"""


def peak_added(who: str, cells_file: str, path: str) -> int:
    script = CHILD.format(here=str(HERE), who=who, cells=cells_file, path=path)
    out = subprocess.run([sys.executable, "-c", script], check=True, capture_output=True, text=True, env=os.environ)
    return json.loads(out.stdout.strip().splitlines()[-1])


def run() -> list[Result]:
    book = build_book()
    cells = cells_of(book)
    one, four = records_of(cells), records_of(cells, 4)
    book_four = book_from_cells(cells, 4)
    with tempfile.TemporaryDirectory() as tmp:
        paths = [os.path.join(tmp, f"{name}.xlsx") for name in ("pelorix", "xlsxwriter", "openpyxl", "rustpy")]
        t_pelorix, t_xlsxwriter = interleaved_best(
            [lambda: write_pelorix(book, paths[0]), lambda: write_xlsxwriter(cells, paths[1])], rounds=3
        )
        size_pelorix, size_xlsxwriter = os.path.getsize(paths[0]), os.path.getsize(paths[1])
        t_pelorix_one, t_built_and_written, t_rustpy_one, t_pelorix_four, t_rustpy_four = interleaved_best(
            [
                lambda: write_pelorix(book, paths[0]),
                lambda: write_pelorix(book_from_cells(cells), paths[0]),
                lambda: write_rustpy(one, paths[3]),
                lambda: write_pelorix(book_four, paths[0]),
                lambda: write_rustpy(four, paths[3]),
            ],
            rounds=5,
        )
        t_openpyxl = best_time(lambda: write_openpyxl(cells, paths[2]), repeat=1)
        cells_file = os.path.join(tmp, "cells.pickle")
        with open(cells_file, "wb") as f:
            pickle.dump(cells, f)
        m_pelorix = min(peak_added("pelorix", cells_file, paths[0]) for _ in range(2))
        m_xlsxwriter = min(peak_added("xlsxwriter", cells_file, paths[1]) for _ in range(2))
    name = f"xlsx.write, {ROWS * COLUMNS:,} cells"
    rustpy = "rustpy-xlsxwriter, same values from a list of dicts"
    return [
        Result(name, "XlsxWriter, same cells and formats", t_pelorix, t_xlsxwriter, "s", "<= 0.15"),
        Result(name, rustpy, t_pelorix_one, t_rustpy_one, "s", "<= 0.8"),
        Result(name + ", book built and written", rustpy, t_built_and_written, t_rustpy_one, "s", "<= 1.0"),
        Result(name + ", over four sheets", rustpy, t_pelorix_four, t_rustpy_four, "s", "<= 0.6"),
        Result(name + ", file size", "XlsxWriter's", size_pelorix, size_xlsxwriter, "B", "<= 1.05"),
        Result(name, "openpyxl, same cells and formats", t_pelorix, t_openpyxl, "s", "<= 0.05"),
        Result(name + ", peak RSS added", "XlsxWriter's", m_pelorix, m_xlsxwriter, "B", "<= 0.3"),
    ]
