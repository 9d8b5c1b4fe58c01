"""pelorix.xlsx.write: files read back with openpyxl, the document path against the
book path, and every refusal leaving no file behind."""

import datetime
import json
import zipfile

import openpyxl
import pytest

import _pelorix
from pelorix.xlsx import XlsxError, read, write

STYLES = {
    "money": {"num_format": "#,##0.00", "bold": True},
    "title": {
        "font_name": "Arial",
        "font_size": 14,
        "italic": True,
        "underline": "double",
        "font_color": "#1F4E79",
        "fill_color": "#DDEBF7",
        "border": "thin",
        "border_bottom": "thick",
        "border_color": "#FF0000",
        "align": "center",
        "valign": "top",
        "wrap": True,
    },
    "plain": {},
}


def load(path, data_only=False):
    return openpyxl.load_workbook(path, data_only=data_only)


def stored_width(width):
    """The width a file holds for a column the user sees `width` characters wide:
    the text width plus the cell's padding, in 1/256 of a character."""
    pixels = int(width * 7 + 0.5) + 5 if width >= 1 else int(width * 12 + 0.5)
    return int(pixels / 7 * 256) / 256


def rich_book():
    """One of everything a file renders."""
    book = _pelorix.Book()
    data = book.add_sheet("Data")
    data.cell(1, 1, "Title")
    data.cell(1, 1).style = "title"
    data.cell(2, 1, "Straße \"quoted\" 😀")
    data.cell(2, 2, "42")
    data.cell(2, 3).set_value_number(1.25)
    data.cell(2, 4, "true")
    data.cell(2, 5).set_value_datetime(datetime.datetime(2024, 1, 5, 10, 20, 30, 250000))
    data.cell(3, 2, "7").style = "money"
    data.cell(3, 3).style = "money"  # empty, styled: written
    data.cell(3, 4)  # empty, unstyled: not written
    data.cell(4, 2).formula = "=B2*2"
    data.cell(4, 2).set_value_integer(84)
    data.cell(4, 2).formula = "=B2*2"
    data.cell(4, 3, "label").formula = '="label"'
    data.cell(4, 4).formula = "=NOW()"
    data.cell(4, 5).set_value_datetime(datetime.datetime(2024, 2, 1))
    data.cell(4, 5).formula = "=E2+27"
    data.cell(5, 1, "kept out").hidden_value = "secret"
    data.add_merge_cells(1, 1, 1, 3)
    data.add_merge_cells(7, 6, 2, 1)  # corners in any order
    data.add_comment(2, 2, "Checked", "Ana")
    data.add_comment(2, 2, "Again", "Bo")
    data.set_height_row(1, 30.0)
    data.set_height_row(2, 15.0)
    data.set_hidden_row(3, True)
    data.set_width_column(1, 18.0)
    data.set_hidden_column(4, True)
    book.add_sheet("Hidden", "hidden").cell(1, 1, "h")
    book.add_sheet("Very", "veryHidden")
    book.add_sheet("Odd", "anything")
    return book


@pytest.fixture
def written(tmp_path):
    path = tmp_path / "rich.xlsx"
    write(rich_book(), path, styles=STYLES)
    return path


def test_values_by_kind(written):
    ws = load(written)["Data"]
    assert ws["A2"].value == "Straße \"quoted\" 😀"
    assert ws["B2"].value == 42
    assert ws["C2"].value == 1.25
    assert ws["D2"].value is True
    assert ws["E2"].value == datetime.datetime(2024, 1, 5, 10, 20, 30, 250000)
    assert ws["E2"].number_format == "yyyy-mm-dd hh:mm:ss"
    assert ws["A5"].value == "kept out"  # the hidden value is not rendered
    cells = {c.coordinate for row in ws.iter_rows() for c in row if c.has_style or c.value is not None}
    assert "C3" in cells and "D3" not in cells


def test_formulas_carry_the_value_as_cached_result(written):
    ws = load(written)["Data"]
    assert ws["B4"].value == "=B2*2"
    cached = load(written, data_only=True)["Data"]
    assert cached["B4"].value == 84
    assert cached["C4"].value == "label"
    assert cached["D4"].value is None
    assert cached["E4"].value == datetime.datetime(2024, 2, 1)


