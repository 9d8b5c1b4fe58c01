"""A workbook loaded, changed and written back into itself, its worksheet fuzzed: either
load or write refuses it with XlsxError (and the write leaves no file), or the file
written loads back with exactly the book's cells, whatever the copied rows held."""

import os
import tempfile

import atheris

from harness import run, zipped
import pelorix.xlsx

MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG = "http://schemas.openxmlformats.org/package/2006/relationships"

# Rows as spreadsheet programs write them, with what a copy must keep apart: spans, a
# row and cells numbered by place, shared and array formulas, an error, a rich text.
SHEET = (
    f'<worksheet xmlns="{MAIN}" xmlns:x14ac="http://schemas.microsoft.com/office/spreadsheetml/2009/9/ac">'
    '<dimension ref="A1:D6"/><cols><col min="1" max="2" width="14.625" customWidth="1"/></cols><sheetData>'
    '<row r="1" spans="1:4" x14ac:dyDescent="0.25"><c r="A1" s="1"><v>1</v></c><c r="B1" t="s"><v>0</v></c>'
    '<c r="C1"><f t="shared" ref="C1:C3" si="0">A1*2</f><v>2</v></c><c r="D1" t="e"><v>#N/A</v></c></row>'
    '<row spans="1:3" ht="30" customHeight="1"><c><v>2</v></c><c t="s"><v>1</v></c>'
    '<c><f t="shared" si="0"/><v>4</v></c></row>'
    '<row r="3"><c r="A3" t="inlineStr"><is><r><t>rich</t></r><r><rPr><b/></rPr><t>er</t></r></is></c>'
    '<c r="C3"><f t="shared" si="0"/><v>0</v></c></row>'
    '<row r="5" hidden="1"><c r="A5"><f t="array" ref="A5:B5">A1:B1</f><v>1</v></c><c r="B5"><v>0</v></c></row>'
    '<row r="6"><c r="A6" s="1"/><c r="B6" t="b"><v>1</v></c></row>'
    '</sheetData><mergeCells count="1"><mergeCell ref="C6:D6"/></mergeCells></worksheet>'
)
SEED = {
    "[Content_Types].xml": '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
    '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
    '<Default Extension="xml" ContentType="application/xml"/></Types>',
    "_rels/.rels": f'<Relationships xmlns="{PKG}"><Relationship Id="rId1" Type="{REL}/officeDocument" '
    'Target="xl/workbook.xml"/></Relationships>',
    "xl/workbook.xml": f'<workbook xmlns="{MAIN}" xmlns:r="{REL}"><sheets><sheet name="S" sheetId="1" r:id="rId1"/>'
    "</sheets></workbook>",
    "xl/_rels/workbook.xml.rels": f'<Relationships xmlns="{PKG}">'
    f'<Relationship Id="rId1" Type="{REL}/worksheet" Target="worksheets/sheet1.xml"/>'
    f'<Relationship Id="rId2" Type="{REL}/sharedStrings" Target="sharedStrings.xml"/>'
    f'<Relationship Id="rId3" Type="{REL}/styles" Target="styles.xml"/></Relationships>',
    "xl/worksheets/sheet1.xml": SHEET,
    "xl/sharedStrings.xml": f'<sst xmlns="{MAIN}"><si><t>one</t></si><si><t>two_x0000_</t></si></sst>',
    # No date formats: a number written on a template cell that shows dates reads back as
    # a date, by design.
    "xl/styles.xml": f'<styleSheet xmlns="{MAIN}"><cellXfs count="2"><xf numFmtId="0"/><xf numFmtId="2"/>'
    "</cellXfs></styleSheet>",
}


def cells_of(book):
    return [[(c.row, c.column, c.value, c.data_type, c.formula) for c in sheet.cells] for sheet in book.sheets]


def test_one_input(data):
    fdp = atheris.FuzzedDataProvider(data)
    row, column = fdp.ConsumeIntInRange(1, 8), fdp.ConsumeIntInRange(1, 5)
    action = fdp.ConsumeIntInRange(0, 3)
    parts = dict(SEED)
    parts["xl/worksheets/sheet1.xml"] = fdp.ConsumeBytes(fdp.remaining_bytes()) or SHEET
    template = zipped(parts)
    try:
        book = pelorix.xlsx.load(template)
    except pelorix.xlsx.XlsxError:
        return
    if book.sheets:
        sheet = book.sheets[0]
        if action == 0:
            sheet.cell(row, column).set_value_number(row * 10 + column)
        elif action == 1:
            sheet.cell(row, column, "changed")
        elif action == 2:
            sheet.set_height_row(row, 12.5)
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "out.xlsx")
        try:
            pelorix.xlsx.write(book, path, template=template)
        except pelorix.xlsx.XlsxError:
            assert os.listdir(folder) == [], "a refused write left a file"
            return
        assert cells_of(pelorix.xlsx.load(path)) == cells_of(book), "the file written is not the book"


if __name__ == "__main__":
    run(test_one_input)
