"""Writing into a hostile template: a workbook whose parts are all well-formed but one,
which holds fuzzed bytes (or the whole template fuzzed). Either the write refuses it
with XlsxError and leaves no file, or the file it writes reads back with the book's
cells in the written sheet; nothing else, no crash, no hang."""

import datetime
import os
import tempfile
import zipfile

import atheris

from harness import run, zipped
import _pelorix
import pelorix.xlsx

STYLES = {"bold": {"bold": True, "num_format": "0.00"}}


def book():
    """A small book with every kind of thing a template write renders."""
    b = _pelorix.Book()
    s = b.add_sheet("S")
    s.cell(1, 1).value = "text"
    s.cell(1, 2).set_value_number(2.5)
    s.cell(2, 1).set_value_datetime(datetime.datetime(2024, 5, 6, 7, 8, 9))
    s.cell(2, 2).formula = "=B1*2"
    s.cell(3, 3).style = "bold"
    s.add_merge_cells(4, 5, 1, 2)
    s.add_comment(1, 1, "note", "me")
    s.set_height_row(2, 30.0)
    s.set_width_column(3, 12.0)
    return b


def cells_of(sheet):
    """The cells a file keeps: a styled cell with neither value nor formula reads back as
    no cell."""
    return [(c.row, c.column, c.value, c.formula) for c in sheet.cells if c.value != "" or c.formula is not None]


BOOK = book()
EXPECTED = cells_of(BOOK.sheets[0])


def seed_parts():
    """The parts of a template written by us, with a conditional format and a data
    validation added to its worksheet, as a spreadsheet program would leave them."""
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "seed.xlsx")
        pelorix.xlsx.write(BOOK, path, styles=STYLES)
        with zipfile.ZipFile(path) as z:
            parts = {name: z.read(name) for name in z.namelist()}
    sheet = parts["xl/worksheets/sheet1.xml"]
    extra = (
        b'<conditionalFormatting sqref="A1:B2"><cfRule type="cellIs" priority="1" operator="greaterThan">'
        b"<formula>1</formula></cfRule></conditionalFormatting>"
        b'<dataValidations count="1"><dataValidation type="list" sqref="C1"><formula1>"a,b"</formula1>'
        b"</dataValidation></dataValidations>"
    )
    at = sheet.rfind(b"</worksheet>")
    parts["xl/worksheets/sheet1.xml"] = sheet[:at] + extra + sheet[at:]
    return parts


SEED = seed_parts()
NAMES = sorted(SEED)


def test_one_input(data):
    fdp = atheris.FuzzedDataProvider(data)
    if fdp.ConsumeIntInRange(0, 7) == 0:
        template = fdp.ConsumeBytes(fdp.remaining_bytes())
    else:
        parts = dict(SEED)
        parts[NAMES[fdp.ConsumeIntInRange(0, len(NAMES) - 1)]] = fdp.ConsumeBytes(fdp.remaining_bytes())
        template = zipped(parts)
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "out.xlsx")
        try:
            pelorix.xlsx.write(BOOK, path, styles=STYLES, template=template)
        except pelorix.xlsx.XlsxError:
            assert os.listdir(folder) == [], "a refused write left a file"
            return
        written = pelorix.xlsx.load(path)
        assert cells_of(written.sheets[0]) == EXPECTED, "the written sheet lost the book's cells"


if __name__ == "__main__":
    run(test_one_input)
