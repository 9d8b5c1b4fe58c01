"""The .xlsx reader on hostile input: raw bytes, and well-formed archives whose parts
hold fuzzed XML. Either a Finder comes back whose sheets can be searched, or
XlsxError is raised; nothing else, no crash, no hang. A fuzzed worksheet or shared
strings part reads the same, or fails the same, with a carriage return after it: that
changes nothing in the document but sends it past the fast scanner to expat, so the
two parsers are checked against each other. A load into a Book gives the same cells, or
refuses what the read refuses (and a few files of its own: comments, column ranges)."""

import pathlib
import sys

import atheris

from harness import run
import pelorix.xlsx

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests"))
from xlsx_files import zipped  # noqa: E402

CONTENT_TYPES = (
    '<?xml version="1.0" encoding="UTF-8"?>'
    '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
    '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
    '<Default Extension="xml" ContentType="application/xml"/>'
    '<Override PartName="/xl/workbook.xml" '
    'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
    "</Types>"
)
ROOT_RELS = (
    '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
    '<Relationship Id="rId1" Target="xl/workbook.xml" '
    'Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument"/>'
    "</Relationships>"
)
WORKBOOK = (
    '<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
    'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">'
    '<sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>'
)
WORKBOOK_RELS = (
    '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
    '<Relationship Id="rId1" Target="worksheets/sheet1.xml" '
    'Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet"/>'
    '<Relationship Id="rId2" Target="sharedStrings.xml" '
    'Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings"/>'
    '<Relationship Id="rId3" Target="styles.xml" '
    'Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles"/>'
    "</Relationships>"
)
SHEET_RELS = (
    '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
    '<Relationship Id="rId1" Target="../comments1.xml" '
    'Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/comments"/>'
    "</Relationships>"
)
SCANNED_PARTS = ["xl/worksheets/sheet1.xml", "xl/sharedStrings.xml", "xl/comments1.xml"]
FUZZED_PARTS = [*SCANNED_PARTS, "xl/styles.xml", "xl/workbook.xml"]


def fuzzed_parts(fdp):
    """The parts of a valid archive around one fuzzed part (the others stay
    well-formed), and the fuzzed part's name."""
    target = FUZZED_PARTS[fdp.ConsumeIntInRange(0, len(FUZZED_PARTS) - 1)]
    parts = {
        "[Content_Types].xml": CONTENT_TYPES,
        "_rels/.rels": ROOT_RELS,
        "xl/workbook.xml": WORKBOOK,
        "xl/_rels/workbook.xml.rels": WORKBOOK_RELS,
        "xl/worksheets/sheet1.xml": '<worksheet><sheetData><row r="1"><c r="A1" t="s"><v>0</v></c></row>'
        "</sheetData></worksheet>",
        "xl/sharedStrings.xml": "<sst><si><t>x</t></si></sst>",
        "xl/styles.xml": "<styleSheet/>",
        "xl/worksheets/_rels/sheet1.xml.rels": SHEET_RELS,
        "xl/comments1.xml": '<comments><authors><author>a</author></authors><commentList>'
        '<comment ref="A1" authorId="0"><text><t>x</t></text></comment></commentList></comments>',
    }
    parts[target] = fdp.ConsumeBytes(fdp.remaining_bytes())
    return parts, target


def outcome(source):
    """What the reader makes of `source`: every sheet's cells, or that it refused it;
    and the comments a load finds (a load may refuse more, but never reads cells
    otherwise)."""
    try:
        finder = pelorix.xlsx.read(source)
    except pelorix.xlsx.XlsxError:
        finder = None
    try:
        book = pelorix.xlsx.load(source)
    except pelorix.xlsx.XlsxError:
        book = None
    if finder is None:
        assert book is None, "a load took what the read refused"
        return "XlsxError"
    cells = []
    for sheet in finder.sheets:
        for cell in sheet.find_cells_by_regex(""):
            assert cell.row >= 1 and cell.column >= 1
            assert isinstance(cell.value, str)
            cells.append((sheet.name, cell.row, cell.column, cell.value, cell.formula, cell.data_type))
    if book is None:
        return cells, "XlsxError"
    loaded = [(s.name, c.row, c.column, c.value, c.formula, c.data_type) for s in book.sheets for c in s.cells]
    assert loaded == cells, "a load read cells otherwise than the read"
    return cells, [(s.name, c.row, c.column, c.author, c.text) for s in book.sheets for c in s.comments]


def test_one_input(data):
    fdp = atheris.FuzzedDataProvider(data)
    if not fdp.ConsumeBool():
        outcome(fdp.ConsumeBytes(fdp.remaining_bytes()))
        return
    parts, target = fuzzed_parts(fdp)
    first = outcome(zipped(parts))
    part = parts[target]
    # A document in UTF-16 (which expat detects from its first bytes) would not end in
    # a one-byte carriage return.
    if target in SCANNED_PARTS and b"\0" not in part[:2] and not part.startswith((b"\xfe\xff", b"\xff\xfe")):
        parts[target] = part + b"\r"
        assert outcome(zipped(parts)) == first, "the scanner and expat read the part differently"


if __name__ == "__main__":
    run(test_one_input)
