"""The search members of Sheet: rules, result order, errors, and a cached order that follows changes."""

import datetime

import pytest

import _pelorix

HUGE = "x" * 100_000  # beyond the pattern engine's size limit


def where(cells):
    return [_pelorix.get_letter_coordinate(c.row, c.column) for c in cells]


def fill(sheet, cells):
    """Cells given as {"B3": "text"}, created in the order given."""
    for letter, value in cells.items():
        letters = letter.rstrip("0123456789")
        col = 0
        for ch in letters:
            col = col * 26 + ord(ch) - 64
        sheet.cell(int(letter[len(letters):]), col, value)
    return sheet


@pytest.fixture
def sections(sheet):
    return fill(sheet, {"A5": "End", "A1": "Start", "A3": "End", "A2": "x", "A4": "Start"})


def test_first_match_is_lowest_in_sheet_order_and_str_is_containment(sheet):
    fill(sheet, {"B5": "1", "A1": "10"})
    assert where([sheet.find_cell_by_str("1")]) == ["A1"]  # containment: '10' holds '1'
    assert where(sheet.find_cells_by_str("1")) == ["B5"]  # trimmed equality
    assert where([sheet.find_cell_by_regex("")]) == ["A1"]
    assert sheet.find_cell_by_regex("2") is None


def test_empty_sheet_finds_nothing(sheet):
    assert sheet.find_cell_by_regex("") is None
    assert sheet.find_cell_by_letter("A1") is None
    assert sheet.find_cells_by_regex("") == []
    assert sheet.find_cells_multi_regex("", "") == []
    assert sheet.get_cells_by_range() == []


@pytest.mark.parametrize(
    "pattern, found",
    [
        ("a.c", ["A1"]),  # the full stop is literal
        ("(*)", ["A3"]),
        ("TOTAL", []),  # case-sensitive
        ("a|b", []),
        ("", ["A1", "A2", "A3", "A4", "A5"]),  # every cell, empty ones too
    ],
)
def test_patterns_are_literal_text(sheet, pattern, found):
    fill(sheet, {"A1": "xa.cx", "A2": "abc", "A3": "(*)", "A4": "Total", "A5": None})
    assert where(sheet.find_cells_by_regex(pattern)) == found


@pytest.mark.parametrize(
    "value, found",
    [
        (" 5 ", ["A1", "A2"]),  # integer 5 and the text '5\t'
        ("1.0", []),  # the number 1.0 reads '1'
        ("1", ["A4"]),
        ("true", ["A5"]),
        ("True", []),
    ],
)
def test_find_cells_by_str_compares_trimmed_text_forms(sheet, value, found):
    fill(sheet, {"A1": "5", "A2": "5\t", "A3": "05x", "A4": "1.0", "A5": "true"})
    assert where(sheet.find_cells_by_str(value)) == found


def test_find_cell_by_letter(sheet):
    fill(sheet, {"C3": "x", "A1": "y"})
    assert where([sheet.find_cell_by_letter("c3")]) == ["C3"]
    assert where([sheet.find_cell_by_letter("$C$3")]) == ["C3"]
    assert where([sheet.find_cell_by_letter("a1 total")]) == ["A1"]
    assert sheet.find_cell_by_letter("A0") is None


@pytest.mark.parametrize("letter", ["A", "12", "3C", " A1", "ABCD1", "A4294967296", ""])
def test_bad_letters_raise_the_internal_error(sheet, letter):
    sheet.cell(1, 1, "x")
    with pytest.raises(BaseException) as info:
        sheet.find_cell_by_letter(letter)
    assert not isinstance(info.value, Exception)
    assert sheet.get_value_cell(1, 1) == "x"


def test_limited_searches_stop_at_column_or_row(sheet):
    fill(sheet, {"D1": "x", "C1": "x", "A1": "x", "A11": "x", "A10": "x"})
    assert where(sheet.find_cells_for_rows_by_regex("x", 3)) == ["A1", "C1", "A10", "A11"]
    assert where(sheet.find_cells_for_cols_by_regex("x", 10)) == ["A1", "C1", "D1", "A10"]
    assert sheet.find_cells_for_rows_by_regex("x", 0) == []
    assert sheet.find_cells_for_cols_by_regex("x", 0) == []


