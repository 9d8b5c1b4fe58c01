"""A loaded workbook written back into the file it came from changes nothing that
report code did not change: unchanged rows byte for byte, changed rows with what their
cells carried, and every value load gives written back as the file held it."""

import datetime
import io
import re
import shutil
import subprocess
import zipfile

import openpyxl
import pytest
import xlsxwriter

try:
    import python_calamine
except ImportError:  # a reader more to compare with, where it is installed
    python_calamine = None

from pelorix.xlsx import XlsxError, load, read, write
from test_xlsx_template import BOOKKEEPING, check_package, png
from xlsx_files import MAIN, shared_strings, workbook, worksheet

ROW = re.compile(rb"<row\b[^>]*?(?:/>|>.*?</row>)", re.S)


def make_report(path, date_1904=False):
    """A workbook with what spreadsheet files carry beyond plain cells."""
    wb = xlsxwriter.Workbook(str(path), {"date_1904": date_1904})
    ws = wb.add_worksheet("Data")
    bold = wb.add_format({"bold": True, "num_format": "0.00"})
    day = wb.add_format({"num_format": "yyyy-mm-dd"})
    ws.set_column("A:A", 14.625)
    ws.set_column("B:B", 1.25)
    ws.set_row(2, 24)
    ws.set_row(4, None, None, {"hidden": True})
    ws.set_row(6, None, None, {"level": 1})
    ws.write("A1", "Title", bold)
    ws.write_number("B2", 100000)
    ws.write_number("C2", 2000000)
    ws.write_datetime("D2", datetime.datetime(2024, 1, 5), day)
    ws.write_datetime("E2", datetime.time(8, 30), wb.add_format({"num_format": "hh:mm"}))
    ws.write_string("F2", "a\x00b\x01c_x")
    ws.write_number("G2", -0.0)
    ws.write_array_formula("A3:A5", "{=B2:B4*2}")
    ws.write_dynamic_array_formula("G1", "=SORT(B2:C2)")
    ws.write_formula("H1", "=1/0", None, "#DIV/0!")
    ws.write_formula("H2", "=NA()", None, "#N/A")
    ws.write_rich_string("I1", "plain ", bold, "bold", " end")
    ws.embed_image("J1", "image.png", {"image_data": io.BytesIO(png())})
    ws.write("A7", "outlined")
    ws.write_comment("A1", "a note")
    ws.data_validation("B10", {"validate": "integer", "criteria": ">", "value": 0})
    ws.conditional_format("B2:C2", {"type": "cell", "criteria": ">", "value": 5, "format": bold})
    ws.merge_range("C8:D8", "merged")
    ws.autofilter("A9:B9")
    ws.write_row("A9", ["name", "amount"])
    totals = wb.add_worksheet("Totals")
    totals.add_table("A1:B3", {"data": [["north", 1], ["south", 2]], "columns": [{"header": "region"}, {"header": "n"}]})
    totals.write_datetime("D1", datetime.datetime(1904, 3, 1) if date_1904 else datetime.datetime(1900, 3, 1), day)
    wb.define_name("Figures", "=Data!$B$2:$C$2")
    wb.close()
    return path


@pytest.fixture(scope="module")
def report(tmp_path_factory):
    return make_report(tmp_path_factory.mktemp("kept") / "report.xlsx")


def convert(path, to, folder):
    """`path` opened and saved as `to` ("xlsx", "csv") by LibreOffice, into `folder`."""
    soffice = shutil.which("soffice")
    if not soffice:
        pytest.skip("soffice is not installed: no spreadsheet program here")
    env = {"HOME": str(folder), "PATH": "/usr/bin:/bin"}
    subprocess.run([soffice, "--headless", "--calc", "--convert-to", to, "--outdir", str(folder), str(path)],
                   check=True, capture_output=True, env=env, timeout=180)
    return folder / f"{path.stem}.{to}"


@pytest.fixture(scope="module")
def saved_by_a_spreadsheet_program(report, tmp_path_factory):
    """The same workbook as a spreadsheet program saves it (spans, its own attributes)."""
    return convert(report, "xlsx", tmp_path_factory.mktemp("saved"))


def plain(value):
    """A value as openpyxl reads it, array formulas by their text and range."""
    return (value.text, value.ref) if hasattr(value, "ref") else value


def parts(path):
    with zipfile.ZipFile(path) as z:
        return {n: z.read(n) for n in z.namelist()}


def rows(xml):
    return {int(re.search(rb'\br="(\d+)"', m.group()).group(1)): m.group() for m in ROW.finditer(xml)}


