"""Letter coordinates: column letters and A1 texts read back to the numbers they came
from, and any text given to find_cell_by_letter finds a cell or fails with the
internal error, nothing else."""

import atheris

from harness import INTERNAL_ERROR, run
import _pelorix

MAX_COLUMN = 18278  # ZZZ, the last column three letters can name


def test_one_input(data):
    fdp = atheris.FuzzedDataProvider(data)
    row = fdp.ConsumeIntInRange(0, 2**32 - 1)
    column = fdp.ConsumeIntInRange(1, MAX_COLUMN)
    letter_text = fdp.ConsumeUnicodeNoSurrogates(fdp.remaining_bytes())

    sheet = _pelorix.Book().add_sheet("S")
    sheet.cell(row, column, "here")
    a1 = _pelorix.get_letter_coordinate(row, column)
    assert a1 == _pelorix.column_number_to_letter(column) + str(row)
    for spelling in (a1, a1.lower(), "$" + a1):
        found = sheet.find_cell_by_letter(spelling)
        assert found is not None and (found.row, found.column) == (row, column), spelling

    try:
        found = sheet.find_cell_by_letter(letter_text)
    except INTERNAL_ERROR:
        return
    assert found is None or (found.row, found.column) == (row, column)


if __name__ == "__main__":
    run(test_one_input)
