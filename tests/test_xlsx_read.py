"""pelorix.xlsx.read: workbooks written by openpyxl and by hand, compared with what
create_finder builds from the same cells; sources, sheet selection, hostile input."""

import datetime
import io
import pathlib
import random
import threading
import zipfile

import pytest

import pelorix.xlsx as px
from pelorix.readable import Finder, create_finder
from readable_objects import PyCell, PySheet
from xlsx_files import MAIN, as_zip64, patch_entry, shared_strings, styles, unseekable, workbook, worksheet, zipped

openpyxl = pytest.importorskip("openpyxl")


def kind(cell):
    kinds = [k for k in ("bool", "numeric", "integer", "datetime", "empty") if getattr(cell, f"is_value_{k}")]
    return kinds[0] if kinds else "text"


def described(finder):
    """Everything a finder shows of its sheets."""
    return [
        (
            s.name,
            s.sheet_state,
            s.merge_cells,
            [(c.row, c.column, c.value, c.formula, c.data_type, kind(c)) for c in s.cells],
        )
        for s in finder.sheets
    ]


def one_sheet(data, **kw):
    """The cells of the only sheet of a hand-built workbook, as (letter, value, data type, kind)."""
    sheet = px.read(workbook([("Data", worksheet(data))], **kw)).get_sheet_index(0)
    return [(c.letter, c.value, c.data_type, kind(c)) for c in sheet.cells]


# ---- Workbooks written by openpyxl -------------------------------------------------


def fill(ws, epoch):
    """Writes one cell per rule; returns the PyCells create_finder should get.

    Times and durations are serials below one day: dates on the system's day 0.
    """
    day0, day1 = ("1899-12-31", "1900-01-01") if epoch == "1900" else ("1904-01-01", "1904-01-02")
    rows = [
        ("Region", "Region", "s"),
        ("007", "007", "s"),  # a string that looks like a number stays text
        ("TRUE", "TRUE", "s"),
        (42, "42", "n"),
        (-7, "-7", "n"),
        (3000000000, "3000000000", "n"),
        (1.5, "1.5", "n"),
        (0.1, "0.1", "n"),
        (1e21, "1e+21", "n"),
        (True, "true", "b"),
        (False, "false", "b"),
        (datetime.datetime(2024, 1, 5, 10, 20, 30), "2024-01-05 10:20:30", "d"),
        (datetime.datetime(2024, 1, 5, 10, 20, 30, 250000), "2024-01-05 10:20:30", "d"),
        (datetime.date(2024, 3, 1), "2024-03-01 00:00:00", "d"),
        (datetime.time(10, 30), f"{day0} 10:30:00", "d"),
        (datetime.timedelta(hours=36), f"{day1} 12:00:00", "d"),
        ("#N/A", "#N/A", "e"),
        ("=B1*2", None, "f"),
    ]
    expected = []
    for row, (value, text, data_type) in enumerate(rows, 1):
        ws.cell(row, 2, value)
        if data_type == "f":  # openpyxl writes no cached value
            expected.append(PyCell(row, 2, None, "f", "=B1*2"))
        else:
            expected.append(PyCell(row, 2, text, data_type))
    custom = ws.cell(len(rows) + 1, 2, 2.5)
    custom.number_format = '0.00"d"'  # no date token outside the quotes
    expected.append(PyCell(len(rows) + 1, 2, "2.5", "n"))
    dated = ws.cell(len(rows) + 2, 2, datetime.datetime(2024, 1, 5))
    dated.number_format = "[$-409]d mmm yyyy;@"
    expected.append(PyCell(len(rows) + 2, 2, "2024-01-05 00:00:00", "d"))
    return expected


@pytest.mark.parametrize("epoch", ["1900", "1904"])
def test_openpyxl_workbook_reads_like_create_finder(tmp_path, epoch):
    wb = openpyxl.Workbook()
    if epoch == "1904":
        from openpyxl.utils.datetime import CALENDAR_MAC_1904

        wb.epoch = CALENDAR_MAC_1904
    data = wb.active
    data.title = "Data"
    cells = fill(data, epoch)
    data.merge_cells("D2:F3")
    data.merge_cells("A30:A31")
    wb.create_chartsheet("Chart")
    hidden = wb.create_sheet("Hidden")
    hidden.sheet_state = "hidden"
    hidden["C4"] = "x"
    very = wb.create_sheet("Very")
    very.sheet_state = "veryHidden"
    path = tmp_path / "rules.xlsx"
    wb.save(path)

    expected = create_finder(
        [
            PySheet(cells, "Data", "visible", [(2, 3, 4, 6), (30, 31, 1, 1)]),
            PySheet([PyCell(4, 3, "x")], "Hidden", "hidden"),
            PySheet([], "Very", "veryHidden"),
        ]
    )
    got = described(px.read(path))
    want = described(expected)
    # Text inference knows no fraction of a second; the file keeps milliseconds.
    row13 = want[0][3][12]
    want[0][3][12] = (*row13[:2], row13[2] + ".250", *row13[3:])
    assert got == want


