"""Searching snapshots at memory speed: ReadableSheet searches and the module-level
functions over the benchmark sheet (200,000 cells in 10,000 rows of 20, about 10 bytes
of text per cell, 1% holding the needle), and the main rows again over a realistic
sheet of the same size (about half numbers and date-times, harness.realistic_cells).

Anchors are what a user would pick instead, on the same texts in the same run: polars
(`str.contains(literal=True)` with a filter, `strip_chars() ==`), pyarrow
`compute.match_substring`, pandas with the pyarrow string type, a Python generator,
and `str.count` over the joined texts on one thread (the floor of any text scan).
"""

from __future__ import annotations

import gc
import subprocess
import sys
import threading
import time

from harness import Cell, Result, Sheet, realistic_cells

from pelorix import readable

N = 200_000
COLUMNS = 20
NEEDLE = "Total"
CALLS = 500  # single-cell searches per timing


def text_of(i: int) -> str:
    return f"{NEEDLE} {i:04d}" if i % 100 == 37 else f"item {i:05d}"


def number_or_date(i: int) -> tuple[str, str]:
    """The numbers-and-dates sheet: the same needle cells, the rest integers, decimals, dates."""
    if i % 100 == 37:
        return text_of(i), "s"
    kind = i % 3
    if kind == 0:
        return str(i * 7 - 5000), "n"
    if kind == 1:
        return f"{i / 8:.3f}", "n"
    return f"2024-{1 + i % 12:02d}-{1 + i % 28:02d} 10:{i % 60:02d}:00", "d"


