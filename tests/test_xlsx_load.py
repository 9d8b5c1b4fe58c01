"""pelorix.xlsx.load: workbooks written by openpyxl, by pelorix.xlsx.write and by hand,
loaded into a Book and compared with what was written; sheet selection, and files the
loader refuses beyond those read refuses (test_xlsx_read.py runs its hostile files
through both)."""

import datetime
import io
import re
import threading

import pytest

import _pelorix
import pelorix.xlsx as px
from test_xlsx_read import described, fill
from xlsx_files import REL, PKG, shared_strings, styles, workbook, worksheet, zipped

openpyxl = pytest.importorskip("openpyxl")
from openpyxl.comments import Comment  # noqa: E402


def book_of(*sheets):
    """A Book holding `sheets`: (name, state, fill(sheet)) each."""
    book = _pelorix.Book()
    for name, state, build in sheets:
        build(book.add_sheet(name, state))
    return book


def with_defaults(sheet, height, width):
    """`sheet` of a to_dict() with the given default sizes (no setter exists for them)."""
    sheet["row_dimensions"]["default_height"] = height
    sheet["column_dimensions"]["default_width"] = width
    return sheet


# ---- The same cells as read -----------------------------------------------------------


def rules_by_openpyxl(epoch):
    wb = openpyxl.Workbook()
    if epoch == "1904":
        from openpyxl.utils.datetime import CALENDAR_MAC_1904

        wb.epoch = CALENDAR_MAC_1904
    fill(wb.active, epoch)
    wb.active.merge_cells("D2:F3")
    wb.create_chartsheet("Chart")
    wb.create_sheet("Very").sheet_state = "veryHidden"
    out = io.BytesIO()
    wb.save(out)
    return out.getvalue()


BY_HAND = workbook(
    [
        (
            "Data",
            worksheet(
                '<row r="1"><c r="A1"><f t="shared" ref="A1:A3" si="0">B1+$C$1</f><v>3</v></c>'
                '<c r="B1" t="e"><f>1/0</f><v>#DIV/0!</v></c><c r="C1" t="b"><f>TRUE()</f><v>1</v></c>'
                '<c r="D1" t="e"><v>#N/A</v></c><c r="E1" t="inlineStr"><is><r><t>in</t></r><r><t>line</t></r></is></c>'
                '<c r="F1" t="s"><v>0</v></c><c r="G1" t="str"><f>"x"</f><v>x</v></c></row>'
                '<row r="2"><c r="A2"><f t="shared" si="0"/><v>4</v></c><c r="B2" s="1"><v>45000.5</v></c>'
                '<c r="C2" t="d"><v>2024-02-29T08:00:00</v></c><c r="D2"><v>2147483648</v></c><c r="E2"><v>-0</v></c></row>'
                '<row r="3"><c r="A3"><f t="shared" si="0"/></c></row>'
            ),
        ),
        ("Hidden", worksheet('<row r="1"><c r="A1"><v>1</v></c></row>'), "hidden"),
    ],
    strings=shared_strings("<t>a_x000D_b_x005F_x0041_</t>"),
    style_sheet=styles(0, 14),
)


@pytest.mark.parametrize(
    "data", [rules_by_openpyxl("1900"), rules_by_openpyxl("1904"), BY_HAND], ids=["openpyxl 1900", "openpyxl 1904", "by hand"]
)
def test_cells_load_by_the_rules_of_read(data):
    book = px.load(data)
    assert isinstance(book, _pelorix.Book)
    assert described(book) == described(px.read(data))


# ---- Everything a book models ---------------------------------------------------------


