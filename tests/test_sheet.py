"""Sheet: the cell grid, dimensions, deletion, merged ranges and comments."""

import pytest

from _pelorix import Book, Sheet

MAX_ROW = 2**32 - 1
MAX_COL = 2**16 - 1


def coords(cells):
    return [(c.row, c.column) for c in cells]


def grid(sheet):
    """Every cell as (row, column, value), in sheet order."""
    return [(c.row, c.column, c.value) for c in sheet.cells]


@pytest.fixture
def column_of_five(sheet):
    for row in range(1, 6):
        sheet.cell(row, 1, f"r{row}")
    return sheet


def test_members_in_registration_order():
    names = [n for n in Sheet.__dict__ if not n.startswith("__")]
    assert names == [
        "name", "sheet_state", "set_sheet_state", "max_row", "max_column", "cells", "merge_cells",
        "add_merge_cells", "add_comment", "comments", "cell", "get_value_cell", "delete_cols", "delete_rows",
        "set_height_row", "set_hidden_row", "set_width_column", "set_hidden_column", "get_cells_by_range",
        "get_height_by_row", "get_hidden_by_row", "get_width_by_column", "get_hidden_by_column",
        "find_cell_by_regex", "find_cell_by_str", "find_cell_by_letter", "find_cells_by_regex",
        "find_cells_by_str", "find_cells_for_rows_by_regex", "find_cells_for_cols_by_regex",
        "find_cells_multi_regex", "find_cells_between_regex", "find_cells_range_rows",
        "find_cells_range_cols", "find_value_by_coords",
    ]
    assert Sheet.cell.__doc__ is None and Sheet.cell.__text_signature__ == "($self, row, col, value=None)"
    assert Sheet.get_cells_by_range.__text_signature__ == (
        "($self, start_row=None, end_row=None, start_col=None, end_col=None)"
    )


def test_no_constructor_and_no_subclass():
    with pytest.raises(TypeError, match="^No constructor defined for Sheet$"):
        Sheet()
    with pytest.raises(TypeError):
        type("Sub", (Sheet,), {})


# ---- The grid -------------------------------------------------------------------------


def test_new_sheet(sheet):
    assert (sheet.name, sheet.sheet_state, sheet.max_row, sheet.max_column) == ("Data", "visible", 0, 0)
    assert (sheet.cells, sheet.merge_cells, sheet.comments) == ([], [], [])
    assert sheet.get_value_cell(1, 1) == ""
    assert repr(sheet) == "Sheet (Data) cells: 0"


def test_cell_creates_once_and_resets_the_data_type(sheet):
    empty = sheet.cell(2, 3)
    assert (empty.value, empty.data_type) == ("", "General")
    assert (repr(sheet), sheet.max_row, sheet.max_column) == ("Sheet (Data) cells: 1", 2, 3)

    five = sheet.cell(1, 1, "5")
    assert (five.value, five.data_type, sheet.get_value_cell(1, 1)) == ("5", "n", "5")
    five.formula = "=2+3"
    again = sheet.cell(1, 1)  # no text: the value stays, the code becomes General
    assert (again.value, again.data_type, again.formula) == ("5", "General", "=2+3")
    assert sheet.cell(1, 1, None).data_type == "General"

    cleared = sheet.cell(1, 1, "")
    assert (cleared.value, cleared.data_type, cleared.formula) == ("", "General", None)
    assert repr(sheet) == "Sheet (Data) cells: 2"


@pytest.mark.parametrize(
    "text, data_type, kind",
    [("TRUE", "b", "is_value_bool"), ("2024-01-05 10:20:30", "d", "is_value_datetime"), ("abc", "s", None)],
)
def test_cell_with_text_replaces_value_and_formula(sheet, text, data_type, kind):
    sheet.cell(1, 1, "1").formula = "=1"
    cell = sheet.cell(1, 1, text)
    assert (cell.data_type, cell.formula, cell.is_formula) == (data_type, None, False)
    assert kind is None or getattr(cell, kind)


def test_cells_are_listed_in_sheet_order(sheet):
    for row, col in [(5, 1), (1, 2), (1, 1), (0, 0), (MAX_ROW, MAX_COL)]:
        sheet.cell(row, col)
    assert coords(sheet.cells) == [(0, 0), (1, 1), (1, 2), (5, 1), (MAX_ROW, MAX_COL)]
    assert (sheet.max_row, sheet.max_column) == (MAX_ROW, MAX_COL)


def test_row_zero_is_a_cell_like_any_other(sheet):
    sheet.cell(0, 0, "origin")
    assert (sheet.max_row, sheet.max_column, sheet.get_value_cell(0, 0)) == (0, 0, "origin")
    assert repr(sheet) == "Sheet (Data) cells: 1"