def snapshot_of(values: list[tuple[str, str]]):
    cells = [Cell(i // COLUMNS + 1, i % COLUMNS + 1, v, t) for i, (v, t) in enumerate(values)]
    return readable.create_finder([Sheet(cells)]).get_sheet_index(0)


def ms(fn, repeat=15) -> float:
    """The best of `repeat` calls made back to back, as report code searching one
    sheet again and again makes them: warm caches for both sides alike. (The
    harness's best_time collects garbage before each run, which here leaves every
    scan reading its data from main memory, the anchors' included.)"""
    fn()
    gc.collect()
    gc.disable()
    try:
        best = float("inf")
        for _ in range(repeat):
            start = time.perf_counter()
            fn()
            best = min(best, time.perf_counter() - start)
        return best
    finally:
        gc.enable()


def per_call(fn) -> float:
    def calls():
        for _ in range(CALLS):
            fn()

    return ms(calls, repeat=7) / CALLS


def anchors(texts: list[str]) -> dict[str, float]:
    import pandas as pd
    import polars as pl
    import pyarrow as pa
    import pyarrow.compute as pc

    s = pl.Series(texts)
    arr = pa.array(texts)
    ps = pd.Series(texts, dtype="string[pyarrow]")
    joined = "\n".join(texts)
    want = sum(NEEDLE in t for t in texts)
    assert len(s.filter(s.str.contains(NEEDLE, literal=True))) == want
    assert len(arr.filter(pc.match_substring(arr, NEEDLE))) == want
    assert len(ps[ps.str.contains(NEEDLE, regex=False)]) == want
    return {
        "polars": ms(lambda: s.filter(s.str.contains(NEEDLE, literal=True))),
        "polars_trim": ms(lambda: s.filter(s.str.strip_chars() == NEEDLE)),
        "pyarrow": ms(lambda: arr.filter(pc.match_substring(arr, NEEDLE))),
        "pandas": ms(lambda: ps[ps.str.contains(NEEDLE, regex=False)]),
        "count": ms(lambda: joined.count(NEEDLE)),
        "count_absent": ms(lambda: joined.count("Zebra")),
    }


def needle_rows(cells: list[tuple[str, str]], suffix: str) -> tuple[object, list[Result]]:
    """The rows of one benchmark sheet, given its cells as (text form, data type) in
    sheet order; returns the snapshot and the rows."""
    texts = [t for t, _ in cells]
    sheet = snapshot_of([(t or None, data_type) for t, data_type in cells])
    a = anchors(texts)
    want = sum(NEEDLE in t for t in texts)
    # The last cell whose text no other cell holds.
    last_at = next(i for i in reversed(range(N)) if texts[i] and sum(texts[i] in t for t in texts) == 1)
    last_text = texts[last_at]
    assert len(sheet.find_cells_by_regex(NEEDLE)) == want
    assert sheet.find_cell_by_regex(last_text).row == last_at // COLUMNS + 1
    hits = ms(lambda: sheet.find_cells_by_regex(NEEDLE))
    absent = ms(lambda: sheet.find_cells_by_regex("Zebra"))
    last = ms(lambda: sheet.find_cell_by_regex(last_text))
    trimmed = ms(lambda: sheet.find_cells_by_str(NEEDLE))

    name = f"snapshot: find_cells_by_regex, 1% hits{suffix}"
    out = [
        Result(name, "polars str.contains literal + filter", hits, a["polars"], "s", "<= 0.08"),
        Result(name, "pyarrow match_substring + filter", hits, a["pyarrow"], "s", "<= 0.08"),
        Result(name, "pandas string[pyarrow] contains", hits, a["pandas"], "s", "<= 0.08"),
        Result(name, "str.count over the join (1 thread)", hits, a["count"], "s", "<= 0.3"),
        Result(f"snapshot: find_cells_by_regex, absent{suffix}", "str.count over the join (1 thread)", absent,
               a["count_absent"], "s", "<= 0.05"),
        Result(f"snapshot: find_cell_by_regex, last cell{suffix}", "str.count over the join (1 thread)", last,
               a["count"], "s", "<= 0.05"),
        Result(f"snapshot: find_cells_by_str{suffix}", "polars strip_chars() == + filter", trimmed,
               a["polars_trim"], "s", "<= 0.1"),
    ]

    # The first cell: what a generator over the same cells costs.
    readable_cells = sheet.cells
    first_text = next(t for t in texts if t)
    first_row = next(c for c in readable_cells if first_text in c.value).row
    assert sheet.find_cell_by_regex(first_text).row == first_row
    ours = per_call(lambda: sheet.find_cell_by_regex(first_text))
    gen = per_call(lambda: next(c for c in readable_cells if first_text in c.value))
    out.append(Result(f"snapshot: find_cell_by_regex, first cell{suffix}", "python next(...) generator",
                      ours * 1e6, gen * 1e6, "us", "<= 1.5"))

    # Module-level function over the sheet's 200,000 readable cells. The target is half
    # the ratio measured before snapshots kept their texts (6.4 in this setup).
    assert len(readable.find_cells_by_regex(NEEDLE, readable_cells)) == want
    out.append(Result(f"module find_cells_by_regex, 200k cells{suffix}", "str.count over the join (1 thread)",
                      ms(lambda: readable.find_cells_by_regex(NEEDLE, readable_cells)), a["count"], "s", "<= 3.2"))
    return sheet, out


def sheet_searches() -> list[Result]:
    texts = [text_of(i) for i in range(N)]
    want = sum(NEEDLE in t for t in texts)
    sheet, out = needle_rows([(t, "s") for t in texts], "")
    out += needle_rows(realistic_cells(N), ", realistic")[1]

    # Numbers and dates search as fast as text: their text forms are made at import.
    # The anchor is the same sheet with each cell's text form given as text.
    mixed = snapshot_of([number_or_date(i) for i in range(N)])
    as_text = snapshot_of([(c.value, "s") for c in mixed.cells])
    assert len(mixed.find_cells_by_regex(NEEDLE)) == len(as_text.find_cells_by_regex(NEEDLE)) == want
    out.append(Result("snapshot: numbers and dates, 1% hits", "the same sheet as text",
                      ms(lambda: mixed.find_cells_by_regex(NEEDLE)), ms(lambda: as_text.find_cells_by_regex(NEEDLE)),
                      "s", "<= 1.1"))

    # The awkward needles, against str.count of the same needle. No target was set
    # for these beyond "not slower than before"; the figures are for comparison.
    for label, needle in [("one byte 'T'", "T"), ("common byte 'e'", "e"), ("space", " "),
                          ("100 bytes, absent", "item " + "x" * 95), ("non-ASCII, absent", "Größe"),
                          ("in every cell", "item"), ]:
        joined = "\n".join(texts)
        ours = ms(lambda: sheet.find_cells_by_regex(needle), repeat=7)
        floor = ms(lambda: joined.count(needle), repeat=7)
        out.append(Result(f"snapshot: find_cells_by_regex, {label}", "str.count of the same needle", ours, floor,
                          "s", "<= 1000"))

    out.extend(threads(sheet))
    return out


def threads(sheet) -> list[Result]:
    search = sheet.find_cells_by_regex
    rounds = 20

    def back_to_back():
        for _ in range(2 * rounds):
            search(NEEDLE)

    def at_once() -> float:
        # Threads started beforehand: starting one costs about as much as a search.
        go = threading.Barrier(3)

        def work():
            go.wait()
            for _ in range(rounds):
                search(NEEDLE)

        ts = [threading.Thread(target=work) for _ in range(2)]
        for t in ts:
            t.start()
        go.wait()
        start = time.perf_counter()
        for t in ts:
            t.join()
        return time.perf_counter() - start

    # Throughput of two threads at once over one thread doing all: serial / parallel time.
    back_to_back()
    out = [Result("snapshot: 2 threads searching at once", "1 thread, the same searches back to back",
                  ms(back_to_back, repeat=7), min(at_once() for _ in range(7)), "s", ">= 0.95")]

    def timed_in_new_thread(warm: bool) -> float:
        took = []

        def work():
            if warm:
                search(NEEDLE)
            start = time.perf_counter()
            search(NEEDLE)
            took.append(time.perf_counter() - start)

        t = threading.Thread(target=work)
        t.start()
        t.join()
        return took[0]

    first = min(timed_in_new_thread(False) for _ in range(15))
    later = min(timed_in_new_thread(True) for _ in range(15))
    out.append(Result("snapshot: first search of a new thread", "a later search of a thread", first, later, "s",
                      "<= 1.1"))
    return out


MEMORY_SCRIPT = """
import gc, sys
sys.path.insert(0, {here!r})
from bench_snapshot_search import Cell, Sheet, text_of, N, COLUMNS
from pelorix import readable

def rss():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * 4096

cells = [Cell(i // COLUMNS + 1, i % COLUMNS + 1, text_of(i), "s") for i in range(N)]
gc.collect()
before = rss()
finder = readable.create_finder([Sheet(cells)])
gc.collect()
print((rss() - before) / N)
"""


def memory() -> list[Result]:
    import pathlib

    here = str(pathlib.Path(__file__).resolve().parent)
    run = subprocess.run([sys.executable, "-c", MEMORY_SCRIPT.format(here=here)], capture_output=True, text=True,
                         check=True)
    per_cell = float(run.stdout.strip())
    # Anchor: the 10-character Python str of each text alone (what any copy costs).
    text_bytes = sys.getsizeof("item 00000")
    return [Result("snapshot: memory per cell", "one 10-char Python str", per_cell, text_bytes, "B", "<= 2.5")]


def run() -> list[Result]:
    return sheet_searches() + memory()


if __name__ == "__main__":
    from run import main

    main(["snapshot_search"])
