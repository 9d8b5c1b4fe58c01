"""ReadableSheet and ReadableCell: getters, representations and every search method."""

import threading

import pytest

from pelorix.readable import ReadableCell, ReadableSheet
from readable_objects import PyCell, coords, internal_error, snapshot


@pytest.fixture(scope="module")
def report():
    """A small report laid out out of order, so that sheet order has work to do."""
    return snapshot(
        [
            (10, 1, "Grand Total"),
            (3, 1, "End"),
            (1, 30, "far right"),
            (1, 1, "Start"),
            (1, 2, "10"),
            (2, 1, "x"),
            (2, 2, "1"),
            (4, 1, "Start"),
            (5, 1, "End"),
            PyCell(5, 2, "2.0", "n"),
            PyCell(6, 3, None),
            (1048577, 1, "beyond"),
        ],
        name="Report",
        merge_cells=[(1, 1, 1, 2)],
    )


ORDER = [(1, 1), (1, 2), (1, 30), (2, 1), (2, 2), (3, 1), (4, 1), (5, 1), (5, 2), (6, 3), (10, 1), (1048577, 1)]


def test_sheet_getters_and_repr(report):
    assert coords(report.cells) == ORDER
    assert (report.name, report.sheet_state, report.merge_cells) == ("Report", "visible", [(1, 1, 1, 2)])
    assert (report.max_row, report.max_column) == (1048577, 30)
    assert repr(report) == "ReadableSheet (Report) cells: 12"


def test_empty_sheet():
    sheet = snapshot(name="Empty")
    assert (sheet.cells, sheet.max_row, sheet.max_column, repr(sheet)) == ([], 0, 0, "ReadableSheet (Empty) cells: 0")
    assert (sheet.find_cell_by_coords(1, 1), sheet.get_value_cell(1, 1), sheet.find_value_by_coords(1, 1)) == (None, "", None)
    assert sheet.find_cell_by_regex("") is None and sheet.find_cells_by_regex("") == []
    assert sheet.get_cells_by_range() == [] and sheet.find_cells_between_regex("", "") == []


def test_cell_getters_and_repr():
    cells = [
        PyCell(5, 3, "3.0", "n", formula="=A1"),
        PyCell(7, 0, "TRUE", "b"),
        PyCell(1, 28, "2024-01-05 10:20:30", "d"),
        PyCell(2, 2, "", "s"),
    ]
    dated, text, number, boolean = snapshot(cells).cells
    assert repr(number) == "ReadableCell, Coords: Coordinate { row: 5, column: 3 }"
    assert (number.row, number.column, number.letter, number.value) == (5, 3, "C5", "3")
    assert (number.formula, number.style, number.data_type, number.is_formula) == ("=A1", None, "n", False)
    assert (number.is_value_numeric, number.is_value_integer) == (True, False)
    assert (boolean.letter, boolean.value, boolean.is_value_bool) == ("7", "true", True)
    assert (dated.letter, dated.value, dated.is_value_datetime) == ("AB1", "2024-01-05 10:20:30", True)
    assert (text.value, text.is_value_empty) == ("", False)


def test_classes_are_read_only(report):
    cell = report.cells[0]
    for obj, attr in [(cell, "value"), (cell, "row"), (report, "name"), (report, "cells")]:
        with pytest.raises(AttributeError):
            setattr(obj, attr, 1)
    assert isinstance(cell, ReadableCell) and isinstance(report, ReadableSheet)


def test_map_lookups(report):
    assert report.get_value_cell(5, 2) == report.find_value_by_coords(5, 2) == "2"
    assert (report.get_value_cell(6, 3), report.find_value_by_coords(6, 3)) == ("", "")  # an empty cell
    assert (report.get_value_cell(6, 4), report.find_value_by_coords(6, 4)) == ("", None)  # no cell
    first, second = report.find_cell_by_coords(2, 2), report.find_cell_by_coords(row=2, col=2)
    assert first is not second and coords([first, second]) == [(2, 2), (2, 2)]
    assert report.find_cell_by_coords(2, 3) is None


@pytest.mark.parametrize(
    "method, args, expected",
    [
        ("find_cell_by_regex", ("",), (1, 1)),
        ("find_cell_by_regex", ("Total",), (10, 1)),
        ("find_cell_by_regex", ("total",), None),
        ("find_cell_by_str", ("1",), (1, 2)),  # containment: '1' is found in '10' first
        ("find_cell_by_str", ("a.c",), None),
        ("find_cell_by_letter", ("b2",), (2, 2)),
        ("find_cell_by_letter", ("$B$2 and more",), (2, 2)),
        ("find_cell_by_letter", ("A0",), None),
    ],
)
def test_single_cell_searches(report, method, args, expected):
    found = getattr(report, method)(*args)
    assert (found if found is None else (found.row, found.column)) == expected


@pytest.mark.parametrize("letter", ["A", "12", " A1", "ABCD1", "A4294967296"])
def test_bad_letters_are_internal_errors(report, letter):
    internal_error(lambda: report.find_cell_by_letter(letter))


