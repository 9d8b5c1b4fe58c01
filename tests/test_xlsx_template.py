"""pelorix.xlsx.write(..., template=): a book written into a template workbook. Every
part the write does not change is kept byte for byte (its compressed bytes copied);
inside a written worksheet only what the book models changes."""

import datetime
import io
import posixpath
import re
import struct
import zipfile
import zlib

import openpyxl
import pytest
import xlsxwriter
from openpyxl.chart import BarChart, Reference
from openpyxl.formatting.rule import CellIsRule
from openpyxl.styles import Font, PatternFill
from openpyxl.worksheet.datavalidation import DataValidation

import pelorix
import pelorix.xlsx as px
from pelorix.xlsx import XlsxError, load, read, write
from xlsx_files import shared_strings, workbook, worksheet

# The parts a template write may change: the worksheets written, the workbook part,
# the calculation chain and the package's bookkeeping.
BOOKKEEPING = re.compile(r"(^|/)_rels/|^\[Content_Types\]\.xml$|^docProps/|^xl/workbook\.xml$|calcChain")


def png():
    """A 1x1 image."""

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", 1, 1, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(b"\0\xff\0\0")) + chunk(b"IEND", b"")


def with_calc_chain(data):
    """The archive with a calculation chain, as spreadsheet programs keep one."""
    source = zipfile.ZipFile(io.BytesIO(data))
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for info in source.infolist():
            body = source.read(info)
            if info.filename == "[Content_Types].xml":
                body = body.replace(
                    b"</Types>",
                    b'<Override PartName="/xl/calcChain.xml" ContentType="application/vnd.openxmlformats-'
                    b'officedocument.spreadsheetml.calcChain+xml"/></Types>',
                )
            elif info.filename == "xl/_rels/workbook.xml.rels":
                body = body.replace(
                    b"</Relationships>",
                    b'<Relationship Id="rId99" Type="http://schemas.openxmlformats.org/officeDocument/2006/'
                    b'relationships/calcChain" Target="calcChain.xml"/></Relationships>',
                )
            z.writestr(info, body)
        z.writestr("xl/calcChain.xml", '<calcChain xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
                   '<c r="B5" i="1"/></calcChain>')
    return out.getvalue()


@pytest.fixture(scope="module")
def xlsxwriter_template(tmp_path_factory):
    """A report as the native writer draws it: formats, a table, validation, a
    conditional format, a chart and an image over the data, a comment, a merged
    range, sizes, a defined name, a second sheet of shared strings."""
    path = tmp_path_factory.mktemp("xw") / "report.xlsx"
    wb = xlsxwriter.Workbook(str(path))
    ws = wb.add_worksheet("Report")
    bold = wb.add_format({"bold": True, "bg_color": "#DDEBF7"})
    money = wb.add_format({"num_format": "#,##0.00"})
    ws.write_row(0, 0, ["Region", "Sales"], bold)
    for i, (region, sales) in enumerate([("North", 10), ("South", 20), ("East", 30)], 1):
        ws.write(i, 0, region)
        ws.write(i, 1, sales, money)
    ws.write_formula("B5", "=SUM(B2:B4)", money, 60)
    ws.add_table("D1:E4", {"columns": [{"header": "K"}, {"header": "V"}], "data": [[1, 2], [3, 4], [5, 6]]})
    ws.data_validation("A10", {"validate": "list", "source": ["a", "b"]})
    ws.conditional_format("B2:B4", {"type": "cell", "criteria": ">", "value": 15, "format": bold})
    chart = wb.add_chart({"type": "column"})
    chart.add_series({"values": "=Report!$B$2:$B$4", "categories": "=Report!$A$2:$A$4"})
    ws.insert_chart("G2", chart)
    ws.insert_image("G20", "dot.png", {"image_data": io.BytesIO(png())})
    ws.write_comment("A1", "header note", {"author": "Ann"})
    ws.merge_range("A7:B7", "merged", bold)
    ws.write_blank("C9", None, bold)  # a formatted cell to fill
    ws.set_row(2, 25)
    ws.set_row(15, None, bold)  # a whole row's format, with no cell in it
    ws.set_column("A:A", 14)
    ws.set_landscape()
    wb.define_name("Total", "=Report!$B$5")
    wb.add_worksheet("Notes").write("A1", "kept as it is")
    wb.add_worksheet("Extra").write("B2", "beyond the book")
    wb.close()
    path.write_bytes(with_calc_chain(path.read_bytes()))
    return path


