"""The zip layer on hostile archives: a small workbook in one of its archive forms
(deflated, stored, data descriptors, zip64), with fuzzed values written over the
fields of its records (sizes, offsets, counts, methods, flags, name lengths, zip64
fields), bytes changed and the end cut off. Either the workbook reads or XlsxError is
raised; nothing else, no crash, no hang, no allocation beyond the limits."""

import pathlib
import sys
import zipfile

import atheris

from harness import run
import pelorix.xlsx

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests"))
from xlsx_files import as_zip64, shared_strings, unseekable, workbook, worksheet, zipped  # noqa: E402

SHEETS = [("Data", worksheet('<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1"><v>2</v></c></row>'))]
FORMS = [
    workbook(SHEETS, strings=shared_strings("<t>x</t>"), archive=form)
    for form in (
        zipped,
        lambda files: zipped(files, zipfile.ZIP_STORED),
        unseekable,
        lambda files: as_zip64(zipped(files)),
        lambda files: as_zip64(zipped(files, zipfile.ZIP_STORED)),
    )
]

# The numeric fields of each record, (offset, width), after its signature.
RECORDS = {
    b"PK\x03\x04": [(6, 2), (8, 2), (14, 4), (18, 4), (22, 4), (26, 2), (28, 2)],  # local header
    b"PK\x01\x02": [(8, 2), (10, 2), (16, 4), (20, 4), (24, 4), (28, 2), (30, 2), (32, 2), (42, 4)],  # directory
    b"PK\x05\x06": [(8, 2), (10, 2), (12, 4), (16, 4), (20, 2)],  # end record
    b"PK\x06\x06": [(24, 8), (32, 8), (40, 8), (48, 8)],  # zip64 end record
    b"PK\x06\x07": [(8, 8), (16, 4)],  # zip64 locator
    b"\x01\x00\x18\x00": [(4, 8), (12, 8), (20, 8)],  # zip64 sizes and offset of an entry
}


def fields(data):
    """(offset, width) of every numeric field of every record found in `data`."""
    out = []
    for signature, layout in RECORDS.items():
        at = data.find(signature)
        while at >= 0:
            out += [(at + offset, width) for offset, width in layout if at + offset + width <= len(data)]
            at = data.find(signature, at + 1)
    return out


def hostile(fdp):
    data = bytearray(FORMS[fdp.ConsumeIntInRange(0, len(FORMS) - 1)])
    places = fields(bytes(data))
    for _ in range(fdp.ConsumeIntInRange(1, 4)):
        at, width = places[fdp.ConsumeIntInRange(0, len(places) - 1)]
        old = int.from_bytes(data[at : at + width], "little")
        top = (1 << (8 * width)) - 1
        value = [
            0,
            top,
            old + fdp.ConsumeIntInRange(-64, 64),
            len(data) + fdp.ConsumeIntInRange(-64, 64),
            fdp.ConsumeIntInRange(0, top),
        ][fdp.ConsumeIntInRange(0, 4)]
        data[at : at + width] = (value & top).to_bytes(width, "little")
    for _ in range(fdp.ConsumeIntInRange(0, 2)):
        data[fdp.ConsumeIntInRange(0, len(data) - 1)] = fdp.ConsumeIntInRange(0, 255)
    if fdp.ConsumeBool():
        del data[fdp.ConsumeIntInRange(0, len(data)) :]
    return bytes(data)


def test_one_input(data):
    fdp = atheris.FuzzedDataProvider(data)
    try:
        finder = pelorix.xlsx.read(hostile(fdp))
    except pelorix.xlsx.XlsxError:
        return
    for sheet in finder.sheets:
        for cell in sheet.find_cells_by_regex(""):
            assert cell.row >= 1 and cell.column >= 1


if __name__ == "__main__":
    for form in FORMS:  # every form reads untouched: the edits start from good archives
        assert pelorix.xlsx.read(form).get_sheet_index(0).get_value_cell(1, 1) == "x"
    run(test_one_input)
