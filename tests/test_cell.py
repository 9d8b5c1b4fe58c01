"""Cell and Comment: thin handles on records that the sheet keeps too."""

import datetime as dt
import sys

import pytest

from _pelorix import Cell, Comment

PREDICATES = ["is_formula", "is_value_bool", "is_value_numeric", "is_value_integer", "is_value_datetime", "is_value_empty"]


def kinds(cell):
    return {name for name in PREDICATES if getattr(cell, name)}


def test_members_in_registration_order():
    names = [n for n in Cell.__dict__ if not n.startswith("__")]
    assert names == [
        "row", "column", "letter", "value", "formula", "style", "data_type", "hidden_value", *PREDICATES,
        "set_value_number", "set_value_integer", "set_value_bool", "set_value_datetime",
    ]
    assert Cell.set_value_bool.__text_signature__ == "($self, value)"
    assert [n for n in Comment.__dict__ if not n.startswith("__")] == ["author", "text", "coordinate", "row", "column"]


def test_new_cell_getters_and_repr(sheet):
    cell = sheet.cell(12, 28)
    assert (cell.row, cell.column, cell.letter) == (12, 28, "AB12")
    assert repr(cell) == "Cell, Coords: Coordinate { row: 12, column: 28 }"
    assert (cell.value, cell.data_type) == ("", "General")
    assert (cell.formula, cell.style, cell.hidden_value) == (None, None, None)
    assert kinds(cell) == {"is_value_empty"}


@pytest.mark.parametrize(
    "text, value, data_type, kind",
    [
        ("TRUE", "true", "b", "is_value_bool"),
        ("tRuE", "true", "b", "is_value_bool"),
        ("007", "7", "n", "is_value_integer"),
        ("2147483648", "2147483648", "n", "is_value_numeric"),
        (".5", "0.5", "n", "is_value_numeric"),
        ("2024-01-05 10:20:30", "2024-01-05 10:20:30", "d", "is_value_datetime"),
        ("2024-01-05T10:20:30", "2024-01-05T10:20:30", "s", None),
        (" 42", " 42", "s", None),
        ("", "", "General", "is_value_empty"),
    ],
)
def test_value_setter_infers_the_kind(sheet, text, value, data_type, kind):
    cell = sheet.cell(1, 1)
    cell.value = text
    assert (cell.value, cell.data_type) == (value, data_type)
    assert kinds(cell) == ({kind} if kind else set())


def test_formula_lives_until_the_next_value(sheet):
    cell = sheet.cell(1, 1, "5")
    cell.style = "bold"
    cell.hidden_value = "h"
    cell.formula = "=A2*2"
    assert (cell.value, cell.data_type, cell.formula, cell.is_formula) == ("5", "f", "=A2*2", True)
    cell.set_value_bool(False)
    assert (cell.value, cell.data_type, cell.formula, cell.is_formula) == ("false", "b", None, False)
    assert (cell.style, cell.hidden_value) == ("bold", "h")


@pytest.mark.parametrize(
    "method, argument, value, data_type, kind",
    [
        ("set_value_number", 5, "5", "n", "is_value_numeric"),
        ("set_value_number", 0.1, "0.1", "n", "is_value_numeric"),
        ("set_value_integer", 5, "5", "n", "is_value_integer"),
        ("set_value_integer", True, "1", "n", "is_value_integer"),
        ("set_value_integer", -(2**31), "-2147483648", "n", "is_value_integer"),
        ("set_value_bool", True, "true", "b", "is_value_bool"),
        ("set_value_datetime", dt.datetime(2024, 1, 5, 10, 20, 30, 250000), "2024-01-05 10:20:30.250", "d", "is_value_datetime"),
        ("set_value_datetime", dt.datetime(2024, 1, 5, 0, 0, 0, 1), "2024-01-05 00:00:00.000001", "d", "is_value_datetime"),
    ],
)
def test_typed_setters(sheet, method, argument, value, data_type, kind):
    cell = sheet.cell(1, 1, "text")
    assert getattr(cell, method)(argument) is None
    assert (cell.value, cell.data_type) == (value, data_type)
    assert kinds(cell) == {kind}


def test_datetime_subclass_is_accepted(sheet):
    class Stamp(dt.datetime):
        pass

    cell = sheet.cell(1, 1)
    cell.set_value_datetime(Stamp(2023, 12, 31, 23, 59, 59))
    assert cell.value == "2023-12-31 23:59:59"