@pytest.fixture(scope="module")
def openpyxl_template(tmp_path_factory):
    path = tmp_path_factory.mktemp("op") / "plan.xlsx"
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Plan"
    ws.append(["Item", "Cost", "When"])
    for i in range(2, 6):
        ws.append([f"item {i}", i * 1.5, datetime.datetime(2024, 1, i)])
        ws.cell(i, 3).number_format = "yyyy-mm-dd"
    ws["A1"].font = Font(bold=True, color="FF0000")
    ws["E1"].fill = PatternFill("solid", fgColor="FFFF00")
    ws["B6"] = "=SUM(B2:B5)"
    validation = DataValidation(type="list", formula1='"x,y"')
    ws.add_data_validation(validation)
    validation.add("D2:D5")
    ws.conditional_formatting.add("B2:B5", CellIsRule(operator="greaterThan", formula=["3"], font=Font(bold=True)))
    chart = BarChart()
    chart.add_data(Reference(ws, min_col=2, min_row=1, max_row=5), titles_from_data=True)
    ws.add_chart(chart, "G2")
    ws.freeze_panes = "A2"
    ws.print_title_rows = "1:1"
    ws.merge_cells("A8:C8")
    ws.row_dimensions[8].height = 30
    ws.column_dimensions["A"].width = 20
    ws.column_dimensions["B"].hidden = True
    wb.create_sheet("Rates")["A1"] = 0.25
    wb.save(path)
    return path


def raw_entries(path):
    """Each entry's stored form: method, CRC and compressed bytes."""
    data = path.read_bytes()
    out = {}
    with zipfile.ZipFile(path) as z:
        for info in z.infolist():
            name_length, extra_length = struct.unpack_from("<HH", data, info.header_offset + 26)
            start = info.header_offset + 30 + name_length + extra_length
            out[info.filename] = (info.compress_type, info.CRC, data[start : start + info.compress_size])
    return out


def check_package(path):
    """The archive is sound, every internal relationship names a part, and every part
    has a content type."""
    with zipfile.ZipFile(path) as z:
        assert z.testzip() is None
        names = set(z.namelist())
        types = z.read("[Content_Types].xml").decode()
        defaults = set(re.findall(r'Extension="([^"]+)"', types))
        overrides = set(re.findall(r'PartName="/([^"]+)"', types))
        for name in names - {"[Content_Types].xml"}:
            assert name in overrides or name.rsplit(".", 1)[-1].lower() in defaults, name
        assert overrides <= names
        for rels in (n for n in names if n.endswith(".rels")):
            source_folder = posixpath.dirname(posixpath.dirname(rels))
            for target, mode in re.findall(r'Target="([^"]+)"(?: TargetMode="([^"]+)")?', z.read(rels).decode()):
                if mode == "External" or "://" in target:
                    continue
                part = target[1:] if target.startswith("/") else posixpath.normpath(posixpath.join(source_folder, target))
                assert part in names, (rels, target)


def cells(path, **kwargs):
    """Every cell of every sheet as openpyxl reads it: value and number format."""
    wb = openpyxl.load_workbook(path, **kwargs)
    return {
        ws.title: {c.coordinate: (c.value, c.number_format) for row in ws.iter_rows() for c in row if c.value is not None}
        for ws in wb
    }


def sizes_and_merges(path):
    wb = openpyxl.load_workbook(path)
    return {
        ws.title: (
            sorted(str(r) for r in ws.merged_cells.ranges),
            {k: (d.height, bool(d.hidden)) for k, d in ws.row_dimensions.items() if d.height or d.hidden},
            {k: (d.width, bool(d.hidden)) for k, d in ws.column_dimensions.items() if d.customWidth or d.hidden},
        )
        for ws in wb
    }


@pytest.mark.parametrize("template", ["xlsxwriter_template", "openpyxl_template"])
def test_a_round_trip_keeps_every_part_it_does_not_model(template, request, tmp_path):
    source = request.getfixturevalue(template)
    out = tmp_path / "out.xlsx"
    write(load(source), out, template=source)

    before, after = raw_entries(source), raw_entries(out)
    assert set(after) == {name for name in before if "calcChain" not in name}
    kept = [name for name in before if not BOOKKEEPING.search(name) and not name.startswith("xl/worksheets/sheet")]
    assert len(kept) >= 3
    for name in kept:
        assert after[name] == before[name], name
    check_package(out)
    assert cells(out) == cells(source)
    assert sizes_and_merges(out) == sizes_and_merges(source)
    first = openpyxl.load_workbook(out).worksheets[0]
    assert (first.conditional_formatting, first.data_validations.count) != (None, 0)
    assert [s.name for s in read(out).sheets] == [s.name for s in read(source).sheets]
    with zipfile.ZipFile(out) as z:
        assert 'fullCalcOnLoad="1"' in z.read("xl/workbook.xml").decode()


