"""Export of a 200,000-cell book: `to_json` against serialising the same document,
as a Python dict, with orjson and with the standard json module."""

from __future__ import annotations

import ctypes
import datetime
import json

import orjson

import _pelorix
from harness import Result, best_time

ROWS = 20_000
COLUMNS = 10  # 200,000 cells


def build_book() -> _pelorix.Book:
    """Mixed kinds, column by column: texts (some non-ASCII, some needing escapes),
    numbers, integers, booleans and date-times; some formulas, styles and hidden values."""
    book = _pelorix.Book()
    sheet = book.add_sheet("Data")
    start = datetime.datetime(2024, 1, 5, 10, 20, 30)
    for row in range(1, ROWS + 1):
        sheet.cell(row, 1).set_value_integer(row)
        sheet.cell(row, 2, f"Customer {row}")
        sheet.cell(row, 3, f"Straße {row % 97}, \"Nord\"" if row % 5 == 0 else f"Street {row % 97}")
        sheet.cell(row, 4).set_value_number(row * 1.37)
        sheet.cell(row, 5).set_value_number(float(row % 1000))
        sheet.cell(row, 6).set_value_bool(row % 2 == 0)
        sheet.cell(row, 7).set_value_datetime(start + datetime.timedelta(minutes=row, microseconds=(row % 4) * 250_000))
        sheet.cell(row, 8, str(row * 3))
        total = sheet.cell(row, 9)
        total.set_value_number(row * 2.5 + 0.125)
        if row % 10 == 0:
            total.formula = f"=SUM(D{row}:E{row})"
        if row % 4 == 0:
            total.style = "bold"
        note = sheet.cell(row, 10, "ok" if row % 3 else "")
        if row % 50 == 0:
            note.hidden_value = f"checked\t{row}"
    for row in range(1, 200):
        sheet.set_height_row(row * 100, 25.0)
    sheet.add_merge_cells(1, 1, 1, 10)
    sheet.add_comment(1, 1, "Totals are net", "finance")
    return book


def interleaved_best(fns, rounds: int = 7) -> list[float]:
    """Best time of each function, the functions taking turns: a load that comes and
    goes on a shared machine then weighs on all of them alike."""
    best = [float("inf")] * len(fns)
    for _ in range(rounds):
        for i, fn in enumerate(fns):
            best[i] = min(best[i], best_time(fn, repeat=1))
    return best


def resident_kib(field: str) -> int:
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(f"no {field} in /proc/self/status")


def peak_bytes(fn) -> float:
    """The most resident memory that fn() added at any moment, result included (the
    kernel's high-water mark, reset just before the call)."""
    libc = ctypes.CDLL(None)
    best = float("inf")
    for _ in range(3):
        libc.malloc_trim(0)  # freed memory goes back, so that reuse of it is not free
        with open("/proc/self/clear_refs", "w") as clear:
            clear.write("5")  # the high-water mark restarts at the current size
        before = resident_kib("VmRSS")
        result = fn()
        best = min(best, (resident_kib("VmHWM") - before) * 1024.0)
        del result
    return best


def run() -> list[Result]:
    book = build_book()
    doc = book.to_dict()
    assert json.loads(orjson.dumps(doc)) == doc  # the anchors write the same document

    t_export, t_orjson, t_orjson_str, t_json = interleaved_best([
        book.to_json,
        lambda: orjson.dumps(doc),
        lambda: orjson.dumps(doc).decode(),
        lambda: json.dumps(doc, separators=(",", ":"), ensure_ascii=False),
    ])
    name = f"export: to_json, {ROWS * COLUMNS:,} cells"
    results = [
        Result(name, "orjson.dumps(same dict)", t_export, t_orjson, "s", "<= 0.5"),
        Result(name, "orjson.dumps(same dict).decode()", t_export, t_orjson_str, "s", "<= 0.5"),
        Result(name, "json.dumps(same dict, compact)", t_export, t_json, "s", "<= 1.0"),
    ]
    # Memory: the document's UTF-8 size is the floor of any exporter that hands it over.
    document_size = len(book.to_json().encode())
    results.append(Result(f"export: to_json peak memory, {ROWS * COLUMNS:,} cells", "the document's size",
                          peak_bytes(book.to_json), document_size, "B", "<= 1.2"))
    return results