def test_name_and_state_are_stored_unchanged(book, sheet):
    other = book.sheets[0]
    sheet.name = ""
    other.set_sheet_state("anything")
    assert (other.name, sheet.sheet_state) == ("", "anything")
    other.cell(1, 1, "seen")
    assert sheet.get_value_cell(1, 1) == "seen"


def test_get_value_cell_and_find_value_by_coords_without_a_cell(sheet):
    assert sheet.get_value_cell(9, 9) == ""
    assert sheet.find_value_by_coords(9, 9) is None


# ---- Dimensions -----------------------------------------------------------------------


def test_dimension_defaults_and_entries(sheet):
    assert (sheet.get_height_by_row(1), sheet.get_width_by_column(1)) == (20.0, 22.5)
    assert (sheet.get_hidden_by_row(1), sheet.get_hidden_by_column(1)) == (False, False)

    sheet.set_height_row(3, 30.5)
    sheet.set_height_row(5, 15)  # an int is a float argument
    sheet.set_hidden_column(2, True)
    sheet.set_width_column(2, -1.0)
    sheet.set_hidden_row(0, True)
    assert (sheet.get_height_by_row(3), sheet.get_hidden_by_row(3), sheet.get_height_by_row(4)) == (30.5, False, 20.0)
    assert type(sheet.get_height_by_row(5)) is float and sheet.get_height_by_row(5) == 15.0
    assert (sheet.get_width_by_column(2), sheet.get_hidden_by_column(2)) == (-1.0, True)
    assert (sheet.get_height_by_row(0), sheet.get_hidden_by_row(0)) == (20.0, True)


def test_infinite_and_nan_sizes_are_stored(sheet):
    sheet.set_height_row(1, float("inf"))
    sheet.set_width_column(1, float("nan"))
    assert sheet.get_height_by_row(1) == float("inf")
    assert sheet.get_width_by_column(1) != sheet.get_width_by_column(1)


# ---- Deleting rows and columns --------------------------------------------------------


@pytest.mark.parametrize(
    "delete, expected",
    [
        (lambda s: s.delete_rows(2, 2), [(1, 1, "r1"), (2, 1, "r4"), (3, 1, "r5")]),
        (lambda s: s.delete_rows(0, 1), [(0, 1, "r1"), (1, 1, "r2"), (2, 1, "r3"), (3, 1, "r4"), (4, 1, "r5")]),
        (lambda s: s.delete_rows(5, 1), [(1, 1, "r1"), (2, 1, "r2"), (3, 1, "r3"), (4, 1, "r4")]),
        (lambda s: s.delete_rows(3, 0), [(r, 1, f"r{r}") for r in range(1, 6)]),
        (lambda s: s.delete_rows(10, 5), [(r, 1, f"r{r}") for r in range(1, 6)]),
        (lambda s: s.delete_rows(2, MAX_ROW), [(1, 1, "r1")]),  # idx + amount past the last row
        (lambda s: s.delete_rows(MAX_ROW, MAX_ROW), [(r, 1, f"r{r}") for r in range(1, 6)]),  # must not wrap
        (lambda s: s.delete_cols(1, 1), []),
        (lambda s: s.delete_cols(2, MAX_COL), [(r, 1, f"r{r}") for r in range(1, 6)]),
    ],
)
def test_delete_bands(column_of_five, delete, expected):
    assert delete(column_of_five) is None
    assert grid(column_of_five) == expected
    assert column_of_five.max_row == max((r for r, _, _ in expected), default=0)


def test_delete_cols_moves_cells_left(sheet):
    for col in (1, 2, 5):
        sheet.cell(1, col, f"c{col}")
    sheet.delete_cols(2, 1)
    assert grid(sheet) == [(1, 1, "c1"), (1, 4, "c5")]
    sheet.delete_cols(MAX_COL, 2)  # past the last column: nothing happens
    assert grid(sheet) == [(1, 1, "c1"), (1, 4, "c5")]


def test_delete_rows_moves_records_in_place(column_of_five):
    sheet = column_of_five
    kept_below, removed = sheet.cell(5, 1), sheet.cell(2, 1)
    sheet.add_comment(5, 1, "note", "me")
    sheet.add_merge_cells(4, 5, 1, 1)
    sheet.set_height_row(5, 33.0)

    sheet.delete_rows(2, 2)

    assert (kept_below.row, kept_below.value) == (3, "r5")
    assert (removed.row, removed.value) == (2, "r2")
    removed.value = "detached"
    assert sheet.get_value_cell(2, 1) == "r4" and sheet.get_value_cell(5, 1) == ""
    moved = sheet.cell(2, 1)  # the moved record, not a new one
    moved.value = "through moved"
    assert coords(sheet.cells) == [(1, 1), (2, 1), (3, 1)] and sheet.get_value_cell(2, 1) == "through moved"
    # Merged ranges, comments and dimension entries keep their numbers.
    assert (sheet.comments[0].row, sheet.merge_cells, sheet.get_height_by_row(5)) == (5, [(4, 5, 1, 1)], 33.0)


