"""Small workbooks that ask a reader for far more memory or time than their size:
each stays within the reader's default size limits."""

import io
import random
import string
import zipfile

from xlsx_files import shared_strings, workbook, worksheet, zipped, MAIN, REL, PKG


def column_cells(count, cell):
    """`count` rows, one cell each in column A, made by `cell(row)`."""
    return "".join(f'<row r="{r}">{cell(r)}</row>' for r in range(1, count + 1))


def shared_string(size=1 << 20, cells=2000):
    """One long shared string referenced by many cells. Its text repeats a block of random
    letters, which compresses about as much as a sheet does."""
    block = "".join(random.Random(size).choices(string.ascii_letters, k=16384))
    cells_xml = column_cells(cells, lambda r: f'<c r="A{r}" t="s"><v>0</v></c>')
    return workbook([("S", worksheet(cells_xml))], strings=shared_strings(f"<t>{(block * (size // len(block) + 1))[:size]}</t>"))


def sheets_on_one_part(sheets=8000, cells=2000):
    """One worksheet part named by many <sheet> entries."""
    data = worksheet(column_cells(cells, lambda r: f'<c r="A{r}"><v>{r}</v></c>'))
    entries = "".join(f'<sheet name="S{i}" sheetId="{i + 1}" r:id="rId1"/>' for i in range(sheets))
    return zipped(
        {
            "_rels/.rels": f'<Relationships xmlns="{PKG}"><Relationship Id="rId1" Type="{REL}/officeDocument" '
            'Target="xl/workbook.xml"/></Relationships>',
            "xl/workbook.xml": f'<workbook xmlns="{MAIN}" xmlns:r="{REL}"><sheets>{entries}</sheets></workbook>',
            "xl/_rels/workbook.xml.rels": f'<Relationships xmlns="{PKG}"><Relationship Id="rId1" '
            f'Type="{REL}/worksheet" Target="worksheets/sheet1.xml"/></Relationships>',
            "xl/worksheets/sheet1.xml": data,
        }
    )


def shared_formula(size=1 << 20, cells=3000):
    """One long shared formula over many cells, each copy with its references moved."""
    formula = "+".join(f"B{1 + i % 999}" for i in range(size // 5))[:size]
    formula = formula[: formula.rfind("+")]  # whole terms only

    def cell(r):
        if r == 1:
            return f'<c r="A1"><f t="shared" ref="A1:A{cells}" si="0">{formula}</f></c>'
        return f'<c r="A{r}"><f t="shared" si="0"/></c>'

    return workbook([("F", worksheet(column_cells(cells, cell)))])


def small_parts(sheets=300, rows=6):
    """Many worksheet parts, each just below the size from which its own ratio counts."""
    data = worksheet(("<row>" + "<c><v>1</v></c>" * 10000 + "</row>") * rows)
    return workbook([(f"S{i}", data) for i in range(sheets)])


def one_string_many_sheets(sheets=300, size=1 << 20):
    """One long shared string, referenced from many small sheets."""
    block = "".join(random.Random(size).choices(string.ascii_letters, k=16384))
    cell = worksheet('<row r="1"><c r="A1" t="s"><v>0</v></c></row>')
    text = (block * (size // len(block) + 1))[:size]
    return workbook([(f"S{i}", cell) for i in range(sheets)], strings=shared_strings(f"<t>{text}</t>"))


def merged_ranges(count=60000):
    merges = "".join(f'<mergeCell ref="A{r}:B{r}"/>' for r in range(1, count + 1))
    return workbook([("M", worksheet('<row r="1"><c r="A1"><v>1</v></c></row>', f"<mergeCells>{merges}</mergeCells>"))])


def huge_dimension():
    dimension = '<dimension ref="A1:XFD1048576"/>'
    return workbook([("D", f'<worksheet xmlns="{MAIN}">{dimension}<sheetData><row r="1"><c r="A1"><v>1</v></c>'
                           "</row></sheetData></worksheet>")])


def one_coordinate(cells=200000):
    """Many cells at one coordinate: the last one stays."""
    return workbook([("C", worksheet("<row>" + "".join(f'<c r="A1"><v>{i}</v></c>' for i in range(cells)) + "</row>"))])


def rich_text_runs(runs=100000):
    """A shared string made of a great many runs, referenced by many cells."""
    rng = random.Random(runs)
    items = "".join(f"<r><t>{rng.randrange(1000)}</t></r>" for _ in range(runs))
    cells_xml = column_cells(2000, lambda r: f'<c r="A{r}" t="s"><v>0</v></c>')
    return workbook([("R", worksheet(cells_xml))], strings=shared_strings(items))


def failing_then_formulas(sheets=4):
    """A first sheet that fails at once, then sheets whose formula copies take long."""
    bad = worksheet('<row r="1"><c r="A0"><v>1</v></c></row>')
    formulas = shared_formula()
    with zipfile.ZipFile(io.BytesIO(formulas)) as z:
        part = z.read("xl/worksheets/sheet1.xml").decode()
    return workbook([("Bad", bad)] + [(f"F{i}", part) for i in range(sheets)])


def hidden_columns(sheets=3000):
    """Many small sheets, each hiding every column of the grid (entries for a Book)."""
    data = worksheet().replace("<sheetData>", '<cols><col min="1" max="16384" width="9" hidden="1"/></cols><sheetData>')
    return workbook([(f"H{i}", data) for i in range(sheets)])


def deep_nesting(part="xl/workbook.xml", depth=10_000_000):
    """A part that nests a great many empty elements where a reader skips them. Made in
    little memory (bytes, written to the archive in pieces), so that a reader's peak
    shows above the builder's."""
    # Names "a" and, one time in 51, "b": the part compresses about 100:1, within max_ratio.
    names = random.Random(depth).randbytes(depth).translate(bytes(ord("b") if i < 5 else ord("a") for i in range(256)))
    opening = bytearray(3 * depth)
    opening[0::3], opening[1::3], opening[2::3] = b"<" * depth, names, b">" * depth
    closing = bytearray(4 * depth)
    closing[0::4], closing[1::4], closing[2::4], closing[3::4] = b"<" * depth, b"/" * depth, names[::-1], b">" * depth
    del names
    book = workbook([("S", worksheet('<row r="1"><c r="A1"><v>1</v></c></row>'))], strings=shared_strings("<t>x</t>"))
    tag = {"xl/workbook.xml": b"<sheets>", "xl/worksheets/sheet1.xml": b"<sheetData>", "xl/sharedStrings.xml": b"<si>",
           "_rels/.rels": b"<Relationship "}[part]
    out = io.BytesIO()
    with zipfile.ZipFile(io.BytesIO(book)) as source, zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name in source.namelist():
            data = source.read(name)
            if name != part:
                z.writestr(name, data)
                continue
            at = data.index(tag)
            with z.open(name, "w", force_zip64=True) as f:
                for piece in (data[:at], b'<ext xmlns="urn:x">', opening, closing, b"</ext>", data[at:]):
                    f.write(piece)
    return out.getvalue()


def deep_nesting_in_a_worksheet():
    return deep_nesting("xl/worksheets/sheet1.xml")


def deep_nesting_in_shared_strings():
    return deep_nesting("xl/sharedStrings.xml")