def test_styles(written):
    ws = load(written)["Data"]
    money = ws["B3"]
    assert money.number_format == "#,##0.00" and money.font.b
    assert ws["C3"].number_format == "#,##0.00"
    title = ws["A1"]
    assert (title.font.name, title.font.sz, title.font.i, title.font.u) == ("Arial", 14, True, "double")
    assert title.font.color.rgb.endswith("1F4E79")
    assert title.fill.fgColor.rgb.endswith("DDEBF7")
    assert (title.border.top.style, title.border.bottom.style) == ("thin", "thick")
    assert title.border.left.color.rgb.endswith("FF0000")
    assert (title.alignment.horizontal, title.alignment.vertical, title.alignment.wrap_text) == ("center", "top", True)


def test_date_time_style_keeps_its_own_number_format(tmp_path):
    book = _pelorix.Book()
    sheet = book.add_sheet("S")
    when = datetime.datetime(1900, 2, 28, 12)
    sheet.cell(1, 1).set_value_datetime(when)
    sheet.cell(1, 1).style = "bold"
    sheet.cell(2, 1).set_value_datetime(datetime.datetime(1900, 3, 1))
    sheet.cell(2, 1).style = "day"
    write(book, tmp_path / "d.xlsx", styles={"bold": {"bold": True}, "day": {"num_format": "dd.mm.yyyy"}})
    ws = load(tmp_path / "d.xlsx")["S"]
    assert ws["A1"].value == when and ws["A1"].font.b and ws["A1"].number_format == "yyyy-mm-dd hh:mm:ss"
    assert ws["A2"].value == datetime.datetime(1900, 3, 1) and ws["A2"].number_format == "dd.mm.yyyy"


def test_merges_comments_and_sizes(written):
    wb = load(written)
    ws = wb["Data"]
    assert sorted(str(r) for r in ws.merged_cells.ranges) == ["A1:C1", "A6:B7"]
    assert (ws["B2"].comment.text, ws["B2"].comment.author) == ("Checked\nAgain", "Ana")
    assert ws.row_dimensions[1].height == 30.0
    assert ws.row_dimensions[2].height == 15.0  # the library's own default, written all the same
    assert ws.row_dimensions[3].hidden
    assert ws.sheet_format.defaultRowHeight == 20.0
    assert ws.column_dimensions["A"].width == stored_width(18.0)
    assert ws.column_dimensions["D"].hidden
    assert ws.column_dimensions["B"].width == stored_width(_pelorix.DEFAULT_COLUMN_WIDTH)


def test_sheet_states(written):
    wb = load(written)
    assert [(ws.title, ws.sheet_state) for ws in wb.worksheets] == [
        ("Data", "visible"), ("Hidden", "hidden"), ("Very", "hidden"), ("Odd", "visible")]


def test_a_book_of_hidden_sheets_shows_its_first(tmp_path):
    book = _pelorix.Book()
    book.add_sheet("A", "hidden")
    book.add_sheet("B", "hidden")
    write(book, tmp_path / "h.xlsx")
    wb = load(tmp_path / "h.xlsx")
    assert [ws.sheet_state for ws in wb.worksheets] == ["visible", "hidden"]


def test_first_sheet_hidden_opens_on_a_visible_one(tmp_path):
    book = _pelorix.Book()
    book.add_sheet("A", "hidden")
    book.add_sheet("B")
    write(book, tmp_path / "h.xlsx")
    wb = load(tmp_path / "h.xlsx")
    assert wb.active.title == "B"


def parts(path):
    """The file's parts, without the one that holds the time of writing."""
    with zipfile.ZipFile(path) as z:
        return {name: z.read(name) for name in z.namelist() if name != "docProps/core.xml"}


def test_document_gives_the_same_file_as_the_book(tmp_path):
    book = rich_book()
    write(book, tmp_path / "book.xlsx", styles=STYLES)
    write(book.to_json(), tmp_path / "text.xlsx", styles=STYLES)
    write(book.to_dict(), tmp_path / "dict.xlsx", styles=STYLES)
    expected = parts(tmp_path / "book.xlsx")
    assert parts(tmp_path / "text.xlsx") == expected
    assert parts(tmp_path / "dict.xlsx") == expected


