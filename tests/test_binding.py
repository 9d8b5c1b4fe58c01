"""The calling conventions that every member follows, exercised through real members."""

import pytest

import _pelorix
from _pelorix import Book, Service


def raises(exc, message, call):
    with pytest.raises(exc) as info:
        call()
    assert str(info.value) == message
    return info.value


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda b: b.add_sheet(), "Book.add_sheet() missing 1 required positional argument: 'name'"),
        (lambda b: b.add_sheet("a", "b", "c"), "Book.add_sheet() takes from 1 to 2 positional arguments but 3 were given"),
        (lambda b: b.get_sheet_index(1, 2), "Book.get_sheet_index() takes 1 positional arguments but 2 were given"),
        (lambda b: b.add_sheet("a", nm=1), "Book.add_sheet() got an unexpected keyword argument 'nm'"),
        (lambda b: b.add_sheet("a", name="b"), "Book.add_sheet() got multiple values for argument 'name'"),
        (lambda b: _pelorix.get_letter_coordinate(), "get_letter_coordinate() missing 2 required positional arguments: 'row' and 'col'"),
    ],
)
def test_argument_count_and_keyword_errors(book, call, message):
    raises(TypeError, message, lambda: call(book))


def test_arguments_by_keyword_and_defaults(book):
    sheet = book.add_sheet(sheet_state="hidden", name="S")
    assert repr(sheet) == "Sheet (S) cells: 0"
    assert book.add_sheet("T") is not None


def test_wrong_type_is_prefixed_and_chained(book):
    error = raises(TypeError, "argument 'name': 'int' object cannot be converted to 'PyString'", lambda: book.add_sheet(5))
    assert type(error.__cause__) is TypeError
    assert str(error.__cause__) == "'int' object cannot be converted to 'PyString'"


def test_class_instance_arguments(book):
    raises(TypeError, "argument 'sheet': 'str' object cannot be converted to 'Sheet'", lambda: book.copy_sheet("x"))


def test_integer_width_and_interpreter_errors(book):
    raises(OverflowError, "out of range integral type conversion attempted", lambda: book.get_sheet_index(2**31))
    with pytest.raises(OverflowError, match="too large"):
        book.get_sheet_index(2**70)
    with pytest.raises(UnicodeEncodeError):
        book.add_sheet("\udc80")
    assert len(book.sheets) == 0


def test_index_protocol_and_bool_accepted_for_integers(book):
    class Index:
        def __index__(self):
            return 0

    book.add_sheet("A")
    assert book.get_sheet_index(Index()).name == "A"
    assert book.get_sheet_index(False).name == "A"


def test_receiver_is_checked():
    raises(TypeError, "'int' object cannot be converted to 'Book'", lambda: Book.to_json(5))
    raises(TypeError, "'Book' object cannot be converted to 'Sheet'", lambda: _pelorix.Sheet.cell(Book(), 1, 1))


def test_positional_only_and_var_keywords():
    service = Service(None)
    raises(TypeError, "Service.summary_0() missing 1 required positional argument: 'sheets'", lambda: service.summary_0(sheets=[]))
    raises(TypeError, "Service._fmt_0() takes 0 positional arguments but 1 was given", lambda: service._fmt_0(1))


def test_borrow_conflicts_are_reported():
    """A conversion that re-enters the same object while it is in use for writing."""
    sheet = Book().add_sheet("S")

    class Reentrant:
        def __index__(self):
            sheet.add_comment(1, 1, "x", "y")
            return 1

    raises(RuntimeError, "Already borrowed", lambda: sheet.cell(Reentrant(), 1))
    assert sheet.comments == []


def test_internal_error_type_derives_from_base_exception():
    # Reached only through failures; the letter search of a sheet is one of them.
    sheet = Book().add_sheet("S")
    with pytest.raises(BaseException) as info:
        sheet.find_cell_by_letter("A")
    assert not isinstance(info.value, Exception)
