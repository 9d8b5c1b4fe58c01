"""The .xlsx reader on small archives shaped to ask for much memory: long shared
strings referenced by many cells across sheets, shared formulas copied into ranges,
parts named by several sheets, repeated coordinates, merged ranges and dimensions.
Either a Finder comes back, whose searches agree with a plain scan of its cells'
values, or XlsxError is raised; resident memory stays far below what copies would take."""

import io
import resource
import zipfile

import atheris

from harness import run
import pelorix.xlsx

MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG = "http://schemas.openxmlformats.org/package/2006/relationships"
LETTERS = "ABCDEFGH"
# Every input reads in far less: copying its long texts into each cell would not.
MEMORY_BOUND = 512 << 20


def strings_table(fdp):
    count = fdp.ConsumeIntInRange(1, 6)
    out = []
    for _ in range(count):
        piece = fdp.ConsumeUnicodeNoSurrogates(8).replace("<", "").replace("&", "") or "t"
        out.append(piece * fdp.ConsumeIntInRange(1, 40000 // len(piece)))
    return out


def cell_xml(fdp, row, strings):
    column = LETTERS[fdp.ConsumeIntInRange(0, len(LETTERS) - 1)]
    ref = f"{column}{row}"
    kind = fdp.ConsumeIntInRange(0, 4)
    if kind == 0:
        return f'<c r="{ref}" t="s"><v>{fdp.ConsumeIntInRange(0, len(strings))}</v></c>'
    if kind == 1:
        return f'<c r="{ref}"><f t="shared" si="{fdp.ConsumeIntInRange(0, 2)}"/></c>'
    if kind == 2:
        terms = "+".join(f"{LETTERS[i % 8]}{1 + i}" for i in range(fdp.ConsumeIntInRange(1, 3000)))
        return f'<c r="{ref}"><f t="shared" ref="{ref}:H500" si="{fdp.ConsumeIntInRange(0, 2)}">{terms}</f></c>'
    if kind == 3:
        return f'<c r="A1"><v>{row}</v></c>'  # one coordinate again and again
    return f'<c r="{ref}" t="inlineStr"><is><t>{fdp.ConsumeUnicodeNoSurrogates(12).replace("<", "")}</t></is></c>'


def worksheet_xml(fdp, strings):
    rows = fdp.ConsumeIntInRange(0, 400)
    cells = "".join(f'<row r="{r}">{cell_xml(fdp, r, strings)}</row>' for r in range(1, rows + 1))
    merges = "".join(f'<mergeCell ref="A{r}:B{r}"/>' for r in range(1, fdp.ConsumeIntInRange(0, 2000)))
    dimension = '<dimension ref="A1:XFD1048576"/>' if fdp.ConsumeBool() else ""
    return (
        f'<worksheet xmlns="{MAIN}">{dimension}<sheetData>{cells}</sheetData>'
        f"<mergeCells>{merges}</mergeCells></worksheet>"
    )


def archive(fdp):
    strings = strings_table(fdp)
    parts = [worksheet_xml(fdp, strings) for _ in range(fdp.ConsumeIntInRange(1, 12))]
    # Each sheet its own part, now and then one named before.
    entries = "".join(
        f'<sheet name="S{i}" sheetId="{i + 1}" r:id="rId{1 if fdp.ConsumeIntInRange(0, 15) == 0 else i + 1}"/>'
        for i in range(len(parts))
    )
    rels = "".join(
        f'<Relationship Id="rId{i}" Type="{REL}/worksheet" Target="worksheets/sheet{i}.xml"/>'
        for i in range(1, len(parts) + 1)
    )
    files = {
        "_rels/.rels": f'<Relationships xmlns="{PKG}"><Relationship Id="rId1" Type="{REL}/officeDocument" '
        'Target="xl/workbook.xml"/></Relationships>',
        "xl/workbook.xml": f'<workbook xmlns="{MAIN}" xmlns:r="{REL}"><sheets>{entries}</sheets></workbook>',
        "xl/_rels/workbook.xml.rels": f'<Relationships xmlns="{PKG}">{rels}<Relationship Id="rIdS" '
        f'Type="{REL}/sharedStrings" Target="sharedStrings.xml"/></Relationships>',
        "xl/sharedStrings.xml": f'<sst xmlns="{MAIN}">' + "".join(f"<si><t>{s}</t></si>" for s in strings) + "</sst>",
    }
    for i, part in enumerate(parts, 1):
        files[f"xl/worksheets/sheet{i}.xml"] = part
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in files.items():
            z.writestr(name, data)
    return out.getvalue(), fdp.ConsumeUnicodeNoSurrogates(4)


BASELINE = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024


def test_one_input(data):
    fdp = atheris.FuzzedDataProvider(data)
    source, needle = archive(fdp)
    try:
        finder = pelorix.xlsx.read(source, max_formula_size=32 << 20)
    except pelorix.xlsx.XlsxError:
        return
    grown = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024 - BASELINE
    assert grown < MEMORY_BOUND, f"resident memory grew by {grown >> 20} MiB"
    for sheet in finder.sheets:
        cells = sheet.cells
        assert [(c.row, c.column) for c in sheet.find_cells_by_regex(needle)] == [
            (c.row, c.column) for c in cells if needle in c.value
        ]


if __name__ == "__main__":
    run(test_one_input)