def test_service_and_replaced_file(tmp_path):
    service = _pelorix.Service(None)
    service._add_sheet("S").cell(1, 1, "from the service")
    path = tmp_path / "s.xlsx"
    path.write_text("old")
    write(service, str(path))
    assert load(path)["S"]["A1"].value == "from the service"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["s.xlsx"]


def test_empty_book_gets_one_empty_sheet(tmp_path):
    write(_pelorix.Book(), tmp_path / "e.xlsx")
    assert load(tmp_path / "e.xlsx").sheetnames == ["Sheet1"]


# ---- Refusals: each raises XlsxError naming what is wrong and leaves no file.


def book_with(make):
    book = _pelorix.Book()
    make(book)
    return book


def sheet_with(make, name="Data"):
    return lambda: book_with(lambda b: make(b.add_sheet(name)))


def styled_cell(sheet):
    sheet.cell(2, 3, "x").style = "missing"


def nan_height(sheet):
    sheet.set_height_row(2, float("nan"))


BAD_SOURCES = [
    (sheet_with(styled_cell), "sheet 'Data', cell C2: style 'missing' is not in styles"),
    (sheet_with(lambda s: None, "x" * 32), "is longer than 31 characters"),
    (sheet_with(lambda s: None, "é" * 31), None),  # 31 characters of two bytes: fine
    (sheet_with(lambda s: None, ""), "must not be empty"),
    (sheet_with(lambda s: None, "'quoted'"), "apostrophe"),
    (lambda: book_with(lambda b: (b.add_sheet("Data"), b.add_sheet("DATA"))), "used twice"),
    (lambda: book_with(lambda b: (b.add_sheet("straße"), b.add_sheet("STRASSE"))), "used twice"),
    (sheet_with(lambda s: s.cell(0, 1, "x")), "sheet 'Data': a cell at row 0, column 1 is outside"),
    (sheet_with(lambda s: s.cell(1, 0, "x")), "at row 1, column 0 is outside"),
    (sheet_with(lambda s: s.cell(1_048_577, 1, "x")), "at row 1048577, column 1 is outside"),
    (sheet_with(lambda s: s.cell(1, 16_385, "x")), "column 16385 is outside"),
    (sheet_with(lambda s: s.cell(1_048_576, 16_384, "x")), None),  # the last cell of the grid
    (sheet_with(lambda s: s.cell(1, 1, "x" * 32_768)), "cell A1: a text of 32,768 characters"),
    (sheet_with(lambda s: s.cell(1, 1, "x" * 32_767)), None),
    (sheet_with(lambda s: s.cell(1, 1, "😀" * 16_384)), "a text of 32,768 characters"),  # UTF-16 units
    (sheet_with(lambda s: s.add_comment(1, 1, "x" * 32_768, "a")), "cell A1 (comment)"),
    (sheet_with(lambda s: s.cell(2, 2, "a\x00b")), "cell B2: a text cannot hold the character U+0000"),
    (sheet_with(lambda s: s.add_comment(0, 1, "x", "a")), "a comment at row 0"),
    (sheet_with(lambda s: s.add_merge_cells(1, 2, 1, 2) or s.add_merge_cells(2, 3, 2, 3)), "A1:B2 and B2:C3 overlap"),
    (sheet_with(lambda s: s.add_merge_cells(1, 2, 1, 2) or s.add_merge_cells(1, 2, 1, 2)), None),  # repeated: one
    (sheet_with(lambda s: s.add_merge_cells(0, 2, 1, 2)), "a merged range at row 0"),
    (sheet_with(lambda s: s.set_height_row(0, 10.0)), "a row height at row 0"),
    (sheet_with(nan_height), "the height of row 2 nan is not a size"),
    # A number a file cannot hold is refused, never dropped.
    (sheet_with(lambda s: s.cell(2, 6).set_value_number(float("nan"))), "cell F2: the number nan cannot be stored"),
    (sheet_with(lambda s: s.cell(2, 6).set_value_number(float("-inf"))), "cell F2: the number -inf cannot be stored"),
    (sheet_with(lambda s: s.set_width_column(3, -1.0)), "the width of column C -1 is not a size"),
    (sheet_with(lambda s: s.cell(1, 1).set_value_datetime(datetime.datetime(1899, 12, 31))),
     "cell A1: the date-time's year 1899"),
    # Where the format has no escape, what XML cannot carry is refused.
    (sheet_with(lambda s: setattr(s.cell(1, 2), "formula", "=A1&\"\x01\"")), "cell B1: a formula cannot hold the character U+0001"),
    (sheet_with(lambda s: setattr(s.cell(1, 2, "a\rb"), "formula", "=1")),
     "cell B1: the cached text of a formula cannot hold the character U+000D"),
    (sheet_with(lambda s: s.add_comment(3, 1, "bell\x07", "a")), "cell A3 (comment): a comment cannot hold the character U+0007"),
    (sheet_with(lambda s: s.add_comment(3, 1, "x", "\uffff")), "cell A3 (comment): an author cannot hold the character U+FFFF"),
    (sheet_with(lambda s: None, "a\tb"), "contains the character U+0009"),
    (sheet_with(lambda s: None, "a\ufffeb"), "contains the character U+FFFE"),
]
BAD_CHARACTERS = [(sheet_with(lambda s: None, f"a{c}b"), f"contains '{c}'") for c in "[]:*?/\\"]