def test_sheets_selects_in_workbook_order_and_refuses_unknown_names():
    data = workbook([("A", worksheet()), ("B", worksheet()), ("C", worksheet())])
    assert [s.name for s in px.read(data, sheets=["C", "A", "C"]).sheets] == ["A", "C"]
    assert px.read(data, sheets=[]).sheets == []
    with pytest.raises(px.XlsxError, match="no worksheet named 'D'"):
        px.read(data, sheets=["A", "D"])
    with pytest.raises(TypeError, match="argument 'sheets'"):
        px.read(data, sheets="A")


def test_sources_path_bytes_and_file_objects(tmp_path):
    data = workbook([("Data", worksheet('<row r="1"><c r="A1"><v>1</v></c></row>'))])
    path = tmp_path / "w.xlsx"
    path.write_bytes(data)
    for source in (str(path), path, data, bytearray(data), memoryview(data), io.BytesIO(data), open(path, "rb")):
        finder = px.read(source)
        assert isinstance(finder, Finder)
        assert finder.get_sheet_index(0).get_value_cell(1, 1) == "1"
    with pytest.raises(FileNotFoundError):
        px.read(tmp_path / "missing.xlsx")
    with pytest.raises(TypeError, match="argument 'source'"):
        px.read(5)
    with pytest.raises(TypeError, match="binary mode"):
        px.read(open(path, encoding="latin-1"))
    with pytest.raises(TypeError):
        px.read(data, None)  # everything after the source is keyword-only


# ---- Hand-built parts ----------------------------------------------------------------


def test_strings_rich_text_phonetic_runs_and_escapes():
    strings = shared_strings(
        "<t>plain</t>",
        '<r><rPr><b/></rPr><t>bold</t></r><r><t xml:space="preserve"> and_x000D_more</t></r>',
        '<t>東京</t><rPh sb="0" eb="2"><t>トウキョウ</t></rPh>',
        "<t>_x005F_x0041_</t>",
        "<t>12</t>",
    )
    rows = "".join(f'<c r="A{i}" t="s"><v>{i - 1}</v></c>' for i in range(1, 6))
    inline = '<c r="B1" t="inlineStr"><is><r><t>in</t></r><r><t>line</t></r><rPh><t>x</t></rPh></is></c>'
    assert one_sheet(f"<row>{rows}{inline}</row>", strings=strings) == [
        ("A1", "plain", "s", "text"),
        ("B1", "inline", "s", "text"),
        ("A2", "bold and\rmore", "s", "text"),
        ("A3", "東京", "s", "text"),
        ("A4", "_x0041_", "s", "text"),
        ("A5", "12", "s", "text"),
    ]


def test_dates_by_style_system_and_iso_cells():
    data = (
        '<row r="1"><c r="A1" s="1"><v>1</v></c><c r="B1" s="2"><v>0.75</v></c><c r="C1" s="3"><v>1</v></c>'
        '<c r="D1" s="0"><v>1</v></c><c r="E1" t="d"><v>2024-02-29T08:00:00</v></c><c r="F1" s="1"><v>60</v></c></row>'
    )
    sheet_styles = styles(0, 14, 164, 165, custom={164: "[h]:mm", 165: "0.0"})
    assert one_sheet(data, style_sheet=sheet_styles) == [
        ("A1", "1900-01-01 00:00:00", "d", "datetime"),
        ("B1", "1899-12-31 18:00:00", "d", "datetime"),
        ("C1", "1", "n", "integer"),
        ("D1", "1", "n", "integer"),
        ("E1", "2024-02-29 08:00:00", "d", "datetime"),
        ("F1", "60", "n", "integer"),  # 1900-02-29 never was: the number stays
    ]
    assert one_sheet(data, style_sheet=sheet_styles, date1904=True)[0][1] == "1904-01-02 00:00:00"