@pytest.mark.parametrize("source", ["report", "saved_by_a_spreadsheet_program"])
def test_a_loaded_book_written_back_unchanged_is_the_same_file(source, request, tmp_path):
    path = request.getfixturevalue(source)
    out = tmp_path / "out.xlsx"
    write(load(path), out, template=path)
    before, after = parts(path), parts(out)
    assert set(after) == set(before) - {n for n in before if "calcChain" in n}
    for name, data in before.items():
        if name in after and not BOOKKEEPING.search(name):
            assert after[name] == data, name
    check_package(out)


@pytest.mark.parametrize("source", ["report", "saved_by_a_spreadsheet_program"])
def test_an_edit_renders_only_the_changed_rows(source, request, tmp_path):
    path = request.getfixturevalue(source)
    book = load(path)
    data = book.get_sheet_name("Data")
    data.cell(8, 3, "changed")        # a merged cell's text
    data.cell(2, 3).set_value_number(7)  # a number with a conditional format
    data.cell(12, 1, "added below")
    book.get_sheet_name("Totals").cell(2, 1, "east")
    out = tmp_path / "out.xlsx"
    write(book, out, template=path)
    check_package(out)

    before, after = parts(path), parts(out)
    for name in ("xl/worksheets/sheet1.xml", "xl/worksheets/sheet2.xml"):
        old, new = rows(before[name]), rows(after[name])
        changed = {2, 8, 12} if name.endswith("1.xml") else {2}
        assert {r: x for r, x in new.items() if r not in changed} == {r: x for r, x in old.items() if r not in changed}
        assert set(new) == set(old) | changed
    # What the book does not model beside the rows stays.
    for name, data in before.items():
        if name in after and not BOOKKEEPING.search(name) and "worksheets/sheet" not in name:
            assert after[name] == data, name

    wb_before, wb_after = openpyxl.load_workbook(path), openpyxl.load_workbook(out)
    changes = {("Data", "C8"): "changed", ("Data", "C2"): 7, ("Data", "A12"): "added below", ("Totals", "A2"): "east"}
    for ws in wb_before:
        other = wb_after[ws.title]
        for row in ws.iter_rows():
            for c in row:
                mine = other[c.coordinate]
                assert plain(mine.value) == changes.get((ws.title, c.coordinate), plain(c.value)), (ws.title, c.coordinate)
                assert (mine.number_format, mine.font.b) == (c.number_format, c.font.b), (ws.title, c.coordinate)
        sizes = {k: (d.height, d.hidden) for k, d in ws.row_dimensions.items()}
        assert {k: (d.height, d.hidden) for k, d in other.row_dimensions.items() if k in sizes} == sizes
        assert {k: d.width for k, d in other.column_dimensions.items()} == {k: d.width for k, d in ws.column_dimensions.items()}
    assert wb_after["Data"]["A12"].value == "added below"
    def values(path):
        return {(s.name, c.row, c.column): c.value for s in read(path).sheets for c in s.cells}

    expected = values(path) | {("Data", 8, 3): "changed", ("Data", 2, 3): "7", ("Data", 12, 1): "added below",
                               ("Totals", 2, 1): "east"}
    assert values(out) == expected
    if python_calamine:  # another reader of the values
        def grid(path, sheet):
            return python_calamine.CalamineWorkbook.from_path(str(path)).get_sheet_by_name(sheet).to_python()

        old_grid, new_grid = grid(path, "Data"), grid(out, "Data")
        assert (new_grid[1][2], new_grid[7][2], new_grid[11][0]) == (7, "changed", "added below")
        new_grid[1][2], new_grid[7][2] = old_grid[1][2], old_grid[7][2]
        assert new_grid[: len(old_grid)] == [row + [""] * (len(new_grid[0]) - len(row)) for row in old_grid]
    if shutil.which("soffice"):  # a spreadsheet program opens it and sees the edits
        shown = convert(out, "csv", tmp_path).read_text(encoding="utf-8", errors="replace").splitlines()
        assert shown[1].split(",")[2] == "7" and "changed" in shown[7] and shown[11].startswith("added below")


def test_a_changed_cell_keeps_what_its_template_cell_carries(report, tmp_path):
    book = load(report)
    data = book.get_sheet_name("Data")
    data.cell(1, 7).set_value_number(1)  # the dynamic array: its metadata goes with its formula
    data.cell(1, 1, "New title")         # keeps its format
    out = tmp_path / "out.xlsx"
    write(book, out, template=report)
    row = rows(parts(out)["xl/worksheets/sheet1.xml"])[1].decode()
    assert re.search(r'<c r="A1" s="1" t="inlineStr"><is><t>New title</t></is></c>', row)
    assert '<c r="G1"><v>1</v></c>' in row
    assert '<c r="J1" t="e" vm="1">' in row  # the picture in its cell, unchanged, stays
    assert openpyxl.load_workbook(out)["Data"]["A1"].font.b