@pytest.mark.parametrize("make, message", BAD_SOURCES + BAD_CHARACTERS)
def test_refused_books(tmp_path, make, message):
    path = tmp_path / "out.xlsx"
    if message is None:
        write(make(), path)
        load(path)
        return
    with pytest.raises(XlsxError, match=".*".join(map(escape, message.split(" ")))):
        write(make(), path)
    assert list(tmp_path.iterdir()) == []


def escape(word):
    import re

    return re.escape(word)


@pytest.mark.parametrize(
    "document, message",
    [
        ("", "not an export document: expected an object"),
        ("[]", "expected an object"),
        ("{}", 'it has no "sheets"'),
        ('{"sheets":[{}]}', 'sheet 1 has no "name"'),
        ('{"sheets":[]} x', "unexpected text"),
        ('{"sheets":[{"name":"S","sheet_state":"visible","cells":[{"row":1}]', "a cell of sheet 1 has no"),
        ({"sheets": 5}, "expected '\\['"),
        ({"sheets": [{"name": object()}]}, "cannot be written as JSON"),
        ({"other": 1}, 'it has no "sheets"'),
    ],
)
def test_refused_documents(tmp_path, document, message):
    with pytest.raises(XlsxError, match=message):
        write(document, tmp_path / "out.xlsx")
    assert list(tmp_path.iterdir()) == []


# Texts that look like the format's escapes, and characters XML cannot carry as they
# are, written with the escapes: they read back unchanged.
ESCAPED_TEXTS = ["_x0041_", "_x0000_", "_x005F_x0041_", "a_x00411_", "_x004G_", "a\x01b", "cr\r\nlf", "\x1f",
                 "\ufffe\uffff", "tab\tand\nline", "_X0041_"]


def test_texts_come_back_unchanged(tmp_path):
    book = _pelorix.Book()
    sheet = book.add_sheet("S")
    for row, text in enumerate(ESCAPED_TEXTS, 1):
        sheet.cell(row, 1, text)
    sheet.cell(1, 2, "plain 😀 <&>")
    sheet.add_comment(1, 1, "line\r\nnext\rlast", "Ana")  # a comment's line ends are written as LF
    write(book, tmp_path / "t.xlsx")
    cells = read(tmp_path / "t.xlsx").sheets[0]
    assert [cells.find_cell_by_coords(row, 1).value for row in range(1, len(ESCAPED_TEXTS) + 1)] == ESCAPED_TEXTS
    # openpyxl reads the file; it shows inline texts as stored, not decoding escapes.
    opened = load(tmp_path / "t.xlsx")["S"]
    assert opened["B1"].value == "plain 😀 <&>"
    assert opened["A1"].value == "_x005F_x0041_"
    assert opened["A1"].comment.text == "line\nnext\nlast"