def test_edits_reach_the_file_and_the_rest_stays(xlsxwriter_template, tmp_path):
    book = load(xlsxwriter_template)
    report = book.get_sheet_name("Report")
    report.cell(2, 2).set_value_number(11.5)  # keeps the template's money format
    report.cell(3, 1, "South-West")
    report.cell(4, 2).set_value_datetime(datetime.datetime(2024, 3, 1, 12))  # on a money format
    report.cell(9, 3, "filled")  # the template's formatted blank cell
    report.cell(12, 1, "total").style = "strong"
    report.cell(12, 2).formula = "=B5*2"
    report.add_merge_cells(14, 14, 1, 3)
    report.set_height_row(12, 40.0)
    report.set_width_column(2, 30.0)
    report.add_comment(12, 1, "checked", "Bo")
    book.add_sheet("Added").cell(1, 1, "new")
    out = tmp_path / "edited.xlsx"
    write(book, out, template=xlsxwriter_template, styles={"strong": {"bold": True, "num_format": "0.0"}})

    check_package(out)
    got = openpyxl.load_workbook(out)
    ws = got["Report"]
    assert (ws["B2"].value, ws["B2"].number_format) == (11.5, "#,##0.00")
    assert ws["B4"].value == datetime.datetime(2024, 3, 1, 12) and ws["B4"].number_format == "yyyy-mm-dd hh:mm:ss"
    assert ws["A3"].value == "South-West"
    assert ws["A1"].font.b and ws["A1"].fill.fgColor.rgb.endswith("DDEBF7")  # untouched cell keeps its format
    assert ws["C9"].value == "filled" and ws["C9"].font.b
    assert ws["A12"].font.b and ws["A12"].number_format == "0.0"
    assert ws["B12"].value == "=B5*2"
    assert "A14:C14" in {str(r) for r in ws.merged_cells.ranges}
    assert ws.row_dimensions[12].height == 40
    assert ws["A1"].comment.text == "header note" and ws["A12"].comment.text == "checked"
    assert [s.title for s in got] == ["Report", "Notes", "Extra", "Added"]
    assert got["Extra"]["B2"].value == "beyond the book"
    assert got["Added"]["A1"].value == "new"
    assert ws.tables and ws._charts and ws.conditional_formatting and ws.data_validations.count == 1
    assert "Total" in got.defined_names

    before, after = raw_entries(xlsxwriter_template), raw_entries(out)
    for name in ("xl/charts/chart1.xml", "xl/drawings/drawing1.xml", "xl/tables/table1.xml", "xl/media/image1.png",
                 "xl/theme/theme1.xml", "xl/sharedStrings.xml"):
        assert after[name] == before[name], name
    with zipfile.ZipFile(out) as z:
        sheet = z.read("xl/worksheets/sheet1.xml").decode()
    # Kept in place and order around the rewritten pieces.
    order = ["<dimension", "<sheetViews", "<cols", "<sheetData", "<mergeCells", "<conditionalFormatting",
             "<dataValidations", "<pageMargins", "<pageSetup", "<drawing", "<legacyDrawing", "<tableParts"]
    assert [sheet.index(tag) for tag in order] == sorted(sheet.index(tag) for tag in order)
    assert re.search(r'<c r="B7" s="[1-9]', sheet)  # the merged range's formatted blank cell stays
    assert re.search(r'<row r="16"[^>]* s="[1-9][0-9]*" customFormat="1"', sheet)  # a formatted empty row stays
    assert [s.name for s in read(out).sheets] == ["Report", "Notes", "Extra", "Added"]