def test_formulas_shared_and_cached_values():
    data = (
        '<row r="1"><c r="A1"><f t="shared" ref="A1:A3" si="0">B1+$C$1+"B1"</f><v>3</v></c>'
        '<c r="B1" t="e"><f>1/0</f><v>#DIV/0!</v></c><c r="C1" t="b"><f>TRUE()</f><v>1</v></c></row>'
        '<row r="2"><c r="A2"><f t="shared" si="0"/><v>4</v></c></row>'
        '<row r="3"><c r="A3"><f t="shared" si="0"/></c></row>'
    )
    sheet = px.read(workbook([("Data", worksheet(data))])).get_sheet_index(0)
    assert [(c.letter, c.value, c.formula, c.data_type, c.is_formula) for c in sheet.cells] == [
        ("A1", "3", '=B1+$C$1+"B1"', "f", True),
        ("B1", "#DIV/0!", "=1/0", "f", True),
        ("C1", "true", "=TRUE()", "f", True),
        ("A2", "4", '=B2+$C$1+"B1"', "f", True),
        ("A3", "", '=B3+$C$1+"B1"', "f", True),
    ]


def test_package_layout_prefixes_and_sheet_kinds():
    prefixed = (
        '<x:worksheet xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><x:sheetData>'
        '<x:row r="1"><x:c r="A1"><x:v>5</x:v></x:c></x:row></x:sheetData></x:worksheet>'
    )
    data = workbook(
        [("Chart", "<chartsheet/>"), ("Data", prefixed), ("Dialog", "<dialogsheet/>")],
        kinds={0: "chartsheet", 2: "dialogsheet"},
    )
    finder = px.read(data)
    assert [s.name for s in finder.sheets] == ["Data"]
    assert finder.get_sheet_index(0).get_value_cell(1, 1) == "5"


