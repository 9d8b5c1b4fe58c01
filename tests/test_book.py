"""Book: an ordered list of sheets, and copies of sheets that share their cells."""

import gc

import pytest

from _pelorix import Book, Service, Sheet

OVERFLOW = "out of range integral type conversion attempted"


def names(book):
    return [s.name for s in book.sheets]


def test_members_in_registration_order():
    members = [n for n in Book.__dict__ if not n.startswith("__")]
    assert members == ["sheets", "add_sheet", "copy_sheet", "get_sheet_index", "get_sheet_name", "to_json", "to_dict"]
    assert Book.add_sheet.__text_signature__ == '($self, name, sheet_state="visible")'
    assert Book.to_dict.__text_signature__ == "($self)"


def test_new_book(book):
    assert repr(book) == "Book, sheets: 0"
    assert book.sheets == []
    assert book.get_sheet_index(0) is None


def test_sheets_are_kept_in_order_without_any_check(book):
    first = book.add_sheet("Data")
    book.add_sheet("Data", "hidden")
    book.add_sheet("", sheet_state="anything")
    assert names(book) == ["Data", "Data", ""]
    assert [s.sheet_state for s in book.sheets] == ["visible", "hidden", "anything"]
    assert repr(book) == "Book, sheets: 3"
    assert all(type(s) is Sheet for s in book.sheets)
    first.cell(1, 1, "x")  # every Sheet object is the book's own sheet
    assert book.get_sheet_name("Data").get_value_cell(1, 1) == "x"


@pytest.mark.parametrize("idx, expected", [(0, "a"), (2, "c"), (3, None), (-1, None), (-(2**31), None)])
def test_get_sheet_index(book, idx, expected):
    for name in "abc":
        book.add_sheet(name)
    found = book.get_sheet_index(idx)
    assert (found.name if found else None) == expected


@pytest.mark.parametrize("name, expected_state", [("Data", "first"), ("data", None), ("Data ", None), ("", None)])
def test_get_sheet_name_is_exact_and_takes_the_first(book, name, expected_state):
    book.add_sheet("Data", "first")
    book.add_sheet("Data", "second")
    found = book.get_sheet_name(name)
    assert (found.sheet_state if found else None) == expected_state


def test_copy_sheet_shares_existing_cells_only(book):
    source = book.add_sheet("Data", "hidden")
    kept = source.cell(1, 1, "5")
    source.add_merge_cells(1, 2, 1, 2)
    source.set_width_column(1, 9.0)
    copy = book.copy_sheet(source)
    assert (copy.name, copy.sheet_state, copy.merge_cells) == ("Sheet 2", "hidden", [(1, 2, 1, 2)])
    assert copy.get_width_by_column(1) == 9.0
    assert names(book) == ["Data", "Sheet 2"]

    copy.cell(1, 1).set_value_number(2.5)  # an existing cell is one record in both sheets
    assert kept.value == "2.5" == source.get_value_cell(1, 1)
    copy.cell(2, 2, "only in the copy")  # a cell added later belongs to one sheet
    source.cell(3, 3, "only in the source")
    assert [c.value for c in source.cells] == ["2.5", "only in the source"]
    assert [c.value for c in copy.cells] == ["2.5", "only in the copy"]
    copy.name = "Renamed"  # the sheet fields are the copy's own
    assert source.name == "Data"


def test_copies_are_named_by_the_count_of_sheets(book):
    other = Book()
    source = other.add_sheet("Elsewhere")
    assert book.copy_sheet(source).name == "Sheet 1"  # from another book
    book.add_sheet("Sheet 3")
    assert book.copy_sheet(source).name == "Sheet 3"  # not compared with existing names
    assert book.copy_sheet(book.sheets[0]).name == "Sheet 4"  # from the same book
    service = Service(None)
    assert service._copy_sheet(source).name == "Sheet 1"
    assert names(book) == ["Sheet 1", "Sheet 3", "Sheet 3", "Sheet 4"]
    assert other.sheets[0].name == "Elsewhere"


def test_sheets_outlive_their_book():
    book = Book()
    sheet = book.add_sheet("S")
    sheet.cell(1, 1, "kept")
    del book
    gc.collect()
    assert (sheet.name, sheet.get_value_cell(1, 1)) == ("S", "kept")


@pytest.mark.parametrize(
    "call, exc, message",
    [
        (lambda b: b.add_sheet(5), TypeError, "argument 'name': 'int' object cannot be converted to 'PyString'"),
        (lambda b: b.add_sheet("S", None), TypeError, "argument 'sheet_state': 'NoneType' object cannot be converted to 'PyString'"),
        (lambda b: b.copy_sheet(b), TypeError, "argument 'sheet': 'Book' object cannot be converted to 'Sheet'"),
        (lambda b: b.get_sheet_index("0"), TypeError, "argument 'idx': 'str' object cannot be interpreted as an integer"),
        (lambda b: b.get_sheet_index(1.0), TypeError, "argument 'idx': 'float' object cannot be interpreted as an integer"),
        (lambda b: b.get_sheet_index(2**31), OverflowError, OVERFLOW),
        (lambda b: b.get_sheet_name(b"S"), TypeError, "argument 'name': 'bytes' object cannot be converted to 'PyString'"),
        (lambda b: Book.get_sheet_name(Service(None), "S"), TypeError, "'Service' object cannot be converted to 'Book'"),
    ],
)
def test_argument_errors_change_nothing(book, call, exc, message):
    book.add_sheet("S")
    with pytest.raises(exc) as info:
        call(book)
    assert str(info.value) == message
    assert names(book) == ["S"]


def test_constructor_takes_no_arguments():
    with pytest.raises(TypeError, match=r"^Book\.__new__\(\) takes 0 positional arguments but 1 was given$"):
        Book(1)
    assert Book.__text_signature__ == "()"