def test_texts_the_templates_shared_strings_hold_plainly_are_written_as_references(tmp_path):
    items = ["<t>North</t>", "<r><rPr><b/></rPr><t>Rich</t></r>", "<t>a_x005F_x0041_b</t>", "<t>tab_x0001_</t>",
             "<t>Guide</t><rPh sb=\"0\" eb=\"1\"><t>g</t></rPh>", "<t>North</t>"]
    template = tmp_path / "template.xlsx"
    template.write_bytes(workbook([("Data", worksheet('<row r="1"><c r="A1" t="s"><v>1</v></c></row>'))],
                                  strings=shared_strings(*items)))
    book = load(template)
    sheet = book.get_sheet_index(0)
    texts = ["North", "Rich", "a_x0041_b", "tab\x01", "Guide", "South"]
    for row, text in enumerate(texts, 2):
        sheet.cell(row, 1, text)
    sheet.cell(8, 1).formula = '="North"'
    out = tmp_path / "out.xlsx"
    write(book, out, template=template)

    with zipfile.ZipFile(out) as z:
        xml = z.read("xl/worksheets/sheet1.xml").decode()
        assert z.read("xl/sharedStrings.xml") == zipfile.ZipFile(template).read("xl/sharedStrings.xml")
    written = dict(re.findall(r'<c r="(A\d+)"( t="[a-zA-Z]+")?', xml))
    # A1, loaded and unchanged, stays as the template holds it.
    assert written == {"A1": ' t="s"', "A2": ' t="s"', "A3": ' t="inlineStr"', "A4": ' t="s"', "A5": ' t="s"',
                       "A6": ' t="inlineStr"', "A7": ' t="inlineStr"', "A8": ' t="str"'}
    assert '<c r="A2" t="s"><v>0</v>' in xml and '<c r="A4" t="s"><v>2</v>' in xml
    assert [c.value for c in read(out).sheets[0].cells][:7] == ["Rich", *texts]


def test_renamed_hidden_and_left_out_sheets(xlsxwriter_template, tmp_path):
    document = load(xlsxwriter_template).to_dict()
    document["sheets"][1]["name"] = "Renamed"
    document["sheets"][0]["sheet_state"] = "hidden"
    del document["sheets"][2]  # the template's sheet is kept as it is
    out = tmp_path / "renamed.xlsx"
    write(document, out, template=xlsxwriter_template)
    got = openpyxl.load_workbook(out)
    assert [(s.title, s.sheet_state) for s in got] == [("Report", "hidden"), ("Renamed", "visible"),
                                                      ("Extra", "visible")]
    assert got["Renamed"]["A1"].value == "kept as it is"
    assert got.active.title == "Renamed"  # opens on a visible sheet
    assert got["Extra"]["B2"].value == "beyond the book"
    before, after = raw_entries(xlsxwriter_template), raw_entries(out)
    for name in ("xl/drawings/drawing1.xml", "xl/worksheets/sheet3.xml"):
        assert after[name] == before[name], name

    # Every sheet hidden, the first renamed too, one added: the first shows.
    document = load(xlsxwriter_template).to_dict()
    document["sheets"][0]["name"] = "First"
    document["sheets"].append(dict(document["sheets"][1], name="Added"))
    for sheet in document["sheets"]:
        sheet["sheet_state"] = "veryHidden" if sheet["name"] == "Added" else "hidden"
    write(document, out, template=xlsxwriter_template)
    states = [(s.title, s.sheet_state) for s in openpyxl.load_workbook(out)]
    assert states == [("First", "visible"), ("Notes", "hidden"), ("Extra", "hidden"), ("Added", "veryHidden")]


@pytest.mark.parametrize("change", ["text", "remove", "add"])
def test_changed_comments_are_written_and_relationships_follow(openpyxl_template, xlsxwriter_template, tmp_path, change):
    source = openpyxl_template if change == "add" else xlsxwriter_template
    document = load(source).to_dict()
    comments = document["sheets"][0]["comments"]
    if change == "text":
        comments[0]["text"] = "rewritten"
    elif change == "remove":
        comments.clear()
    else:
        comments.append({"row": 2, "column": 1, "text": "first note", "author": "Cy"})
    out = tmp_path / "comments.xlsx"
    write(document, out, template=source)
    check_package(out)
    ws = openpyxl.load_workbook(out).worksheets[0]
    found = {c.coordinate: (c.comment.text, c.comment.author) for row in ws.iter_rows() for c in row if c.comment}
    expected = {"text": {"A1": ("rewritten", "Ann")}, "remove": {}, "add": {"A2": ("first note", "Cy")}}[change]
    assert found == expected
    assert cells(out) == cells(source)


def damaged(data, name):
    """The archive with the first compressed bytes of entry `name` inverted (its CRC kept)."""
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        entry = z.getinfo(name)
    name_length, extra_length = struct.unpack_from("<HH", data, entry.header_offset + 26)
    start = entry.header_offset + 30 + name_length + extra_length
    return data[:start] + bytes(b ^ 0xFF for b in data[start : start + 8]) + data[start + 8 :]


