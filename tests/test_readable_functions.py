"""The module-level searches over caller-assembled lists of readable cells."""

import pytest

import pelorix.readable as readable
from readable_objects import PyCell, coords, internal_error, snapshot


@pytest.fixture(scope="module")
def cells():
    """Cells in a deliberately unsorted order, mixed from two sheets, one repeated."""
    left = snapshot([(3, 2, " Total "), (1, 1, "Start"), (2, 2, "Grand Total"), (5, 1, "End"), PyCell(1, 2, "2.0", "n")])
    right = snapshot([(1, 1, "other sheet"), (4, 4, "Start")])
    l = {(c.row, c.column): c for c in left.cells}
    r = {(c.row, c.column): c for c in right.cells}
    return [l[3, 2], r[4, 4], l[1, 1], r[1, 1], l[2, 2], l[5, 1], l[1, 2], l[3, 2]]


@pytest.mark.parametrize(
    "function, args, expected",
    [
        ("find_cell_by_coords", (1, 1), (1, 1, "Start")),  # the first of two cells at (1, 1)
        ("find_cell_by_coords", (9, 9), None),
        ("find_cell_by_regex", ("Total",), (3, 2, " Total ")),
        ("find_cell_by_regex", ("t",), (3, 2, " Total ")),
        ("find_cell_by_str", ("Total",), (3, 2, " Total ")),  # trimmed equality, not containment
        ("find_cell_by_str", ("Grand",), None),
        ("find_cell_by_str", ("2",), (1, 2, "2")),
        ("find_cell_by_letter", ("b3",), (3, 2, " Total ")),
        ("find_cell_by_letter", ("A0",), None),
    ],
)
def test_single_cell_functions(cells, function, args, expected):
    found = getattr(readable, function)(*args, cells)
    assert (found if found is None else (found.row, found.column, found.value)) == expected


@pytest.mark.parametrize(
    "function, args, expected",
    [
        ("find_cells_by_regex", ("Total",), [(3, 2), (2, 2), (3, 2)]),  # list order, duplicates kept
        ("find_cells_by_str", ("Total",), [(3, 2), (3, 2)]),
        ("find_cells_for_rows_by_regex", ("t", 1), [(1, 1), (1, 1)]),
        ("find_cells_for_cols_by_regex", ("t", 2), [(1, 1), (1, 1), (2, 2)]),
        ("find_cells_multi_regex", ("Start", "End"), [(4, 4), (5, 1)]),
        # Rows from 4 (the opening) to 5 (the closing), kept in list order.
        ("find_cells_between_regex", ("Start", "End"), [(4, 4), (5, 1)]),
        ("find_cells_between_regex", ("Total", "Start"), [(3, 2), (4, 4), (3, 2)]),
        ("find_cells_between_regex", ("Grand", "2"), []),  # closing row 1 below opening row 2
        ("find_cells_range_rows", (1, 2), [(1, 1), (1, 1), (2, 2), (1, 2)]),
        ("find_cells_range_cols", (2, 3), [(3, 2), (2, 2), (1, 2), (3, 2)]),
    ],
)
def test_multi_cell_functions(cells, function, args, expected):
    assert coords(getattr(readable, function)(*args, cells)) == expected


def test_value_functions(cells):
    assert readable.find_value_by_coords(1, 2, cells) == "2"
    assert readable.find_value_by_coords(row=7, col=7, cells=cells) is None
    assert readable.find_values_by_col_rows(2, [3, 1], cells) == [" Total ", "2", " Total "]
    assert readable.find_values_by_row_cols(1, (2, 1, 1), cells) == ["Start", "other sheet", "2"]


def test_any_sequence_of_cells(cells):
    assert coords(readable.find_cells_by_regex("Total", tuple(cells))) == [(3, 2), (2, 2), (3, 2)]
    for function in ["find_cell_by_coords", "find_value_by_coords"]:
        assert getattr(readable, function)(1, 1, []) is None
    assert readable.find_cells_range_rows(0, 10, ()) == []
    assert readable.find_values_by_col_rows(1, [1], []) == []


def test_a_sequence_claiming_a_huge_length_is_walked_as_it_is(cells):
    class Claiming:
        def __len__(self):
            return 2**60

        def __iter__(self):
            return iter(cells)

        def __getitem__(self, i):
            return cells[i]

    assert coords(readable.find_cells_by_regex("Total", Claiming())) == [(3, 2), (2, 2), (3, 2)]


def test_results_are_new_objects_sharing_the_cell(cells):
    found = readable.find_cell_by_str("Start", cells)
    assert found is not cells[1] and (found.row, found.column, repr(found)) == (4, 4, repr(cells[1]))


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda c: readable.find_cells_by_regex("x", "cells"), TypeError, "argument 'cells': Can't extract `str` to `Vec`"),
        (lambda c: readable.find_cells_by_regex("x", 5), TypeError, "argument 'cells': 'int' object cannot be converted to 'Sequence'"),
        (lambda c: readable.find_cells_by_regex("x", iter(c)), TypeError, "argument 'cells': 'list_iterator' object cannot be converted to 'Sequence'"),
        (lambda c: readable.find_cells_by_regex("x", c + [None]), TypeError, "argument 'cells': 'NoneType' object cannot be converted to 'ReadableCell'"),
        (lambda c: readable.find_cells_by_regex("x", [snapshot()]), TypeError, "argument 'cells': 'ReadableSheet' object cannot be converted to 'ReadableCell'"),
        # Arguments are converted in order: a bad first argument is reported before `cells`.
        (lambda c: readable.find_cell_by_coords(-1, 1, None), OverflowError, "out of range integral type conversion attempted"),
        (lambda c: readable.find_cells_range_cols(1, 65536, c), OverflowError, "out of range integral type conversion attempted"),
        (lambda c: readable.find_values_by_row_cols(1, "12", c), TypeError, "argument 'cols': Can't extract `str` to `Vec`"),
        (lambda c: readable.find_cells_multi_regex("a", None, 5), TypeError, "argument 'after_regex': 'NoneType' object cannot be converted to 'PyString'"),
        (lambda c: readable.find_cell_by_regex("x"), TypeError, "find_cell_by_regex() missing 1 required positional argument: 'cells'"),
    ],
)
def test_argument_errors(cells, call, error, message):
    with pytest.raises(error) as info:
        call(cells)
    assert str(info.value) == message


def test_writable_cells_are_refused(cells, book):
    cell = book.add_sheet("W").cell(1, 1, "x")
    with pytest.raises(TypeError, match="^argument 'cells': 'Cell' object cannot be converted to 'ReadableCell'$"):
        readable.find_cells_by_regex("x", [cells[0], cell])


def test_an_exception_while_iterating_cells_ends_the_call(cells):
    class Broken:
        def __len__(self):
            return 2

        def __getitem__(self, i):
            if i == 1:
                raise KeyError("gone")
            return cells[0]

    with pytest.raises(KeyError):
        readable.find_cells_by_regex("x", Broken())


def test_engine_errors(cells):
    with pytest.raises(RuntimeError, match="^Error compiling regex: "):
        readable.find_cells_by_regex("a" * 100_000, cells)
    internal_error(lambda: readable.find_cell_by_letter("12", cells))


def test_text_signatures():
    assert readable.find_values_by_col_rows.__text_signature__ == "(col, rows, cells)"
    assert readable.create_finder.__text_signature__ == "(sheets)"