def test_deeply_nested_document_on_a_small_stack(tmp_path):
    # Members the document reader skips may nest deeper than any stack holds.
    import threading

    document = _pelorix.Book().to_dict()
    text = '{"extra":' + "[" * 100_000 + "]" * 100_000 + "," + json.dumps(document)[1:]
    errors = []

    def run():
        try:
            write(text, tmp_path / "deep.xlsx")
        except Exception as e:  # noqa: BLE001 - reported below
            errors.append(e)

    previous = threading.stack_size(1 << 20)
    try:
        thread = threading.Thread(target=run)
        thread.start()
        thread.join()
    finally:
        threading.stack_size(previous)
    assert errors == []
    assert load(tmp_path / "deep.xlsx").sheetnames == ["Sheet1"]


def test_document_cells_and_sizes_are_checked_too(tmp_path):
    doc = _pelorix.Book()
    doc.add_sheet("S").cell(1, 1, "x")
    document = doc.to_dict()
    document["sheets"][0]["cells"][0]["column"] = 70_000
    with pytest.raises(XlsxError, match="sheet 'S': a cell at row 1, column 70000 is outside"):
        write(document, tmp_path / "out.xlsx")
    document["sheets"][0]["cells"][0]["column"] = -1
    with pytest.raises(XlsxError, match="a cell's column must be a whole number"):
        write(json.dumps(document), tmp_path / "out.xlsx")
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize(
    "styles, message",
    [
        ({"s": {"colour": "#000000"}}, "style 's': unknown property 'colour' \\(known: font_name, "),
        ({"s": {"bold": 1}}, "style 's': property 'bold' must be a bool, not number"),
        ({"s": {"font_size": "big"}}, "property 'font_size' must be a number, not str"),
        ({"s": {"font_size": 0}}, "must be above 0"),
        ({"s": {"font_color": "red"}}, "property 'font_color' must be a colour '#RRGGBB', not 'red'"),
        ({"s": {"align": "middle"}}, "property 'align' must be one of 'general', 'left'"),
        ({"s": {"border": None}}, "property 'border' must be one of .*, not NoneType"),
        ({"s": {"underline": "wavy"}}, "property 'underline' must be one of 'single'"),
        ({"s": ["bold"]}, "style 's' must be a dict of properties, not list"),
        ({1: {}}, "a style id must be a str, not int"),
        ({"s": {2: True}}, "style 's': a property name must be a str, not int"),
    ],
)
def test_refused_styles(tmp_path, styles, message):
    with pytest.raises(XlsxError, match=message):
        write(_pelorix.Book(), tmp_path / "out.xlsx", styles=styles)
    assert list(tmp_path.iterdir()) == []


def test_unwritable_paths_leave_the_old_file(tmp_path):
    with pytest.raises(XlsxError, match="cannot write '.*missing/out.xlsx': No such file or directory"):
        write(_pelorix.Book(), tmp_path / "missing" / "out.xlsx")
    (tmp_path / "dir.xlsx").mkdir()
    with pytest.raises(XlsxError, match="cannot write '.*dir.xlsx': Is a directory"):
        write(_pelorix.Book(), tmp_path / "dir.xlsx")
    assert [p.name for p in tmp_path.iterdir()] == ["dir.xlsx"]
    old = tmp_path / "old.xlsx"
    old.write_text("keep me")
    with pytest.raises(XlsxError):
        write(book_with(lambda b: b.add_sheet("a:b")), old)
    assert old.read_text() == "keep me"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["dir.xlsx", "old.xlsx"]


def test_argument_types(tmp_path):
    with pytest.raises(TypeError, match="argument 'source': 'int' object cannot be converted to 'Book, Service, str or dict'"):
        write(5, tmp_path / "out.xlsx")
    with pytest.raises(TypeError, match="argument 'path': "):
        write(_pelorix.Book(), 5)
    with pytest.raises(TypeError, match="argument 'styles': 'list' object cannot be converted to 'PyDict'"):
        write(_pelorix.Book(), tmp_path / "out.xlsx", styles=[])
    with pytest.raises(TypeError, match="takes 2 positional arguments but 3 were given"):
        write(_pelorix.Book(), tmp_path / "out.xlsx", {})
    assert issubclass(XlsxError, ValueError)
    assert list(tmp_path.iterdir()) == []


