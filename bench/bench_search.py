"""Searching a writable sheet: a multi-cell text search and a first-cell search, on a
sheet left alone and on a sheet that grows between searches. Each row runs on a sheet
of texts only and on a realistic sheet (about half numbers and date-times, see
harness.realistic_cells), whose cells' text forms a search must make.

Anchors: Python comprehensions over the same texts (plain strings, and report code's
own cell objects with a `value` attribute), the C-speed floor of one `str.count` over
all texts joined, the same first-cell search on a sheet ten times smaller (a first
match must not cost like the whole sheet), and, for a sheet that grows, the same loop
of searches on a sheet that does not.
"""

from __future__ import annotations

import itertools
from dataclasses import dataclass

from harness import REALISTIC_NEEDLE, Result, best_time, realistic_cells

N = 200_000
COLUMNS = 20
CALLS = 200  # first-cell searches per timing: one is far below the timer's resolution
STEPS = 1_000  # "add a row, search" steps of the growing-sheet loop


class PyCell:
    """A cell as report code keeps it in its own objects."""

    def __init__(self, row, column, value):
        self.row = row
        self.column = column
        self.value = value


@dataclass
class Kind:
    """One kind of benchmark sheet: the texts of its first n cells, the needle that
    about 1% of them hold, and the suffix of its rows' names."""

    texts: object  # (n: int) -> list[str]
    needle: str
    suffix: str


def text_only(n: int) -> list[str]:
    return [f"item {i} needle" if i % 100 == 37 else f"item {i}" for i in range(n)]


def realistic(n: int) -> list[str]:
    return [text for text, _ in realistic_cells(n)]


KINDS = [Kind(text_only, "needle", ""), Kind(realistic, REALISTIC_NEEDLE, ", realistic")]


def sheet_of(items: list[str]):
    import _pelorix

    sheet = _pelorix.Book().add_sheet("S")
    cell = sheet.cell
    for i, text in enumerate(items):
        if text:
            cell(i // COLUMNS + 1, i % COLUMNS + 1, text)
        else:
            cell(i // COLUMNS + 1, i % COLUMNS + 1)  # an empty cell
    return sheet


def many_cells(kind: Kind) -> list[Result]:
    items, needle = kind.texts(N), kind.needle
    sheet = sheet_of(items)
    get = sheet.get_value_cell
    assert [get(i // COLUMNS + 1, i % COLUMNS + 1) for i in range(N)] == items  # the same texts
    expected = sum(needle in t for t in items)
    assert len(sheet.find_cells_by_regex(needle)) == expected

    search = best_time(lambda: sheet.find_cells_by_regex(needle), repeat=15)
    comprehension = best_time(lambda: [t for t in items if needle in t], repeat=15)
    joined = "\n".join(items)
    floor = best_time(lambda: joined.count(needle), repeat=15)
    # The first search of a fresh sheet, which makes the text forms the later ones find.
    fresh = []
    first = best_time(lambda: fresh[-1].find_cells_by_regex(needle), repeat=3,
                      setup=lambda: (fresh.clear(), fresh.append(sheet_of(items))))
    name = f"find_cells_by_regex, {N // 1000}k cells, 1% hits{kind.suffix}"
    out = [
        Result(name, "list comprehension `in`", search, comprehension, "s", "<= 0.1" if not kind.suffix else "<= 0.3"),
        # The floor does no work per cell; no target was set for it, 2 is ours.
        Result(name, "one str.count over the join", search, floor, "s", "<= 2"),
    ]
    if kind.suffix:
        # No target: it builds the sheet order as well, and shows what making the
        # text forms adds to that (compare the figure with an earlier build's).
        out.append(Result(f"first search of a new sheet{kind.suffix}", "list comprehension `in`", first,
                          comprehension, "s", "<= 1000"))
    return out


def first_cell(kind: Kind) -> list[Result]:
    def per_call(n: int) -> float:
        items = kind.texts(n)
        sheet = sheet_of(items)
        find = sheet.find_cell_by_regex
        wanted = items[0]
        assert find(wanted).row == 1

        def calls():
            for _ in range(CALLS):
                find(wanted)

        return best_time(calls, repeat=7) / CALLS * 1e6

    small, large = per_call(N // 10), per_call(N)
    return [Result(f"find_cell_by_regex, first cell, {N // 1000}k cells{kind.suffix}",
                   f"the same at {N // 10_000}k cells", large, small, "us", "<= 2")]


def growing_sheet(kind: Kind) -> list[Result]:
    items, needle = kind.texts(N), kind.needle
    objects = [PyCell(i // COLUMNS + 1, i % COLUMNS + 1, t) for i, t in enumerate(items)]
    # Many runs: a search takes about a millisecond, and the least disturbed counts.
    comprehension = best_time(lambda: [c for c in objects if needle in c.value], repeat=40)
    last_row = N // COLUMNS
    sheet = sheet_of(items)
    search = lambda: sheet.find_cells_by_regex(needle)  # noqa: E731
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
        Result(f"{name}, unchanged sheet{kind.suffix}", anchor, unchanged, comprehension, "s",
               "<= 0.15" if not kind.suffix else "<= 0.3"),
        Result(f"{name}, after +1 cell at end{kind.suffix}", anchor, after_end, comprehension, "s", "<= 0.3"),
        Result(f"{name}, after +1 in middle{kind.suffix}", anchor, after_middle, comprehension, "s", "<= 0.3"),
    ]


def growing_loop(kind: Kind) -> list[Result]:
    items, needle = kind.texts(N), kind.needle
    added = kind.texts(N + STEPS * COLUMNS)[N:]  # the rows the loop adds, of the same kind
    last_row = N // COLUMNS
    sheet = None

    def fresh():
        nonlocal sheet
        sheet = sheet_of(items)
        sheet.find_cells_by_regex(needle)

    def steps(adding: bool):
        cell, find = sheet.cell, sheet.find_cells_by_regex
        for k in range(STEPS):
            if adding:
                row = last_row + 1 + k
                for c in range(COLUMNS):
                    text = added[k * COLUMNS + c]
                    cell(row, c + 1, text) if text else cell(row, c + 1)
            find(needle)

    # Taken in turns, so that a change of the machine's load meets both sides alike.
    grow = still = float("inf")
    for _ in range(3):
        grow = min(grow, best_time(lambda: steps(True), repeat=1, setup=fresh))
        still = min(still, best_time(lambda: steps(False), repeat=1, setup=fresh))
    return [Result(f"{STEPS:,} x (add a row of {COLUMNS}, search){kind.suffix}", "the same searches, no adding",
                   grow, still, "s", "<= 3")]


def run() -> list[Result]:
    out = []
    for kind in KINDS:
        out += many_cells(kind) + first_cell(kind) + growing_sheet(kind) + growing_loop(kind)
    return out


if __name__ == "__main__":
    from run import main

    main(["search"])