def test_every_value_load_gives_is_written_back(report, tmp_path):
    """A restructured sheet is rendered whole: its loaded values are still written as
    the file held them."""
    book = load(report)
    book.get_sheet_name("Data").delete_rows(20, 1)  # below the cells: nothing moves
    book.get_sheet_name("Data").delete_rows(6, 1)
    out = tmp_path / "out.xlsx"
    write(book, out, template=report)
    plain = tmp_path / "plain.xlsx"
    write(book, plain)
    for written in (out, plain):
        ws = openpyxl.load_workbook(written)["Data"]
        assert ws["E2"].value == datetime.time(8, 30)
        assert load(written).get_sheet_name("Data").cell(2, 6).value == "a\x00b\x01c_x"
        assert ws["B2"].value == 100000 and isinstance(ws["B2"].value, int)
        assert ws["H1"].value == "=1/0"
        xml = parts(written)["xl/worksheets/sheet1.xml"].decode()
        assert re.search(r'<c r="H2"[^>]* t="e"[^>]*><f>NA\(\)</f><v>#N/A</v></c>', xml)
        assert "<v>100000</v>" in xml and "<v>2000000</v>" in xml
        assert openpyxl.load_workbook(written, data_only=True)["Data"]["H1"].value == "#DIV/0!"


@pytest.mark.parametrize("value, message", [
    (datetime.datetime(1899, 12, 31, 8), "the date-time's year 1899 is outside 1900 to 9999"),
])
def test_values_report_code_sets_keep_the_rules_of_a_new_file(report, tmp_path, value, message):
    book = load(report)
    book.get_sheet_name("Data").cell(20, 1).set_value_datetime(value)
    with pytest.raises(XlsxError, match=message):
        write(book, tmp_path / "out.xlsx", template=report)
    book.get_sheet_name("Data").cell(20, 1, "a\x00b")
    with pytest.raises(XlsxError, match="cannot hold the character U\\+0000"):
        write(book, tmp_path / "out.xlsx", template=report)
    assert not (tmp_path / "out.xlsx").exists()


def test_the_1904_date_system_keeps_every_instant(tmp_path):
    source = make_report(tmp_path / "1904.xlsx", date_1904=True)
    other = make_report(tmp_path / "1900.xlsx")
    book = load(source)
    totals = book.get_sheet_name("Totals")
    assert totals.cell(1, 4).value == "1904-03-01 00:00:00"
    totals.cell(5, 1).set_value_datetime(datetime.datetime(2024, 2, 29, 12))
    expected = {"D1": datetime.datetime(1904, 3, 1), "A5": datetime.datetime(2024, 2, 29, 12)}
    for name, template in (("same.xlsx", source), ("into_1900.xlsx", other), ("plain.xlsx", None)):
        out = tmp_path / name
        write(book, out, template=template)
        ws = openpyxl.load_workbook(out)["Totals"]
        assert {k: ws[k].value for k in expected} == expected, name
        assert load(out).get_sheet_name("Totals").cell(5, 1).value == "2024-02-29 12:00:00"
    # A date before the 1904 system's first day cannot be stored in it.
    totals.cell(6, 1).set_value_datetime(datetime.datetime(1903, 12, 31))
    with pytest.raises(XlsxError, match="outside 1904 to 9999"):
        write(book, tmp_path / "refused.xlsx", template=source)


def test_a_changed_cell_defining_a_shared_formula_renders_the_sheet(tmp_path):
    sheet = worksheet(
        '<row r="1"><c r="A1"><v>1</v></c><c r="B1"><f t="shared" ref="B1:B2" si="0">A1*2</f><v>2</v></c></row>'
        '<row r="2"><c r="A2"><v>2</v></c><c r="B2"><f t="shared" si="0"/><v>4</v></c></row>')
    path = tmp_path / "shared.xlsx"
    path.write_bytes(workbook([("S", sheet)]))
    book = load(path)
    book.get_sheet_index(0).cell(1, 2).set_value_number(9)
    out = tmp_path / "out.xlsx"
    write(book, out, template=path)
    xml = parts(out)["xl/worksheets/sheet1.xml"].decode()
    assert 'si="0"' not in xml and "<f>A2*2</f>" in xml
    assert load(out).get_sheet_index(0).cell(2, 2).formula == "=A2*2"


def test_the_largest_number_a_spreadsheet_writes_is_read_as_the_largest_double(tmp_path):
    path = tmp_path / "big.xlsx"
    path.write_bytes(workbook([("S", worksheet('<row r="1"><c r="A1"><v>1.797693134862316E+308</v></c>'
                                               '<c r="B1"><v>-1.797693134862316E+308</v></c></row>'))]))
    cells = read(path).find_sheet_by_name("S").cells
    assert [float(c.value) for c in cells] == [1.7976931348623157e308, -1.7976931348623157e308]


