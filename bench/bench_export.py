"""Export of a 200,000-cell book: `to_json` against serialising the same document,
as a Python dict, with orjson and with the standard json module."""

from __future__ import annotations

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


def run() -> list[Result]:
    book = build_book()
    doc = book.to_dict()
    assert json.loads(orjson.dumps(doc)) == doc  # the anchors write the same document

    t_export, t_orjson, t_json = interleaved_best([
        book.to_json,
        lambda: orjson.dumps(doc),
        lambda: json.dumps(doc, separators=(",", ":"), ensure_ascii=False),
    ])
    name = f"export: to_json, {ROWS * COLUMNS:,} cells"
    return [
        Result(name, "orjson.dumps(same dict)", t_export, t_orjson, "s", "<= 1.0"),
        Result(name, "json.dumps(same dict, compact)", t_export, t_json, "s", "<= 1.0"),
    ]