def hostile_templates():
    good = workbook([("S", worksheet('<row r="1"><c r="A1" t="s"><v>0</v></c></row>'))], strings=shared_strings("<t>x</t>"))
    yield "not a zip", b"plain text"
    yield "OLE", bytes.fromhex("D0CF11E0A1B11AE1") + bytes(512)
    yield "no workbook", workbook([], parts={"xl/workbook.xml": None, "_rels/.rels": None})
    yield "bomb", workbook([("S", worksheet("<row/>" * 2_000_000))])
    yield "broken XML", workbook([("S", "<worksheet><sheetData></worksheet>")])
    yield "corrupt entry", good.replace(b"x</t>", b"y</t>") if b"x</t>" in good else good[:-40]
    # Parts the write copies as they are, which read reads: the shared strings (named
    # but missing, damaged, malformed) and a worksheet beyond the book's one sheet.
    yield "no shared strings", workbook([("S", worksheet())], strings=shared_strings(), parts={"xl/sharedStrings.xml": None})
    yield "damaged shared strings", damaged(good, "xl/sharedStrings.xml")
    yield "malformed shared strings", workbook([("S", worksheet())], strings="<sst><si><t>x</t></sst>")
    two = [("S", worksheet()), ("T", worksheet('<row r="1"><c r="A1"><v>1</v></c></row>' * 50))]
    yield "kept worksheet missing", workbook(two, parts={"xl/worksheets/sheet2.xml": None})
    yield "kept worksheet damaged", damaged(workbook(two), "xl/worksheets/sheet2.xml")
    yield "kept worksheet malformed", workbook([two[0], ("T", "<worksheet><sheetData></worksheet>")])
    yield "one part twice", workbook(
        [("S", worksheet()), ("T", worksheet())],
        parts={"xl/workbook.xml": '<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
               'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets>'
               '<sheet name="S" sheetId="1" r:id="rId1"/><sheet name="T" sheetId="2" r:id="rId1"/></sheets></workbook>'},
    )


@pytest.mark.parametrize("name, template", list(hostile_templates()), ids=[n for n, _ in hostile_templates()])
def test_hostile_templates_are_refused_as_read_refuses_them(tmp_path, name, template):
    with pytest.raises(XlsxError) as by_read:
        read(template)
    target = tmp_path / "kept.xlsx"
    target.write_bytes(b"old")
    book = px.load(io.BytesIO(workbook([("S", worksheet())])))
    with pytest.raises(XlsxError) as by_write:
        write(book, target, template=template)
    assert str(by_write.value) == str(by_read.value)
    assert target.read_bytes() == b"old"


BROKEN_SHEETS = workbook([("S", "<worksheet><sheetData></worksheet>"), ("T", "<worksheet><sheetData><row></sheetData>")])


@pytest.mark.parametrize(
    "template, styled, message",
    [
        (b"plain text", True, "not a zip archive"),  # the package before the book's checks
        (BROKEN_SHEETS, True, "style 'nope' is not in styles"),  # those before the worksheets
        (BROKEN_SHEETS, False, "^xl/worksheets/sheet1.xml: malformed XML"),  # the worksheets in order
    ],
)
def test_refusals_come_in_the_order_the_write_meets_them(tmp_path, template, styled, message):
    book = pelorix.Book()
    book.add_sheet("S").cell(1, 1).set_value_number(1)
    book.add_sheet("T")
    if styled:
        book.get_sheet_index(0).cell(1, 1).style = "nope"
    with pytest.raises(XlsxError, match=message):
        write(book, tmp_path / "x.xlsx", template=template)
    assert not (tmp_path / "x.xlsx").exists()


def test_template_sources_and_arguments(xlsxwriter_template, tmp_path):
    book = load(xlsxwriter_template)
    data = xlsxwriter_template.read_bytes()
    outs = []
    for i, source in enumerate([str(xlsxwriter_template), data, io.BytesIO(data)]):
        outs.append(tmp_path / f"{i}.xlsx")
        write(book, outs[-1], template=source)
    assert len({cells_and_parts(p) for p in outs}) == 1
    with pytest.raises(TypeError, match="template"):
        write(book, tmp_path / "x.xlsx", template=3.5)
    with pytest.raises(OSError):
        write(book, tmp_path / "x.xlsx", template=tmp_path / "missing.xlsx")
    with pytest.raises(XlsxError, match="not a regular file"):
        write(book, tmp_path / "x.xlsx", template=tmp_path)
    with pytest.raises(XlsxError, match="max_part_size"):
        write(book, tmp_path / "x.xlsx", template=data, max_part_size=100)
    assert not (tmp_path / "x.xlsx").exists()


def cells_and_parts(path):
    with zipfile.ZipFile(path) as z:
        return tuple((n, z.read(n)) for n in sorted(z.namelist()) if n != "docProps/core.xml")
