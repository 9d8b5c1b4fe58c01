"""Searching a writable sheet: a multi-cell text search and a first-cell search, on a
sheet left alone and on a sheet that grows between searches.

Anchors: Python comprehensions over the same texts (plain strings, and report code's
own cell objects with a `value` attribute), the C-speed floor of one `str.count` over
all texts joined, the same first-cell search on a sheet ten times smaller (a first
match must not cost like the whole sheet), and, for a sheet that grows, the same loop
of searches on a sheet that does not.
"""

from __future__ import annotations

import itertools

from harness import Result, best_time

N = 200_000
COLUMNS = 20
NEEDLE = "needle"
CALLS = 200  # first-cell searches per timing: one is far below the timer's resolution
STEPS = 1_000  # "add a row, search" steps of the growing-sheet loop


class PyCell:
    """A cell as report code keeps it in its own objects."""

    def __init__(self, row, column, value):
        self.row = row
        self.column = column
        self.value = value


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


def growing_sheet() -> list[Result]:
    items = texts(N)
    objects = [PyCell(i // COLUMNS + 1, i % COLUMNS + 1, t) for i, t in enumerate(items)]
    # Many runs: a search takes about a millisecond, and the least disturbed counts.
    comprehension = best_time(lambda: [c for c in objects if NEEDLE in c.value], repeat=40)
    last_row = N // COLUMNS
    sheet = sheet_of(items)
    search = lambda: sheet.find_cells_by_regex(NEEDLE)  # noqa: E731
    search()  # a first search, as report code makes one before it writes on

    unchanged = best_time(search, repeat=40)
    # Each timed search comes right after one new cell: after the last cell, or in the
    # middle (a new column in the middle row), a new coordinate every time.
    at_end = itertools.count(last_row + 1)
    after_end = best_time(search, repeat=40, setup=lambda: sheet.cell(next(at_end), 1, "tail"))
    in_middle = itertools.count(COLUMNS + 1)
    after_middle = best_time(search, repeat=40, setup=lambda: sheet.cell(last_row // 2, next(in_middle), "mid"))

    name = "Sheet.find_cells_by_regex"
    anchor = "comprehension `n in c.value`"
    return [
        Result(f"{name}, unchanged sheet", anchor, unchanged, comprehension, "s", "<= 0.15"),
        Result(f"{name}, after +1 cell at end", anchor, after_end, comprehension, "s", "<= 0.3"),
        Result(f"{name}, after +1 in middle", anchor, after_middle, comprehension, "s", "<= 0.3"),
    ]


def growing_loop() -> list[Result]:
    items = texts(N)
    last_row = N // COLUMNS
    sheet = None

    def fresh():
        nonlocal sheet
        sheet = sheet_of(items)
        sheet.find_cells_by_regex(NEEDLE)

    def steps(adding: bool):
        cell, find = sheet.cell, sheet.find_cells_by_regex
        for k in range(STEPS):
            if adding:
                row = last_row + 1 + k
                for c in range(1, COLUMNS + 1):
                    cell(row, c, f"row {row} col {c}")
            find(NEEDLE)

    # Taken in turns, so that a change of the machine's load meets both sides alike.
    grow = still = float("inf")
    for _ in range(3):
        grow = min(grow, best_time(lambda: steps(True), repeat=1, setup=fresh))
        still = min(still, best_time(lambda: steps(False), repeat=1, setup=fresh))
    return [Result(f"{STEPS:,} x (add a row of {COLUMNS}, search)", "the same searches, no adding",
                   grow, still, "s", "<= 3")]


def run() -> list[Result]:
    return many_cells() + first_cell() + growing_sheet() + growing_loop()


if __name__ == "__main__":
    from run import main

    main(["search"])