def test_delete_on_an_empty_sheet(sheet):
    sheet.delete_rows(1, 3)
    sheet.delete_cols(1, 3)
    assert sheet.cells == []


def test_copied_sheet_keeps_answering_by_its_own_coordinates(book, column_of_five):
    """A copy shares cell records; a deletion in the source moves them under the copy."""
    source = column_of_five
    copy = book.copy_sheet(source)
    source.delete_rows(2, 1)

    # The copy still files every cell under its old coordinate, and finds it there.
    assert repr(copy) == "Sheet (Sheet 2) cells: 5"
    assert [copy.get_value_cell(r, 1) for r in range(1, 6)] == ["r1", "r2", "r3", "r4", "r5"]
    assert copy.find_value_by_coords(3, 1) == "r3"
    moved = copy.cell(3, 1)
    assert (moved.value, moved.row) == ("r3", 2)  # the record carries the source's coordinate
    assert copy.max_row == 4

    # Deleting in the copy goes by its coordinates: no cell doubled or lost.
    copy.delete_rows(1, 1)
    assert grid(copy) == [(1, 1, "r2"), (2, 1, "r3"), (3, 1, "r4"), (4, 1, "r5")]
    assert repr(copy) == "Sheet (Sheet 2) cells: 4"
    copy.cell(1, 1, "new r2")  # still the shared record: the source sees the change
    assert [c.value for c in source.cells if c.value == "new r2"] == []  # r2 left the source
    copy.cell(2, 1, "new r3")
    assert source.get_value_cell(2, 1) == "new r3"


# ---- Merged ranges and comments -------------------------------------------------------


def test_merged_ranges_are_appended_as_given(sheet):
    for args in [(1, 2, 1, 3), (5, 5, 2, 2), (4, 1, 3, 1), (1, 2, 1, 3), (0, MAX_ROW, 0, MAX_COL)]:
        assert sheet.add_merge_cells(*args) is None
    assert sheet.merge_cells == [(1, 2, 1, 3), (5, 5, 2, 2), (4, 1, 3, 1), (1, 2, 1, 3), (0, MAX_ROW, 0, MAX_COL)]
    assert sheet.cells == []


def test_comments_are_appended_without_cells(sheet):
    sheet.add_comment(2, 3, "Check", "author1")
    sheet.add_comment(row=2, col=3, text="Again", author="author2")
    sheet.add_comment(0, 0, "", "")
    assert [(c.coordinate, c.text, c.author) for c in sheet.comments] == [
        ((2, 3), "Check", "author1"), ((2, 3), "Again", "author2"), ((0, 0), "", "")]
    assert sheet.cells == []


def test_copies_share_comments_but_not_lists(book, sheet):
    sheet.add_comment(1, 1, "shared", "a")
    sheet.add_merge_cells(1, 1, 1, 2)
    sheet.set_height_row(1, 40.0)
    copy = book.copy_sheet(sheet)
    copy.comments[0].text = "changed"
    copy.add_comment(2, 2, "only copy", "b")
    copy.add_merge_cells(3, 3, 1, 2)
    copy.set_height_row(1, 10.0)
    assert [c.text for c in sheet.comments] == ["changed"]
    assert (sheet.merge_cells, sheet.get_height_by_row(1)) == ([(1, 1, 1, 2)], 40.0)


# ---- Argument errors and borrowing ----------------------------------------------------

ROW_TOO_BIG, COL_TOO_BIG = MAX_ROW + 1, MAX_COL + 1
OVERFLOW = "out of range integral type conversion attempted"


def wrong(name, type_name, target):
    return f"argument '{name}': '{type_name}' object cannot be converted to '{target}'"


