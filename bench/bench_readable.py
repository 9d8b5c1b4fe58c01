"""The read side: importing plain Python cell objects, and searching the snapshot.

Anchors are pure Python over the same objects: a loop that only reads the five cell
attributes (the floor of any import), a comprehension that finds the same cells with
the same literal pattern, and str.count over the joined texts (the floor of any text
scan). The search runs on these cells and again on a realistic sheet
(harness.realistic_cells).
"""

from __future__ import annotations

import operator
import re

from harness import REALISTIC_NEEDLE, Cell, Result, Sheet, best_time, realistic_cells

from pelorix.readable import create_finder

CELLS = 200_000
COLUMNS = 10
NEEDLE = "needle"
MERGED = [(1, 1, 1, COLUMNS)]


def make_cells() -> list[Cell]:
    """Mixed texts: words, integers, decimals, dates, booleans and empties; 1% hold the needle."""
    cells = []
    for i in range(CELLS):
        row, column = divmod(i, COLUMNS)
        kind = i % 10
        if i % 100 == 37:
            value, data_type = f"line {i} {NEEDLE} here", "s"
        elif kind in (0, 1, 2):
            value, data_type = f"item {i % 977} of group {i % 13}", "s"
        elif kind in (3, 4):
            value, data_type = str(i * 7 - 5000), "n"
        elif kind == 5:
            value, data_type = f"{i / 8:.3f}", "n"
        elif kind == 6:
            value, data_type = f"2024-{1 + i % 12:02d}-{1 + i % 28:02d} 10:{i % 60:02d}:00", "d"
        elif kind == 7:
            value, data_type = ("true" if i % 2 else "FALSE"), "b"
        elif kind == 8:
            value, data_type = None, "s"
        else:
            value, data_type = f"Total {i}", "General"
        cells.append(Cell(row + 1, column + 1, value, data_type))
    return cells


def read_five_attributes(cells: list[Cell]) -> None:
    for c in cells:
        c.row
        c.column
        c.value
        c.formula
        c.data_type


def attribute_tuples(cells: list[Cell]) -> list[tuple]:
    return [(c.row, c.column, c.value, c.formula, c.data_type) for c in cells]


def as_dicts(cells: list[Cell]) -> list[dict]:
    return [{"row": c.row, "column": c.column, "value": c.value, "formula": c.formula, "data_type": c.data_type}
            for c in cells]


def key_tuples(cells: list[dict]) -> list[tuple]:
    return [(d["row"], d["column"], d["value"], d["formula"], d["data_type"]) for d in cells]


def import_rows(sheet: Sheet, cells: list[Cell]) -> list[Result]:
    """Import against the Python loop that builds what the import builds least: one
    tuple of the five fields per cell. Both sides keep their result past the timed
    call (freed between runs); freeing is measured on its own."""
    dict_sheet = Sheet(as_dicts(cells), MERGED)
    kept: list[object] = []
    results = []
    for label, source, loop, target in [
        ("cell objects", sheet, lambda: kept.append(attribute_tuples(cells)), "<= 1.0"),
        ("dicts", dict_sheet, lambda: kept.append(key_tuples(dict_sheet.cells)), "<= 0.8"),
    ]:
        import_time = best_time(lambda: kept.append(create_finder([source])), setup=kept.clear)
        loop_time = best_time(loop, setup=kept.clear)
        results.append(Result(f"readable: create_finder, 200k {label}", "python loop, 5 fields into tuples",
                              import_time, loop_time, "s", target))

    # Freeing: the finder (the only holder of its snapshot) against the loop's tuples.
    held: list[object] = []
    free_finder = best_time(held.clear, setup=lambda: (held.clear(), held.append(create_finder([sheet]))))
    free_tuples = best_time(held.clear, setup=lambda: (held.clear(), held.append(attribute_tuples(cells))))
    results.append(Result("readable: freeing that finder", "freeing the loop's tuples",
                          free_finder, free_tuples, "s", "<= 1.5"))
    return results


def search_rows(cells: list[Cell], needle: str, suffix: str) -> list[Result]:
    """A search of the snapshot of `cells` for `needle`, which about 1% of them hold."""
    snapshot = create_finder([Sheet(cells, MERGED)]).get_sheet_index(0)
    found = snapshot.find_cells_by_regex(needle)
    expected = [c for c in cells if c.value is not None and needle in c.value]
    assert len(found) == len(expected)
    assert abs(len(found) - CELLS // 100) < CELLS // 500
    search_time = best_time(lambda: snapshot.find_cells_by_regex(needle), repeat=9)
    # Two Python comprehensions over the same objects: plain containment, and the
    # search's exact equivalent (the escaped pattern searched in every text).
    contains_time = best_time(lambda: [c for c in cells if c.value is not None and needle in c.value], repeat=9)
    pattern = re.compile(re.escape(needle))
    assert len([c for c in cells if c.value is not None and pattern.search(c.value)]) == len(found)
    comprehension_time = best_time(
        lambda: [c for c in cells if c.value is not None and pattern.search(c.value)], repeat=9)
    joined = "\n".join(c.value or "" for c in cells)
    count_time = best_time(lambda: joined.count(needle), repeat=9)
    name = f"readable: find_cells_by_regex, 1% match{suffix}"
    return [
        Result(name, "python comprehension, needle in text", search_time, contains_time, "s", "<= 0.05"),
        Result(name, "python comprehension, re search", search_time, comprehension_time, "s", "<= 0.05"),
        Result(name, "str.count over joined texts", search_time, count_time, "s", "<= 5.0"),
    ]


def run() -> list[Result]:
    cells = make_cells()
    sheet = Sheet(cells, MERGED)
    results = []

    # Import. The finders are kept past the timed call and freed between runs: the
    # floor allocates nothing either.
    kept: list[object] = []
    import_time = best_time(lambda: kept.append(create_finder([sheet])), setup=kept.clear)
    floor_time = best_time(lambda: read_five_attributes(cells))
    results.append(Result("readable: create_finder, 200k cell objects", "python loop reading 5 attributes",
                          import_time, floor_time, "s", "<= 1.5"))
    # For reading: the same five attributes fetched through the C interface, as any
    # extension must (the interpreter's own loop uses inline caches no extension has).
    fetch = operator.attrgetter("row", "column", "value", "formula", "data_type")
    c_api_time = best_time(lambda: [fetch(c) for c in cells])
    results.append(Result("readable: create_finder, 200k cell objects", "attrgetter of the 5 (C interface)",
                          import_time, c_api_time, "s", "<= 1.5"))
    results.extend(import_rows(sheet, cells))

    results += search_rows(cells, NEEDLE, "")
    realistic = [Cell(i // COLUMNS + 1, i % COLUMNS + 1, text or None, data_type)
                 for i, (text, data_type) in enumerate(realistic_cells(CELLS))]
    results += search_rows(realistic, REALISTIC_NEEDLE, ", realistic")

    # Two threads searching at once: bench_snapshot_search (threads started beforehand,
    # since starting one now costs about as much as a search).
    return results