@pytest.mark.parametrize(
    "before, after, multi, between",
    [
        ("Start", "End", ["A1", "A3", "A4", "A5"], ["A1", "A2", "A3"]),
        ("", "", ["A1", "A2", "A3", "A4", "A5"], ["A1", "A2"]),  # each cell flips the state
        ("Nope", "End", [], []),
        ("t", "Start", ["A1", "A4"], ["A1", "A2", "A3", "A4"]),  # 'after' is tried only when not opening
    ],
)
def test_section_scans(sections, before, after, multi, between):
    assert where(sections.find_cells_multi_regex(before, after)) == multi
    assert where(sections.find_cells_between_regex(before, after)) == between


def test_between_keeps_whole_rows_and_an_unclosed_section_runs_to_the_end(sheet):
    fill(sheet, {"B3": "Start", "A3": "left", "A1": "above", "C9": "below"})
    assert where(sheet.find_cells_between_regex("Start", "End")) == ["A3", "B3", "C9"]


def test_range_searches(sheet):
    fill(sheet, {"B3": "b", "A3": "a", "C4": "c", "A1": "1"})
    sheet.cell(0, 1, "row zero")
    sheet.cell(1_048_577, 1, "far")
    assert where(sheet.find_cells_range_rows(3, 3)) == ["A3", "B3"]
    assert sheet.find_cells_range_rows(5, 2) == []
    assert len(sheet.find_cells_range_rows(0, 2_000_000)) == 6
    assert where(sheet.find_cells_range_cols(2, 3)) == ["B3", "C4"]
    assert where(sheet.get_cells_by_range()) == ["A1", "A3", "B3", "C4"]  # not row 0, not past 1048576
    assert where(sheet.get_cells_by_range(3)) == ["A3", "B3", "C4"]
    assert where(sheet.get_cells_by_range(end_row=3, start_col=2)) == ["B3"]
    assert where(sheet.get_cells_by_range(None, None, None, 1)) == ["A1", "A3"]


def test_find_value_by_coords_is_a_map_lookup(sheet):
    sheet.cell(2, 3, "3.0")
    sheet.cell(1, 1)
    assert sheet.find_value_by_coords(2, 3) == "3"
    assert sheet.find_value_by_coords(1, 1) == ""
    assert sheet.find_value_by_coords(9, 9) is None


def test_results_are_new_cells_on_the_sheets_records(sheet):
    sheet.cell(1, 1, "old")
    found = sheet.find_cell_by_regex("old")
    assert found is not sheet.find_cell_by_regex("old")
    found.value = "new"
    assert sheet.get_value_cell(1, 1) == "new"
    assert sheet.find_cells_by_regex("old") == []


@pytest.mark.parametrize(
    "call",
    [
        lambda s: s.find_cell_by_regex(HUGE),
        lambda s: s.find_cell_by_str(HUGE),
        lambda s: s.find_cells_by_regex(HUGE),
        lambda s: s.find_cells_for_rows_by_regex(HUGE, 1),
        lambda s: s.find_cells_for_cols_by_regex(HUGE, 1),
        lambda s: s.find_cells_multi_regex(HUGE, "x"),
        lambda s: s.find_cells_between_regex("x", HUGE),
    ],
)
def test_a_pattern_beyond_the_engine_limit_is_a_runtime_error(sheet, call):
    sheet.cell(1, 1, "x")
    with pytest.raises(RuntimeError, match="^Error compiling regex: ") as info:
        call(sheet)
    assert type(info.value) is RuntimeError
    assert sheet.get_value_cell(1, 1) == "x"