@pytest.mark.parametrize(
    "call, exc, message",
    [
        (lambda s: s.cell(1, 2, 5), TypeError, wrong("value", "int", "PyString")),
        (lambda s: s.cell(-1, 1), OverflowError, OVERFLOW),
        (lambda s: s.cell(1, COL_TOO_BIG), OverflowError, OVERFLOW),
        (lambda s: s.cell(1.0, 1), TypeError, "argument 'row': 'float' object cannot be interpreted as an integer"),
        (lambda s: s.cell(1), TypeError, "Sheet.cell() missing 1 required positional argument: 'col'"),
        (lambda s: s.cell(1, 1, "x", 4), TypeError, "Sheet.cell() takes from 2 to 3 positional arguments but 4 were given"),
        (lambda s: s.cell(1, 1, val="x"), TypeError, "Sheet.cell() got an unexpected keyword argument 'val'"),
        (lambda s: s.get_value_cell(ROW_TOO_BIG, 1), OverflowError, OVERFLOW),
        (lambda s: s.set_sheet_state(None), TypeError, wrong("state", "NoneType", "PyString")),
        (lambda s: setattr(s, "name", 7), TypeError, wrong("name", "int", "PyString")),
        (lambda s: delattr(s, "name"), AttributeError, "can't delete attribute"),
        (lambda s: s.set_hidden_row(3, 1), TypeError, wrong("val", "int", "PyBool")),
        (lambda s: s.set_hidden_column(COL_TOO_BIG, True), OverflowError, OVERFLOW),
        (lambda s: s.set_height_row(3, "1"), TypeError, "argument 'val': must be real number, not str"),
        (lambda s: s.set_width_column(1, None), TypeError, "argument 'val': must be real number, not NoneType"),
        (lambda s: s.get_height_by_row(-1), OverflowError, OVERFLOW),
        (lambda s: s.get_width_by_column("A"), TypeError, "argument 'col_num': 'str' object cannot be interpreted as an integer"),
        (lambda s: s.delete_rows(1, ROW_TOO_BIG), OverflowError, OVERFLOW),
        (lambda s: s.delete_cols(COL_TOO_BIG, 1), OverflowError, OVERFLOW),
        (lambda s: s.add_merge_cells(1, 2, 3, COL_TOO_BIG), OverflowError, OVERFLOW),
        (lambda s: s.add_comment(1, 1, 5, "x"), TypeError, wrong("text", "int", "PyString")),
        (lambda s: s.add_comment(1, 1, "x", None), TypeError, wrong("author", "NoneType", "PyString")),
        (lambda s: s.add_comment(1, 1, "x"), TypeError, "Sheet.add_comment() missing 1 required positional argument: 'author'"),
        (lambda s: Sheet.get_value_cell(5, 1, 1), TypeError, "'int' object cannot be converted to 'Sheet'"),
    ],
)
def test_argument_errors_change_nothing(sheet, call, exc, message):
    sheet.cell(1, 1, "keep")
    with pytest.raises(exc) as info:
        call(sheet)
    assert str(info.value) == message
    assert (grid(sheet), sheet.comments, sheet.merge_cells, sheet.name) == ([(1, 1, "keep")], [], [], "Data")
    assert (sheet.get_height_by_row(3), sheet.get_hidden_by_row(3), sheet.sheet_state) == (20.0, False, "visible")


def test_arguments_by_keyword(sheet):
    sheet.cell(col=2, row=1, value="kw")
    sheet.set_width_column(col_num=4, val=9.5)
    sheet.add_merge_cells(start_row=1, end_row=2, start_col=3, end_col=4)
    assert (sheet.get_value_cell(row=1, col=2), sheet.get_width_by_column(col_num=4)) == ("kw", 9.5)
    assert sheet.merge_cells == [(1, 2, 3, 4)]


@pytest.mark.parametrize("add", [lambda s: s.add_merge_cells(1, 1, 1, 1), lambda s: s.add_comment(1, 1, "x", "y")])
def test_adding_while_the_sheet_object_is_in_use_is_refused(sheet, add):
    class Reentrant:
        def __index__(self):
            add(sheet)
            return 1

    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        sheet.get_value_cell(Reentrant(), 1)
    assert (sheet.merge_cells, sheet.comments) == ([], [])


def test_reading_while_the_sheet_object_is_being_added_to_is_refused(sheet):
    class Reentrant:
        def __index__(self):
            return sheet.max_row

    with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
        sheet.add_comment(Reentrant(), 1, "x", "y")
    assert sheet.comments == []


def test_borrows_are_per_object_and_conversions_hold_no_lock(book, sheet):
    other = book.sheets[0]  # the same sheet through another object

    class Reentrant:
        def __index__(self):
            other.cell(9, 9, "during")
            return other.max_row - 8

    sheet.add_comment(Reentrant(), 1, "x", "y")
    sheet.cell(Reentrant(), 2, "z")
    assert [c.row for c in sheet.comments] == [1]
    assert grid(sheet) == [(1, 2, "z"), (9, 9, "during")]