@pytest.mark.parametrize(
    "method, args, expected",
    [
        ("find_cells_by_regex", ("",), ORDER),
        ("find_cells_by_regex", ("End",), [(3, 1), (5, 1)]),
        ("find_cells_by_regex", ("(",), []),  # special characters are literal
        ("find_cells_by_str", (" 2 ",), [(5, 2)]),  # trimmed equality with the text form '2'
        ("find_cells_by_str", ("2.0",), []),
        ("find_cells_for_rows_by_regex", ("", 1), [(1, 1), (2, 1), (3, 1), (4, 1), (5, 1), (10, 1), (1048577, 1)]),
        ("find_cells_for_rows_by_regex", ("", 0), []),
        ("find_cells_for_cols_by_regex", ("r", 2), [(1, 1), (1, 30)]),
        ("find_cells_multi_regex", ("Start", "End"), [(1, 1), (3, 1), (4, 1), (5, 1)]),
        ("find_cells_between_regex", ("Start", "End"), [(1, 1), (1, 2), (1, 30), (2, 1), (2, 2), (3, 1)]),
        ("find_cells_between_regex", ("Grand", "End"), [(10, 1), (1048577, 1)]),  # never closed
        ("find_cells_between_regex", ("nothing", "End"), []),
        ("find_cells_range_rows", (5, 6), [(5, 1), (5, 2), (6, 3)]),
        ("find_cells_range_rows", (6, 5), []),
        ("find_cells_range_cols", (2, 3), [(1, 2), (2, 2), (5, 2), (6, 3)]),
        ("get_cells_by_range", (), ORDER[:-1]),  # the defaults stop at row 1048576
        ("get_cells_by_range", (None, 2, 2), [(1, 2), (1, 30), (2, 2)]),
        ("get_cells_by_range", (5, None, None, 2), [(5, 1), (5, 2), (10, 1)]),
    ],
)
def test_multi_cell_searches(report, method, args, expected):
    assert coords(getattr(report, method)(*args)) == expected


def test_value_searches(report):
    assert report.find_values_by_col_rows(1, [5, 3, 3, 9]) == ["End", "End"]
    assert report.find_values_by_col_rows(col=2, rows=(5, 1)) == ["10", "2"]  # sheet order, not list order
    assert report.find_values_by_row_cols(6, [3]) == [""]
    assert report.find_values_by_row_cols(1, []) == []


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda s: s.find_cell_by_coords(1, 65536), OverflowError, "out of range integral type conversion attempted"),
        (lambda s: s.get_cells_by_range(end_row=-1), OverflowError, "out of range integral type conversion attempted"),
        (lambda s: s.find_cells_range_rows(1, 2.0), TypeError, "argument 'end_row': 'float' object cannot be interpreted as an integer"),
        (lambda s: s.find_values_by_col_rows(1, "12"), TypeError, "argument 'rows': Can't extract `str` to `Vec`"),
        (lambda s: s.find_values_by_row_cols(1, [1, 65536]), OverflowError, "out of range integral type conversion attempted"),
        (lambda s: s.find_cells_by_regex(None), TypeError, "argument 'regex': 'NoneType' object cannot be converted to 'PyString'"),
        (lambda s: s.find_cells_multi_regex("a", 1), TypeError, "argument 'after_regex': 'int' object cannot be converted to 'PyString'"),
        (lambda s: s.get_value_cell(1), TypeError, "ReadableSheet.get_value_cell() missing 1 required positional argument: 'col'"),
        (lambda s: ReadableSheet.find_cells_by_regex(5, "x"), TypeError, "'int' object cannot be converted to 'ReadableSheet'"),
    ],
)
def test_argument_errors(report, call, error, message):
    with pytest.raises(error) as info:
        call(report)
    assert str(info.value) == message


def test_pattern_beyond_the_engine_limit_is_a_runtime_error(report):
    with pytest.raises(RuntimeError, match="^Error compiling regex: "):
        report.find_cells_by_regex("a" * 100_000)
    with pytest.raises(RuntimeError, match="^Error compiling regex: "):
        report.find_cells_multi_regex("Start", "(" * 100_000)


def test_text_signatures():
    assert ReadableSheet.get_cells_by_range.__text_signature__ == (
        "($self, start_row=None, end_row=None, start_col=None, end_col=None)"
    )
    assert ReadableSheet.find_values_by_row_cols.__text_signature__ == "($self, row, cols)"


def test_cells_outlive_their_sheet():
    cell = snapshot([(2, 2, "kept")]).find_cell_by_coords(2, 2)
    assert (cell.value, cell.letter) == ("kept", "B2")


def test_threads_search_one_snapshot_at_once():
    grid = [(r, c) for r in range(1, 301) for c in range(1, 11)]
    sheet = snapshot([(r, c, f"r{r}c{c}" if (r * c) % 7 else "hit") for r, c in reversed(grid)])
    expected = [(r, c) for r, c in grid if (r * c) % 7 == 0]
    results, errors = [], []
    start = threading.Barrier(6)

    def search():
        try:
            start.wait()
            for _ in range(20):
                results.append(coords(sheet.find_cells_by_regex("hit")))
                assert sheet.find_cell_by_str("r300c10").letter == "J300"
                assert sheet.find_value_by_coords(7, 1) == "hit"
        except BaseException as e:  # noqa: BLE001 - reported below
            errors.append(e)

    threads = [threading.Thread(target=search) for _ in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == [] and len(results) == 120
    assert all(r == expected for r in results)