def test_a_huge_text_is_fine_for_trimmed_equality(sheet):
    sheet.cell(1, 1, "x")
    assert sheet.find_cells_by_str(HUGE) == []


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda s: s.find_cell_by_regex(5), TypeError, "argument 'regex': 'int' object cannot be converted to 'PyString'"),
        (lambda s: s.find_cells_by_str(None), TypeError, "argument 'value': 'NoneType' object cannot be converted to 'PyString'"),
        (lambda s: s.find_cells_for_rows_by_regex(5, 70000), TypeError, "argument 'regex': 'int' object cannot be converted to 'PyString'"),
        (lambda s: s.find_cells_for_rows_by_regex("x", 65536), OverflowError, "out of range integral type conversion attempted"),
        (lambda s: s.find_cells_for_cols_by_regex("x", -1), OverflowError, "out of range integral type conversion attempted"),
        (lambda s: s.find_cells_multi_regex("x", b"y"), TypeError, "argument 'after_regex': 'bytes' object cannot be converted to 'PyString'"),
        (lambda s: s.find_cells_range_cols(1, 2**16), OverflowError, "out of range integral type conversion attempted"),
        (lambda s: s.get_cells_by_range(end_col=1.0), TypeError, None),
        (lambda s: s.find_value_by_coords(2**32, 1), OverflowError, "out of range integral type conversion attempted"),
        (lambda s: s.find_cell_by_letter(), TypeError, "Sheet.find_cell_by_letter() missing 1 required positional argument: 'letter'"),
    ],
)
def test_argument_errors(sheet, call, error, message):
    with pytest.raises(error) as info:
        call(sheet)
    if message:
        assert str(info.value) == message
    else:
        assert str(info.value).startswith("argument 'end_col': ")


def test_arguments_by_keyword(sheet):
    fill(sheet, {"A1": "Start", "A2": "End"})
    assert where(sheet.find_cells_multi_regex(after_regex="End", before_regex="Start")) == ["A1", "A2"]
    assert where(sheet.find_cells_range_rows(end_row=1, start_row=1)) == ["A1"]


# ---- The order follows every change --------------------------------------------------


def test_searches_see_cells_added_and_deleted_after_an_earlier_search(sheet):
    fill(sheet, {"A2": "x", "A4": "x"})
    assert where(sheet.find_cells_by_regex("x")) == ["A2", "A4"]
    sheet.cell(1, 2, "x")
    sheet.cell(3, 1, "x")
    assert where(sheet.find_cells_by_regex("x")) == ["B1", "A2", "A3", "A4"]
    sheet.delete_rows(2, 1)
    assert where(sheet.find_cells_by_regex("x")) == ["B1", "A2", "A3"]
    sheet.delete_cols(1, 1)
    assert where(sheet.find_cells_by_regex("x")) == ["A1"]


def test_cells_moved_through_a_copy_reorder_the_source(book, sheet):
    fill(sheet, {"A1": "first", "A2": "second", "A3": "third"})
    copy = book.copy_sheet(sheet)
    sheet.cell(1, 2, "late")  # only in the source
    assert [c.value for c in sheet.find_cells_by_regex("")] == ["first", "late", "second", "third"]
    copy.delete_rows(1, 1)  # 'second' now sits on row 1, column 1 (under the source's A2)
    assert [c.value for c in sheet.find_cells_by_regex("")] == ["first", "second", "late", "third"]
    assert sheet.find_cell_by_letter("A2").value == "third"


# ---- Text forms kept by searches follow every write ------------------------------------

# A cell's first value, by kind, with its text form.
FIRST_VALUES = {
    "number": ("1.25", lambda cell: cell.set_value_number(1.25)),
    "integer": ("-42", lambda cell: cell.set_value_integer(-42)),
    "date-time": ("2024-01-05 10:20:30", lambda cell: cell.set_value_datetime(datetime.datetime(2024, 1, 5, 10, 20, 30))),
}

# Every way to write a cell's value: (name, write(sheet, copy, cell), the text form after).
# `copy` is a copy of the sheet made before the first search: it shares the record.
WRITES = [
    ("Sheet.cell with a text", lambda sheet, copy, cell: sheet.cell(2, 2, "9.5"), "9.5"),
    ("Cell.value", lambda sheet, copy, cell: setattr(cell, "value", "2030-06-07 08:09:10"), "2030-06-07 08:09:10"),
    ("set_value_number", lambda sheet, copy, cell: cell.set_value_number(0.1), "0.1"),
    ("set_value_integer", lambda sheet, copy, cell: cell.set_value_integer(7), "7"),
    ("set_value_bool", lambda sheet, copy, cell: cell.set_value_bool(True), "true"),
    ("set_value_datetime", lambda sheet, copy, cell: cell.set_value_datetime(datetime.datetime(2030, 1, 2, 3, 4, 5, 250_000)),
     "2030-01-02 03:04:05.250"),
    ("the copy's cell with a text", lambda sheet, copy, cell: copy.cell(2, 2, "some text"), "some text"),
    ("a Cell of the copy", lambda sheet, copy, cell: copy.cell(2, 2).set_value_number(1e21), "1000000000000000000000"),
    # Writes that keep the value: the kept text form must survive them.
    ("formula, style and hidden value", lambda sheet, copy, cell: (setattr(cell, "formula", "=A1"),
                                                                     setattr(cell, "style", "bold"),
                                                                     setattr(cell, "hidden_value", "h")), None),
    ("Sheet.cell without a text", lambda sheet, copy, cell: sheet.cell(2, 2), None),
]