def test_records_moved_by_a_copied_sheet_deletion(tmp_path):
    # The copy shares its cell records with the source; a deletion in the source moves
    # them, so the copy files them under keys they no longer carry.
    book = _pelorix.Book()
    source = book.add_sheet("A")
    for row, text in [(1, "a"), (2, "b"), (3, "c")]:
        source.cell(row, 1, text)
    book.copy_sheet(source)
    source.delete_rows(1, 1)
    write(book, tmp_path / "book.xlsx")
    write(book.to_json(), tmp_path / "text.xlsx")
    assert parts(tmp_path / "book.xlsx") == parts(tmp_path / "text.xlsx")
    copy = load(tmp_path / "book.xlsx")["Sheet 2"]
    assert [copy["A1"].value, copy["A2"].value] == ["b", "c"]  # two carry A1: the later one stays


def test_threads_write_at_once(tmp_path):
    # The lock is released while files are finished and documents rendered: writers
    # on several threads, of one book and of its document, make the same file.
    import threading

    book = rich_book()
    text = book.to_json()
    sources = [book, text] * 4
    errors = []

    def run(i, source):
        try:
            write(source, tmp_path / f"{i}.xlsx", styles=STYLES)
        except Exception as e:  # noqa: BLE001 - reported below
            errors.append(e)

    threads = [threading.Thread(target=run, args=(i, s)) for i, s in enumerate(sources)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    expected = parts(tmp_path / "0.xlsx")
    assert all(parts(tmp_path / f"{i}.xlsx") == expected for i in range(len(sources)))
    assert len(list(tmp_path.iterdir())) == len(sources)


PIECE = 1 << 18  # the size of the pieces a part is compressed in


@pytest.mark.parametrize("part_size", [PIECE - 1, PIECE, PIECE + 1, 2 * PIECE + 1])
def test_parts_compressed_in_pieces_read_back(tmp_path, part_size):
    # The sheet's part is made exactly `part_size` bytes long by the number of rows
    # and the length of the last text; every reader sees the same cells, and the
    # archive checks out.
    def write_with(rows, last="x"):
        texts = [f"text {i} " + "xyz" * (i % 40) for i in range(rows)] + [last]
        book = _pelorix.Book()
        sheet = book.add_sheet("S")
        for row, text in enumerate(texts, 1):
            sheet.cell(row, 1, text)
        write(book, tmp_path / "p.xlsx")
        with zipfile.ZipFile(tmp_path / "p.xlsx") as z:
            return texts, z.getinfo("xl/worksheets/sheet1.xml").file_size

    rows, size, per_row = 1000, write_with(1000)[1], 130
    while not 0 <= part_size - size < 30_000:
        rows += int((part_size - size - 15_000) / per_row)
        size = write_with(rows)[1]
    expected, size = write_with(rows, "x" * (1 + part_size - size))
    assert size == part_size
    with zipfile.ZipFile(tmp_path / "p.xlsx") as z:
        assert z.testzip() is None
    cells = read(tmp_path / "p.xlsx").sheets[0]
    assert [cells.find_cell_by_coords(row, 1).value for row in range(1, len(expected) + 1)] == expected
    ws = load(tmp_path / "p.xlsx")["S"]
    assert [row[0] for row in ws.iter_rows(values_only=True)] == expected


def test_signature():
    import inspect

    assert str(inspect.signature(write)) == (
        "(source, path, *, styles=None, template=None, max_part_size=None, max_total_size=None, max_ratio=None, "
        "max_formula_size=None)"
    )


@pytest.mark.parametrize("number, stored", [
    (100000, "100000"), (2e6, "2000000"), (-3e7, "-30000000"), (123456789012345, "123456789012345"),
    (1e15, "1e+15"), (0.1, "0.1"), (1.5e-7, "1.5e-07"), (1 / 3, "0.3333333333333333"),
])
def test_numbers_are_written_as_spreadsheet_programs_write_them(tmp_path, number, stored):
    """Whole numbers up to 15 digits in full (readers type a column of 1e+05 as floats),
    others in the shortest form that reads back to the same double."""
    book = _pelorix.Book()
    book.add_sheet("S").cell(1, 1).set_value_number(number)
    path = tmp_path / "n.xlsx"
    write(book, path)
    with zipfile.ZipFile(path) as z:
        assert f"<v>{stored}</v>" in z.read("xl/worksheets/sheet1.xml").decode()
    assert load(path)["S"]["A1"].value == number
