"""Searching a writable sheet: a multi-cell text search and a first-cell search.

Anchors: a Python list comprehension over the same texts (`needle in text`), the
C-speed floor of one `str.count` over all texts joined, and the same first-cell search
on a sheet ten times smaller (a first match must not cost like the whole sheet).

Every cell is tested under its own read lock: taking and releasing 200,000 uncontended
locks alone costs about half the list comprehension's time here, which bounds the
first ratio from below.
"""

from __future__ import annotations

from harness import Result, best_time

N = 200_000
COLUMNS = 20
NEEDLE = "needle"
CALLS = 200  # first-cell searches per timing: one is far below the timer's resolution


def texts(n: int) -> list[str]:
    # About 1% of the cells hold the needle.
    return [f"item {i} {NEEDLE}" if i % 100 == 37 else f"item {i}" for i in range(n)]


def sheet_of(items: list[str]):
    import _pelorix

    sheet = _pelorix.Book().add_sheet("S")
    cell = sheet.cell
    for i, text in enumerate(items):
        cell(i // COLUMNS + 1, i % COLUMNS + 1, text)
    return sheet


def many_cells() -> list[Result]:
    items = texts(N)
    sheet = sheet_of(items)
    expected = sum(NEEDLE in t for t in items)
    assert len(sheet.find_cells_by_regex(NEEDLE)) == expected

    search = best_time(lambda: sheet.find_cells_by_regex(NEEDLE), repeat=15)
    comprehension = best_time(lambda: [t for t in items if NEEDLE in t], repeat=15)
    joined = "\n".join(items)
    floor = best_time(lambda: joined.count(NEEDLE), repeat=15)
    name = f"find_cells_by_regex, {N // 1000}k cells, 1% hits"
    return [
        Result(name, "list comprehension `in`", search, comprehension, "s", "<= 0.1"),
        # The floor does no work per cell; no target was set for it, 2 is ours.
        Result(name, "one str.count over the join", search, floor, "s", "<= 2"),
    ]


def first_cell() -> list[Result]:
    def per_call(n: int) -> float:
        sheet = sheet_of(texts(n))
        find = sheet.find_cell_by_regex
        assert find("item 0").row == 1

        def calls():
            for _ in range(CALLS):
                find("item 0")

        return best_time(calls, repeat=7) / CALLS * 1e6

    small, large = per_call(N // 10), per_call(N)
    return [Result(f"find_cell_by_regex, first cell, {N // 1000}k cells", f"the same at {N // 10_000}k cells",
                   large, small, "us", "<= 2")]


def run() -> list[Result]:
    return many_cells() + first_cell()


if __name__ == "__main__":
    from run import main

    main(["search"])