@pytest.mark.parametrize("first", FIRST_VALUES)
@pytest.mark.parametrize("name, write, after", WRITES, ids=[w[0] for w in WRITES])
def test_searches_see_every_write_after_an_earlier_search(book, sheet, first, name, write, after):
    old, set_first = FIRST_VALUES[first]
    fill(sheet, {"A1": "x", "C3": "y"})
    cell = sheet.cell(2, 2)
    set_first(cell)
    copy = book.copy_sheet(sheet)
    # Searches through either sheet make and keep the text form in the shared record.
    assert where(sheet.find_cells_by_regex(old)) == where(copy.find_cells_by_str(old)) == ["B2"]
    write(sheet, copy, cell)
    after = after or old
    for s in (sheet, copy):
        assert where(s.find_cells_by_regex(after)) == ["B2"]
        assert where(s.find_cells_by_str(after)) == ["B2"]
        assert s.find_value_by_coords(2, 2) == s.get_value_cell(2, 2) == after
        if after != old:
            assert s.find_cell_by_regex(old) is None
    assert cell.value == after


def test_kept_text_forms_move_with_their_cells(book, sheet):
    fill(sheet, {"A1": "1.5", "A2": "2.5", "B3": "2024-02-03 04:05:06"})
    copy = book.copy_sheet(sheet)
    assert len(sheet.find_cells_by_regex("")) == 3
    sheet.delete_rows(1, 1)
    assert where(sheet.find_cells_by_regex(".5")) == ["A1"]
    assert where(sheet.find_cells_by_regex("2024")) == ["B2"]
    sheet.cell(1, 1, "3.75")  # the record the copy files under A2
    assert where(copy.find_cells_by_regex("3.75")) == ["A1"]  # the record now carries A1
    assert copy.get_value_cell(2, 1) == "3.75"


def test_large_mixed_sheet_searches_after_rewrites_match_python(sheet):
    # Large enough for the search to split the cells between workers.
    n, columns = 30_000, 12
    texts = {}
    for i in range(n):
        r, c = i // columns + 1, i % columns + 1
        cell = sheet.cell(r, c)
        if i % 3 == 0:
            cell.set_value_number(i / 8)
        elif i % 3 == 1:
            cell.set_value_integer(i * 7)
        else:
            cell.set_value_datetime(datetime.datetime(2024, 1 + i % 12, 1 + i % 28, i % 24, i % 60))
        texts[(r, c)] = cell.value

    def expected(needle):
        return [f"{r},{c}" for (r, c), t in sorted(texts.items()) if needle in t]

    def found(needle):
        return [f"{c.row},{c.column}" for c in sheet.find_cells_by_regex(needle)]

    assert found("12") == expected("12")
    for i in range(0, n, 7):  # rewrite every seventh cell after the search kept its form
        r, c = i // columns + 1, i % columns + 1
        sheet.cell(r, c).set_value_number(i + 0.125)
        texts[(r, c)] = sheet.get_value_cell(r, c)
    for needle in ("12", ".125", "2024-0", "5"):
        assert found(needle) == expected(needle)


def test_export_is_the_same_before_and_after_a_search(book, sheet):
    fill(sheet, {"A1": "1.5", "A2": "7", "A4": "text", "A5": "TRUE"})
    sheet.cell(3, 1).set_value_datetime(datetime.datetime(2024, 2, 3, 4, 5, 6, 500_000))
    sheet.cell(6, 1).set_value_number(float("nan"))
    before = book.to_json()
    assert len(sheet.find_cells_by_regex("")) == 6
    assert book.to_json() == before