def test_openpyxl_workbook_loads_as_written():
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    ws["A1"], ws["B1"], ws["C1"], ws["D1"] = "text", 42, 1.5, True
    ws["A2"] = datetime.datetime(2024, 1, 5, 10, 20, 30)
    ws["B2"] = "=B1*2"
    ws.merge_cells("A4:C5")
    ws.merge_cells("E1:E3")
    ws["B7"].comment = Comment("first line\nsecond", "Ann")
    ws["A9"].comment = Comment("second author", "Bo")
    ws.row_dimensions[2].height = 30
    ws.row_dimensions[7].hidden = True
    ws.column_dimensions["B"].width = 18  # stored with the padding: 17.29 shown
    ws.column_dimensions["D"].width = 12
    ws.column_dimensions["D"].hidden = True
    ws.sheet_format.defaultRowHeight = 18
    ws.sheet_format.defaultColWidth = 10  # 9.29 shown
    wb.create_sheet("Hid").sheet_state = "hidden"
    very = wb.create_sheet("Very")
    very.sheet_state = "veryHidden"
    very["C3"] = "x"
    out = io.BytesIO()
    wb.save(out)

    def data(s):
        s.cell(1, 1, "text"), s.cell(1, 2, "42"), s.cell(1, 3, "1.5"), s.cell(1, 4, "TRUE")
        s.cell(2, 1, "2024-01-05 10:20:30")
        s.cell(2, 2).formula = "=B1*2"
        s.add_merge_cells(1, 3, 5, 5)  # openpyxl writes them sorted
        s.add_merge_cells(4, 5, 1, 3)
        s.add_comment(7, 2, "first line\nsecond", "Ann")
        s.add_comment(9, 1, "second author", "Bo")
        s.set_height_row(2, 30.0)
        s.set_height_row(7, 18.0)
        s.set_hidden_row(7, True)
        s.set_width_column(2, 17.29)
        s.set_width_column(4, 11.29)
        s.set_hidden_column(4, True)

    expected = book_of(("Data", "visible", data), ("Hid", "hidden", lambda s: None),
                       ("Very", "veryHidden", lambda s: s.cell(3, 3, "x"))).to_dict()
    with_defaults(expected["sheets"][0], 18.0, 9.29)
    for sheet in expected["sheets"][1:]:
        with_defaults(sheet, 15.0, 8.43)  # the file format's defaults
    assert px.load(out.getvalue()).to_dict() == expected


def test_pelorix_written_book_loads_back(tmp_path):
    def data(s):
        for col, text in enumerate(["text", "-7", "0.1", "FALSE", "2024-01-05 10:20:30"], 1):
            s.cell(1, col, text)
        s.cell(2, 1, "5").formula = "=A1&B1"
        s.add_merge_cells(3, 4, 1, 2)
        s.add_comment(2, 2, "note", "Bob")
        s.set_height_row(2, 30.0)
        s.set_hidden_row(5, True)
        s.set_width_column(2, 18.0)
        s.set_width_column(3, 18.0)
        s.set_hidden_column(3, True)

    book = book_of(("One", "visible", data), ("Two", "hidden", lambda s: s.cell(1, 1, "x")))
    path = tmp_path / "book.xlsx"
    px.write(book, path)
    expected = book.to_dict()
    for sheet in expected["sheets"]:
        # Files keep widths in whole pixels: the default 22.5 characters come back as
        # the 22.57 a spreadsheet program shows.
        with_defaults(sheet, 20.0, 22.57)
    assert px.load(path).to_dict() == expected


def test_loaded_book_is_writable_and_searchable(tmp_path):
    book = px.load(BY_HAND)
    sheet = book.get_sheet_name("Data")
    assert sheet.find_cell_by_str("#N/A").letter == "D1"
    sheet.cell(9, 1, "new")
    sheet.cell(1, 4).value = "changed"
    book.add_sheet("Added")
    assert [c.value for c in sheet.find_cells_range_rows(9, 9)] == ["new"]
    assert sheet.get_value_cell(1, 4) == "changed"
    path = tmp_path / "changed.xlsx"
    px.write(book, path)
    assert px.load(path).get_sheet_name("Data").get_value_cell(1, 4) == "changed"


