"""Snapshot searches read one text buffer per snapshot: they must find exactly what a
plain per-cell search over the cells' text forms finds, also for texts holding NUL,
non-ASCII and white space, for empty cells and needles, and for needles that only
occur across the boundary of two neighbouring cells."""

import random

import pytest

import pelorix.readable as readable
from readable_objects import PyCell, snapshot

WHITE_SPACE = "\t\n\v\f\r \x85\xa0\u1680" + "".join(map(chr, range(0x2000, 0x200B))) + "\u2028\u2029\u202f\u205f\u3000"
PIECES = ["a", "b", "ab", " ", "\x00", "é", "ß", "To", "tal", "\t", "\u3000", "€"]


def random_sheet(rng, n):
    cells = {}
    for _ in range(n):
        row, col = rng.randrange(n // 3 + 1), rng.randrange(5)
        kind = rng.randrange(6)
        if kind == 0:
            cells[row, col] = PyCell(row, col, None)
        elif kind == 1:
            cells[row, col] = PyCell(row, col, str(rng.randrange(-50, 50) / 4), "n")
        elif kind == 2:
            cells[row, col] = PyCell(row, col, "2024-03-05 07:08:09", "d")
        else:
            cells[row, col] = PyCell(row, col, "".join(rng.choice(PIECES) for _ in range(rng.randrange(5))))
    return snapshot(list(cells.values()))


def needles(rng, cells):
    out = ["", "a", "\x00", "é", "Total", "zzz", "a" * 100]
    for _ in range(10):
        i = rng.randrange(len(cells) - 1)
        here, both = cells[i].value, cells[i].value + cells[i + 1].value
        if here:
            out.append(here[rng.randrange(len(here)):])
            if len(both) > len(here):
                start = rng.randrange(len(here))
                out.append(both[start:len(here) + 1 + rng.randrange(len(both) - len(here))])
    return out


def key(cells):
    return [(c.row, c.column, c.value) for c in cells]


def sections(cells, before, after):
    """The boundary cells of the section scan, and the rows of the first section."""
    inside, boundaries = False, []
    for c in cells:
        if (after if inside else before) in c.value:
            inside = not inside
            boundaries.append(c)
    rows = [c.row for c in boundaries[:2]]
    return boundaries, rows


def between(cells, before, after):
    _, rows = sections(cells, before, after)
    if not rows:
        return []
    low, high = rows[0], rows[1] if len(rows) > 1 else 2**32 - 1
    return [c for c in cells if low <= c.row <= high]


@pytest.mark.parametrize("seed", range(2))
def test_sheet_searches_match_a_plain_scan(seed):
    rng = random.Random(seed)
    sheet = random_sheet(rng, 6000)
    cells = sheet.cells
    for n in needles(rng, cells):
        hits = [c for c in cells if n in c.value]
        assert key(sheet.find_cells_by_regex(n)) == key(hits), n
        assert key([sheet.find_cell_by_regex(n)] if hits else []) == key(hits[:1]), n
        assert key(sheet.find_cells_by_str(f" {n}\t")) == key(
            [c for c in cells if c.value.strip(WHITE_SPACE) == n.strip(WHITE_SPACE)]), n
        assert key(sheet.find_cells_for_rows_by_regex(n, 2)) == key([c for c in hits if c.column <= 2]), n
        assert key(sheet.find_cells_for_cols_by_regex(n, 100)) == key([c for c in hits if c.row <= 100]), n
        other = n[len(n) // 2:] or "a"
        assert key(sheet.find_cells_multi_regex(n, other)) == key(sections(cells, n, other)[0]), n
        assert key(sheet.find_cells_between_regex(other, n)) == key(between(cells, other, n)), n


@pytest.mark.parametrize("seed", range(2))
def test_module_functions_match_a_plain_scan_over_any_list(seed):
    rng = random.Random(seed)
    one, two = random_sheet(rng, 2000).cells, random_sheet(rng, 300).cells
    cells = [rng.choice(one if k % 3 else two) for k in range(3000)]  # duplicates, two snapshots
    for n in needles(rng, one):
        hits = [c for c in cells if n in c.value]
        assert key(readable.find_cells_by_regex(n, cells)) == key(hits), n
        first = readable.find_cell_by_regex(n, cells)
        assert key([first] if first else []) == key(hits[:1]), n
        assert key(readable.find_cells_by_str(n, cells)) == key(
            [c for c in cells if c.value.strip(WHITE_SPACE) == n.strip(WHITE_SPACE)]), n
        assert key(readable.find_cells_multi_regex(n, "b", cells)) == key(sections(cells, n, "b")[0]), n


def test_a_needle_across_two_cells_is_no_match():
    sheet = snapshot([(1, 1, "ab"), (1, 2, "cd"), (2, 1, "x\x00y"), (2, 2, "")])
    assert sheet.find_cells_by_regex("bc") == []
    assert sheet.find_cell_by_regex("dx") is None
    assert [c.column for c in sheet.find_cells_by_regex("\x00")] == [1]
    assert len(sheet.find_cells_by_regex("")) == 4  # the empty needle matches empty cells too


@pytest.mark.parametrize(
    "value, data_type, text, flag",
    [
        ("2.50", "n", "2.5", "is_value_numeric"),
        ("-7", "n", "-7", "is_value_integer"),
        ("TRUE", "b", "true", "is_value_bool"),
        ("2024-01-31 08:00:00", "d", "2024-01-31 08:00:00", "is_value_datetime"),
    ],
)
def test_numbers_and_dates_keep_their_kind_and_are_searched_as_text(value, data_type, text, flag):
    sheet = snapshot([PyCell(1, 1, value, data_type), (1, 2, "other")])
    cell = sheet.find_cell_by_regex(text)
    assert (cell.value, getattr(cell, flag), cell.data_type) == (text, True, data_type)
    assert readable.find_cell_by_str(f" {text} ", sheet.cells).column == 1
