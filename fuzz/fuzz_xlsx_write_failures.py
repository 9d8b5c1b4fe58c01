"""Failed writes of pelorix.xlsx: books whose sheets begin and then fail (a style
missing from `styles`, a NUL, a character XML cannot carry, a cell off the grid)
at a fuzzed place. Each failure raises XlsxError and leaves no descriptor, no file
beside the target and nothing in the temporary folder."""

import os
import tempfile

import atheris

from harness import run
import _pelorix
import pelorix.xlsx

FOLDER = tempfile.mkdtemp(prefix="fuzz-xlsx-fail-")
TEMPORARY = tempfile.mkdtemp(prefix="fuzz-xlsx-tmp-")
os.environ["TMPDIR"] = TEMPORARY
TARGET = os.path.join(FOLDER, "out.xlsx")
FAULTS = [
    lambda s, r: setattr(s.cell(r, 1, "x"), "style", "missing"),
    lambda s, r: s.cell(r, 1, "a\x00b"),
    lambda s, r: setattr(s.cell(r, 1), "formula", "=\x02"),
    lambda s, r: s.add_comment(r, 1, "\ufffe", "a"),
    lambda s, r: s.cell(r, 20_000, "x"),
]


def open_descriptors():
    return len(os.listdir("/proc/self/fd"))


def test_one_input(data):
    fdp = atheris.FuzzedDataProvider(data)
    book = _pelorix.Book()
    sheets = [book.add_sheet(f"S{i}") for i in range(fdp.ConsumeIntInRange(1, 4))]
    for sheet in sheets:
        for row in range(1, fdp.ConsumeIntInRange(1, 200)):
            sheet.cell(row, 1, fdp.ConsumeUnicodeNoSurrogates(6).replace("\x00", ""))
    faulty = sheets[fdp.ConsumeIntInRange(0, len(sheets) - 1)]
    FAULTS[fdp.ConsumeIntInRange(0, len(FAULTS) - 1)](faulty, fdp.ConsumeIntInRange(1, 300))
    before = open_descriptors()
    try:
        pelorix.xlsx.write(book, TARGET)
    except pelorix.xlsx.XlsxError:
        pass
    else:
        raise AssertionError("a faulty book was written")
    assert open_descriptors() == before
    assert os.listdir(FOLDER) == [] and os.listdir(TEMPORARY) == []


if __name__ == "__main__":
    run(test_one_input)