def test_large_loaded_sheet_changes_and_outlives_its_book():
    # Big enough that its cells and long texts share blocks of memory: each is still
    # changed, deleted and dropped on its own.
    rows = 3000
    data = workbook([("Big", worksheet("".join(
        f'<row r="{r}"><c r="A{r}" t="inlineStr"><is><t>a long inline text of row {r}</t></is></c>'
        f'<c r="B{r}"><f>A{r}&amp;"!"</f><v>{r}</v></c></row>' for r in range(1, rows + 1))))])
    book = px.load(data)
    sheet = book.get_sheet_index(0)
    kept = sheet.cell(rows, 1)
    sheet.cell(2, 1).value = "another text, also longer than a few bytes"
    sheet.cell(3, 2).set_value_number(7.5)
    sheet.delete_rows(1, rows // 2)
    copy = book.copy_sheet(sheet)
    del book, sheet
    assert kept.value == f"a long inline text of row {rows}"
    assert copy.get_value_cell(rows - rows // 2, 1) == kept.value
    assert copy.cell(1, 2).formula == f'=A{rows // 2 + 1}&"!"'


# ---- Arguments ------------------------------------------------------------------------


def test_sheets_sources_and_threads(tmp_path):
    data = workbook([(name, worksheet(f'<row r="1"><c r="A1"><v>{i}</v></c></row>')) for i, name in enumerate("ABC")])
    assert [s.name for s in px.load(data, sheets=["C", "A"]).sheets] == ["A", "C"]
    with pytest.raises(px.XlsxError, match="no worksheet named 'D'"):
        px.load(data, sheets=["D"])
    path = tmp_path / "w.xlsx"
    path.write_bytes(data)
    for source in (path, io.BytesIO(data)):
        assert px.load(source).get_sheet_index(2).get_value_cell(1, 1) == "2"
    with pytest.raises(px.XlsxError, match=r"max_total_size"):
        px.load(data, max_total_size=100)
    # Loads on several threads at once (the interpreter lock let go meanwhile).
    results = []
    threads = [threading.Thread(target=lambda: results.append(px.load(data).to_json())) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [px.load(data).to_json()] * 4


# ---- What only a load reads -------------------------------------------------------------


def comments_xml(*comments):
    items = "".join(f'<comment ref="{ref}" authorId="0"><text><t>{text}</t></text></comment>' for ref, text in comments)
    return f'<comments><authors><author>A</author></authors><commentList>{items}</commentList></comments>'


def sheet_rels(i, target="../comments1.xml"):
    return {
        f"xl/worksheets/_rels/sheet{i}.xml.rels": f'<Relationships xmlns="{PKG}"><Relationship Id="rId1" '
        f'Type="{REL}/comments" Target="{target}"/></Relationships>'
    }


def with_cols(cols):
    return workbook([("A", worksheet().replace("<sheetData>", f"<cols>{cols}</cols><sheetData>"))])


@pytest.mark.parametrize(
    "data, message",
    [
        (workbook([("A", worksheet())], parts={**sheet_rels(1), "xl/comments1.xml": comments_xml(("A0", "x"))}),
         "xl/comments1.xml: comment at 'A0'"),
        (workbook([("A", worksheet())], parts=sheet_rels(1)), "xl/comments1.xml: missing"),
        (workbook([("A", worksheet())], parts={**sheet_rels(1), "xl/comments1.xml": "<comments><text>"}),
         "xl/comments1.xml: malformed XML"),
        (workbook([("A", worksheet()), ("B", worksheet())],
                  parts={**sheet_rels(1), **sheet_rels(2), "xl/comments1.xml": comments_xml(("A1", "x"))}),
         "xl/comments1.xml: the worksheets 'A' and 'B' both name this part"),
        (with_cols('<col min="0" max="2" width="9"/>'), "column range '0:2'"),
        (with_cols('<col min="1" max="16385" width="9"/>'), "column range '1:16385'"),
        (with_cols('<col min="3" max="4" width="9"/><col min="4" max="5" width="9"/>'), "column range '4:5'"),
    ],
    ids=["comment off the grid", "comments part missing", "comments malformed", "comments part shared",
         "column 0", "column past the grid", "overlapping columns"],
)
def test_bad_comments_and_columns_are_refused(data, message):
    with pytest.raises(px.XlsxError, match=message):
        px.load(data)
    px.read(data)  # read looks at neither


MERGED = '<row r="1"><c r="A1"><v>1</v></c></row>'


@pytest.mark.parametrize(
    "data, message",
    [
        (workbook([("S", worksheet()), ("S", worksheet())]),
         "cannot be written back: sheet name 'S' is used twice (as 'S'); sheet names must differ in more than case"),
        (workbook([("Total", worksheet()), ("TOTAL", worksheet())]), "cannot be written back: sheet name 'TOTAL' is used twice (as 'Total')"),
        (workbook([("a[1]", worksheet())]), "cannot be written back: sheet name 'a[1]' contains '['"),
        (workbook([("S", worksheet(MERGED, '<mergeCells><mergeCell ref="A1:B2"/><mergeCell ref="B2:C3"/></mergeCells>'))]),
         "cannot be written back: sheet 'S': merged ranges A1:B2 and B2:C3 overlap"),
        (workbook([("S", worksheet())], parts={"xl/_rels/workbook.xml.rels": f'<Relationships xmlns="{PKG}"><Relationship '
                                                 f'Id="rId1" Type="{REL}/worksheet" Target="workbook.xml"/></Relationships>'}),
         "xl/workbook.xml: the worksheet 'S' names a part of the workbook's own, not a worksheet"),
    ],
    ids=["one name twice", "names differing in case", "a name write refuses", "overlapping merged ranges",
         "the workbook part as a worksheet"],
)
def test_what_load_accepts_write_writes_back(data, message, tmp_path):
    # A file whose book could not be written again is refused with the write's reason;
    # read, which makes no book, still reads it.
    with pytest.raises(px.XlsxError, match="^" + re.escape(message)):
        px.load(data)
    px.read(data)
    fine = workbook([("S", worksheet(MERGED, '<mergeCells><mergeCell ref="A1:B2"/><mergeCell ref="C3:D4"/></mergeCells>')),
                     ("s 2", worksheet())])
    px.write(px.load(fine), tmp_path / "back.xlsx")
    assert [s.name for s in px.load(tmp_path / "back.xlsx").sheets] == ["S", "s 2"]


def test_column_ranges_defaults_and_row_sizes():
    cols = (
        '<col min="2" max="3" width="18" customWidth="1"/>'  # 17.29 shown
        '<col min="5" max="5" width="0" hidden="1"/>'
        '<col min="6" max="16384" width="23.28515625" customWidth="1"/>'  # the default written as ranges
    )
    rows = '<row r="1" ht="30" customHeight="1"/><row r="2" ht="15"/><row r="3" hidden="1"/><row r="4" ht="-1"/>'
    sheet_xml = worksheet(rows).replace(
        "<sheetData>", f'<sheetFormatPr baseColWidth="10" defaultRowHeight="15"/><cols>{cols}</cols><sheetData>'
    )
    dims = px.load(workbook([("A", sheet_xml)])).to_dict()["sheets"][0]
    columns = {int(k): (v["width"], v["hidden"]) for k, v in dims["column_dimensions"]["columns"].items()}
    # Columns 1 and 4 lie between ranges: they keep the default baseColWidth declares.
    assert columns == {1: (10.71, False), 2: (17.29, False), 3: (17.29, False), 4: (10.71, False), 5: (0.0, True)}
    assert dims["column_dimensions"]["default_width"] == 22.57
    rows = {int(k): (v["height"], v["hidden"]) for k, v in dims["row_dimensions"]["rows"].items()}
    assert rows == {1: (30.0, False), 3: (15.0, True)}
    assert dims["row_dimensions"]["default_height"] == 15.0