# A worksheet as spreadsheet programs write one: spans, attributes of later versions,
# a row and cells numbered by their place, a formatted blank, a phonetic flag, a what-if
# data table, a formula's calculation flags.
X14AC = "http://schemas.microsoft.com/office/spreadsheetml/2009/9/ac"
RAW_ROWS = (
    '<row r="1" spans="1:3" x14ac:dyDescent="0.25"><c r="A1" s="1"><v>1</v></c><c r="B1" s="1" ph="1" t="s"><v>0</v></c>'
    '<c r="C1" s="1"/></row>'
    '<row spans="1:2" ht="30" customHeight="1" x14ac:dyDescent="0.25"><c><v>2</v></c><c><v>3</v></c></row>'
    '<row r="5" hidden="1"><c r="A5"><v>5</v></c><c r="B5"><f t="dataTable" ref="B5:B6" dt2D="0" dtr="0" r1="A1"/>'
    '<v>3</v></c><c r="D5"><f ca="1" aca="false">A5*2</f><v>-0</v></c></row>')
RAW_SHEET = (f'<worksheet xmlns="{MAIN}" '
             f'xmlns:x14ac="{X14AC}"><dimension ref="A1:C5"/><cols><col min="1" max="1" width="14.625" customWidth="1"/></cols>'
             f'<sheetData>{RAW_ROWS}</sheetData><mergeCells count="1"><mergeCell ref="B5:C5"/></mergeCells></worksheet>')
RAW_STYLES = f'<styleSheet xmlns="{MAIN}"><cellXfs count="2"><xf numFmtId="0"/><xf numFmtId="2"/></cellXfs></styleSheet>'


def raw_edit(name):
    return {
        "value in a row without r": lambda s: s.cell(2, 1).set_value_number(20),
        "a cell after the spans": lambda s: s.cell(1, 5, "e"),
        "a phonetic text": lambda s: s.cell(1, 2, "kana"),
        "a row's height": lambda s: s.set_height_row(1, 24.0),
        "a hidden row shown": lambda s: s.set_hidden_row(5, False),
        "a column's width": lambda s: s.set_width_column(2, 30.0),
        "a merged range": lambda s: s.add_merge_cells(7, 7, 1, 2),
        "a kept Cell": lambda s: s.cells[0].set_value_number(10),
    }[name]


RAW_EXPECTED = {
    "value in a row without r": [('<row spans="1:2" ht="30" customHeight="1" x14ac:dyDescent="0.25" r="2">'
                                  '<c r="A2"><v>20</v></c><c r="B2"><v>3</v></c></row>')],
    "a cell after the spans": ['<row r="1" spans="1:5" x14ac:dyDescent="0.25">', '<c r="C1" s="1"/>',
                               '<c r="E1" t="inlineStr"><is><t>e</t></is></c></row>'],
    "a phonetic text": ['<c r="B1" s="1" t="inlineStr" ph="1"><is><t>kana</t></is></c>'],
    "a row's height": ['<row r="1" spans="1:3" x14ac:dyDescent="0.25" ht="24" customHeight="1">'],
    "a hidden row shown": ['<row r="5" hidden="0">'],
    "a column's width": ['<cols><col min="1" max="1" width="14.625" customWidth="1"/><col min="2" max="2" width="30.7109375" '
                         'customWidth="1"/></cols>'],
    "a merged range": ['<mergeCell ref="B5:C5"/><mergeCell ref="A7:B7"/>'],
    "a kept Cell": ['<c r="A1" s="1"><v>10</v></c>'],
}


@pytest.mark.parametrize("name", list(RAW_EXPECTED))
def test_a_changed_row_keeps_what_the_book_does_not_model(tmp_path, name):
    path = tmp_path / "raw.xlsx"
    path.write_bytes(workbook([("S", RAW_SHEET)], strings=shared_strings("<t>k</t>"), style_sheet=RAW_STYLES))
    book = load(path)
    raw_edit(name)(book.get_sheet_index(0))
    out = tmp_path / "out.xlsx"
    write(book, out, template=path)
    xml = parts(out)["xl/worksheets/sheet1.xml"].decode()
    for piece in RAW_EXPECTED[name]:
        assert piece in xml, (piece, xml)
    # The rows nothing changed stay as they were.
    untouched = {"a row's height": [2, 5], "a hidden row shown": [1, 2], "a cell after the spans": [2, 5],
                 "a phonetic text": [2, 5], "value in a row without r": [1, 5], "a kept Cell": [2, 5]}.get(name, [1, 2, 5])
    old_rows = re.findall(r"<row\b.*?</row>", RAW_ROWS)
    for r in untouched:
        assert old_rows[[1, 2, 5].index(r)] in xml
    assert [c.value for c in load(out).get_sheet_index(0).cells if c.row == 1][:2] == \
        [c.value for c in book.get_sheet_index(0).cells if c.row == 1][:2]