def test_same_result_from_many_sheets_and_threads():
    rows = "".join(f'<row r="{r}"><c r="A{r}"><v>{r}</v></c><c r="B{r}" t="s"><v>{r % 3}</v></c></row>' for r in range(1, 200))
    data = workbook(
        [(f"S{i}", worksheet(rows)) for i in range(12)], strings=shared_strings("<t>a</t>", "<t>b</t>", "<t>c</t>")
    )
    first = described(px.read(data))
    assert len(first) == 12 and len(first[0][3]) == 398
    results = []
    threads = [threading.Thread(target=lambda: results.append(described(px.read(data)))) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [first] * 4


# ---- Hostile input -------------------------------------------------------------------


@pytest.fixture(params=[px.read, px.load], ids=["read", "load"])
def reader(request):
    """Each refusal holds for a load into a Book as for a read."""
    return request.param


GOOD = workbook(
    [("Data", worksheet('<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1"><v>2</v></c></row>')), ("More", worksheet())],
    strings=shared_strings("<t>x</t>"),
)


@pytest.mark.parametrize(
    "data, message",
    [
        (b"", "not a zip archive"),
        (b"PK\x03\x04 not really", "zip archive"),
        (bytes.fromhex("D0CF11E0A1B11AE1") + bytes(600), "encrypted"),
        (zipped({"hello.txt": "hi"}), "no workbook part"),
        (workbook([("Data", worksheet())], parts={"xl/worksheets/sheet1.xml": None}), "xl/worksheets/sheet1.xml: missing"),
        (workbook([("Data", worksheet())], parts={"xl/_rels/workbook.xml.rels": None}), "xl/_rels/workbook.xml.rels: missing"),
        (workbook([("A", worksheet()), ("B", "<worksheet><sheetData>")]), "xl/worksheets/sheet2.xml: malformed XML"),
        (workbook([("A", worksheet('<row><c r="A1048577"><v>1</v></c></row>'))]), "not a cell of the grid"),
        (workbook([("A", worksheet('<row><c r="A1" t="s"><v>1</v></c></row>'))], strings=shared_strings("<t>x</t>")),
         "xl/worksheets/sheet1.xml: cell A1 refers to shared string '1'"),
        (workbook([("A", worksheet("", '<mergeCells><mergeCell ref="A1:ZZZZ2"/></mergeCells>'))]), "merged range"),
        (workbook([("A", '<!DOCTYPE w [<!ENTITY e "x">]><worksheet/>')]), "document type declarations"),
    ],
)
def test_bad_workbooks_raise_xlsx_error_naming_the_part(data, message, reader):
    with pytest.raises(px.XlsxError, match=message):
        reader(data)
    assert issubclass(px.XlsxError, ValueError)


def test_truncated_and_corrupted_archives_fail_cleanly(reader):
    rng = random.Random(14)
    outcomes = set()
    for cut in range(0, len(GOOD), 7):
        with pytest.raises(px.XlsxError):
            reader(GOOD[:cut])
    for _ in range(400):
        data = bytearray(GOOD)
        for _ in range(rng.randint(1, 8)):
            data[rng.randrange(len(data))] = rng.randrange(256)
        try:
            outcomes.add(type(reader(bytes(data))).__name__)
        except px.XlsxError:
            outcomes.add("XlsxError")
    assert "XlsxError" in outcomes


def test_limits_on_sizes_and_compression_ratio(reader):
    bomb = workbook([("Data", "<worksheet>" + " " * 8_000_000 + "<sheetData/></worksheet>")])
    with pytest.raises(px.XlsxError, match=r"xl/worksheets/sheet1.xml: compression ratio .* \(max_ratio\)"):
        reader(bomb)
    assert reader(bomb, max_ratio=5000).get_sheet_index(0).cells == []
    with pytest.raises(px.XlsxError, match=r"above the limit of 1000 \(max_part_size\)"):
        reader(bomb, max_ratio=5000, max_part_size=1000)
    with pytest.raises(px.XlsxError, match=r"max_total_size"):
        reader(GOOD, max_total_size=100)
    for keyword in ("max_part_size", "max_total_size", "max_ratio"):
        with pytest.raises(ValueError, match=f"argument '{keyword}': must be a positive number"):
            reader(GOOD, **{keyword: 0})


def test_many_sheets_keep_workbook_order():
    names = [f"S{i:04}" for i in range(400)]
    data = workbook([(name, worksheet(f'<row r="1"><c r="A1"><v>{i}</v></c></row>')) for i, name in enumerate(names)])
    finder = px.read(data)
    assert [s.name for s in finder.sheets] == names
    assert [s.get_value_cell(1, 1) for s in finder.sheets] == [str(i) for i in range(400)]


# ---- The archive layer ---------------------------------------------------------------

GOOD_SHEETS = [("Data", worksheet('<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1"><v>2</v></c></row>')), ("More", worksheet())]
SHEET1 = "xl/worksheets/sheet1.xml"


def with_comment(files):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in files.items():
            z.writestr(name, data)
        z.comment = b"written by hand"
    return out.getvalue()


@pytest.mark.parametrize(
    "archive",
    [
        lambda files: zipped(files, zipfile.ZIP_STORED),
        unseekable,  # sizes in data descriptors
        lambda files: as_zip64(zipped(files)),
        lambda files: as_zip64(zipped(files, zipfile.ZIP_STORED)),
        with_comment,
        # Names with Windows separators, as some tools write them.
        lambda files: zipped({name.replace("/", "\\"): data for name, data in files.items()}),
    ],
    ids=["stored", "data descriptors", "zip64", "zip64 stored", "comment", "backslashes"],
)
def test_archive_forms_read_alike(archive):
    expected = described(px.read(workbook(GOOD_SHEETS, strings=shared_strings("<t>x</t>"))))
    assert described(px.read(workbook(GOOD_SHEETS, strings=shared_strings("<t>x</t>"), archive=archive))) == expected


GOOD_STORED = workbook(GOOD_SHEETS, strings=shared_strings("<t>x</t>"), archive=lambda f: zipped(f, zipfile.ZIP_STORED))


@pytest.mark.parametrize(
    "data, message",
    [
        (patch_entry(GOOD, SHEET1, size=lambda n: n - 10), "inflates beyond its declared size"),
        (patch_entry(GOOD_STORED, SHEET1, size=lambda n: n - 10), "inflates beyond its declared size"),
        (patch_entry(GOOD, SHEET1, size=lambda n: n + 10), "truncated zip entry"),
        (patch_entry(GOOD_STORED, SHEET1, size=lambda n: n + 10), "truncated zip entry"),
        (patch_entry(GOOD, SHEET1, crc=lambda c: c ^ 1), "corrupt zip entry: CRC error"),
        (patch_entry(GOOD_STORED, SHEET1, crc=lambda c: c ^ 1), "corrupt zip entry: CRC error"),
        (patch_entry(GOOD, SHEET1, compressed_size=lambda n: n - 4), "corrupt zip entry"),
        (patch_entry(GOOD, SHEET1, compressed_size=10**9), "truncated zip entry"),
        (patch_entry(GOOD, SHEET1, flags=1), "encrypted zip entry"),
        (patch_entry(GOOD, SHEET1, method=12), "compression method 12 is not supported"),
    ],
)
def test_damaged_entries_are_refused_naming_the_part(data, message, reader):
    with pytest.raises(px.XlsxError, match=f"{SHEET1}: {message}"):
        reader(data)


def test_damaged_directories_are_refused(reader):
    end = GOOD.rindex(b"PK\x05\x06")
    outside = GOOD[: end + 16] + (len(GOOD)).to_bytes(4, "little") + GOOD[end + 20 :]
    too_many = GOOD[: end + 10] + (0xFFFF).to_bytes(2, "little") + GOOD[end + 12 :]
    zip64 = as_zip64(GOOD)
    lost_zip64 = zip64[:-34] + bytes(8) + zip64[-26:]  # the zip64 locator points at the first local header
    for data in (outside, too_many, lost_zip64):
        with pytest.raises(px.XlsxError, match="not a readable zip archive"):
            reader(data)


def test_shared_string_cell_with_empty_value_reads_as_empty():
    cells = one_sheet(
        '<row r="1"><c r="A1" t="s"><v></v></c><c r="B1" t="s"><v/></c><c r="C1" t="s"><v>0</v></c></row>',
        strings=shared_strings("<t>x</t>"),
    )
    assert cells == [("C1", "x", "s", "text")]


# One malformation of each kind the fast scanner must not let through: the part goes to
# expat, which refuses it.
def _in_sheet(cell):
    return workbook([("A", worksheet(f'<row r="1">{cell}</row>'))])


def _in_strings(item):
    return workbook([("A", worksheet())], strings=shared_strings(item))


def _straddling():
    """U+FFFF with its three bytes across two of the 64 KiB pieces the scanner reads."""
    head = f'<worksheet xmlns="{MAIN}"><sheetData><row r="1"><c r="A1" t="str"><v>'
    return workbook([("A", head + "x" * (65535 - len(head)) + "\uffff</v></c></row></sheetData></worksheet>")])


@pytest.mark.parametrize(
    "data, part",
    [
        pytest.param(_in_sheet('<c r="A1" t="str"><v>a\x01b</v></c>'), "sheet1", id="control character"),
        pytest.param(_in_sheet('<c r="A1" t="str"><v>a\x00b</v></c>'), "sheet1", id="NUL"),
        pytest.param(_in_sheet('<c r="A1" t="str"><v>a\ufffeb</v></c>'), "sheet1", id="U+FFFE"),
        pytest.param(_in_sheet('<c r="A1" x="\uffff"><v>1</v></c>'), "sheet1", id="U+FFFF in an attribute"),
        pytest.param(_straddling(), "sheet1", id="U+FFFF across pieces"),
        pytest.param(_in_sheet('<c r="A1" r="B1"><v>1</v></c>'), "sheet1", id="repeated attribute"),
        pytest.param(_in_sheet('<c r="A1" 1s="0"><v>1</v></c>'), "sheet1", id="bad attribute name"),
        pytest.param(_in_sheet('<c r="A1" t="str"><v>1]]></v></c>'), "sheet1", id="]]> in text"),
        pytest.param(_in_sheet('<c r="A1"><!-- a -- b --><v>1</v></c>'), "sheet1", id="-- in a comment"),
        pytest.param(workbook([("A", '<?xml version="1.0" standalone="maybe"?>' + worksheet())]), "sheet1",
                     id="malformed declaration"),
        pytest.param(_in_strings("<t>a\x0bb</t>"), "sharedStrings", id="control character in a shared string"),
        pytest.param(_in_strings('<t x="1" x="2">a</t>'), "sharedStrings", id="repeated attribute in a shared string"),
        pytest.param(_in_strings("<t>]]></t>"), "sharedStrings", id="]]> in a shared string"),
    ],
)
def test_parts_not_well_formed_are_refused(data, part, reader):
    with pytest.raises(px.XlsxError, match=f"{part}.xml: malformed XML"):
        reader(data)