@pytest.mark.parametrize(
    "call, exc, message",
    [
        (lambda c: c.set_value_integer(2**31), OverflowError, "out of range integral type conversion attempted"),
        (lambda c: c.set_value_integer(1.5), TypeError, "argument 'value': 'float' object cannot be interpreted as an integer"),
        (lambda c: c.set_value_number("1"), TypeError, "argument 'value': must be real number, not str"),
        (lambda c: c.set_value_bool(1), TypeError, "argument 'value': 'int' object cannot be converted to 'PyBool'"),
        (lambda c: c.set_value_datetime(dt.date(2024, 1, 5)), TypeError, "argument 'value': 'date' object cannot be converted to 'PyDateTime'"),
        (lambda c: c.set_value_datetime(dt.datetime(2024, 1, 5, tzinfo=dt.timezone.utc)), TypeError, "argument 'value': expected a datetime without tzinfo"),
        (lambda c: setattr(c, "value", None), TypeError, "argument 'value': 'NoneType' object cannot be converted to 'PyString'"),
        (lambda c: setattr(c, "formula", 1), TypeError, "argument 'value': 'int' object cannot be converted to 'PyString'"),
        (lambda c: setattr(c, "style", None), TypeError, "argument 'value': 'NoneType' object cannot be converted to 'PyString'"),
        (lambda c: setattr(c, "hidden_value", b"x"), TypeError, "argument 'value': 'bytes' object cannot be converted to 'PyString'"),
        (lambda c: delattr(c, "value"), AttributeError, "can't delete attribute"),
        (lambda c: delattr(c, "formula"), AttributeError, "can't delete attribute"),
        (lambda c: setattr(c, "row", 3), AttributeError, None),
    ],
)
def test_setter_errors_leave_the_record_untouched(sheet, call, exc, message):
    cell = sheet.cell(1, 1, "keep")
    cell.formula = "=1"
    with pytest.raises(exc) as info:
        call(cell)
    if message is not None:
        assert str(info.value) == message
    assert (cell.value, cell.formula, cell.data_type, cell.style, cell.row) == ("keep", "=1", "f", None, 1)


def test_cells_of_one_coordinate_share_the_record(book, sheet):
    first, second = sheet.cell(1, 2), sheet.cell(1, 2)
    assert first is not second
    first.value = "shared"
    assert second.value == "shared" == sheet.get_value_cell(1, 2)
    assert book.to_dict()["sheets"][0]["cells"][0]["value"] == "shared"
    second.set_value_integer(3)
    assert first.is_value_integer and sheet.get_value_cell(1, 2) == "3"


def test_cell_outlives_its_book():
    from _pelorix import Book

    cell = Book().add_sheet("S").cell(3, 1, "alive")
    cell.value = "still"
    assert (cell.value, cell.row) == ("still", 3)


def test_cell_objects_made_and_dropped_in_numbers(sheet):
    """Cell objects are made and dropped by the thousand, many alive at once: each holds
    its own record, and every one dropped lets go of its class."""
    refs = sys.getrefcount(Cell)
    for row in range(1, 301):
        alive = [sheet.cell(row, col) for col in range(1, 41)]
        for cell in alive:
            cell.set_value_integer(row * 100 + cell.column)
        assert [(c.row, c.column) for c in alive] == [(row, col) for col in range(1, 41)]
        del alive
    del cell
    assert sys.getrefcount(Cell) == refs
    assert [sheet.get_value_cell(r, c) for r, c in ((1, 1), (300, 40))] == ["101", "30040"]


def test_comment_members(book, sheet):
    sheet.add_comment(2, 3, "Check", "author1")
    (comment,) = sheet.comments
    assert (comment.coordinate, comment.row, comment.column) == ((2, 3), 2, 3)
    assert (comment.text, comment.author) == ("Check", "author1")
    assert repr(comment).startswith("<pelorix.Comment object at 0x")

    comment.text = "x"
    comment.author = ""
    (again,) = sheet.comments
    assert again is not comment and (again.text, again.author) == ("x", "")
    assert book.to_dict()["sheets"][0]["comments"] == [{"row": 2, "column": 3, "author": "", "text": "x"}]


@pytest.mark.parametrize(
    "call, exc, message",
    [
        (lambda c: setattr(c, "author", 7), TypeError, "argument 'val': 'int' object cannot be converted to 'PyString'"),
        (lambda c: setattr(c, "text", None), TypeError, "argument 'val': 'NoneType' object cannot be converted to 'PyString'"),
        (lambda c: delattr(c, "text"), AttributeError, "can't delete attribute"),
    ],
)
def test_comment_setter_errors(sheet, call, exc, message):
    sheet.add_comment(1, 1, "t", "a")
    comment = sheet.comments[0]
    with pytest.raises(exc, match=f"^{message}$"):
        call(comment)
    assert (comment.text, comment.author) == ("t", "a")


@pytest.mark.parametrize("cls", [Cell, Comment])
def test_no_constructor_and_no_subclass(cls):
    with pytest.raises(TypeError, match=f"^No constructor defined for {cls.__name__}$"):
        cls()
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
