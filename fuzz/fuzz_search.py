"""Search patterns on random texts: a literal search finds exactly the cells whose
text form holds the pattern text, and a sheet-name pattern ends (no hang) with a
result or the compile error it documents."""

import atheris

from harness import INTERNAL_ERROR, run
from pelorix.readable import create_finder


# Unicode White_Space (str.strip's default set differs: it has U+001C..U+001F).
WHITE_SPACE = "\t\n\v\f\r \x85\xa0\u1680" + "".join(map(chr, range(0x2000, 0x200B))) + "\u2028\u2029\u202f\u205f\u3000"


class Cell:
    def __init__(self, row, value):
        self.row, self.column, self.value, self.formula, self.data_type = row, 1, value, None, "s"


class Sheet:
    def __init__(self, name, cells):
        self.name, self.sheet_state, self.merge_cells, self.cells = name, "visible", None, cells


def test_one_input(data):
    fdp = atheris.FuzzedDataProvider(data)
    pattern = fdp.ConsumeUnicodeNoSurrogates(fdp.ConsumeIntInRange(0, 24))
    texts = [fdp.ConsumeUnicodeNoSurrogates(fdp.ConsumeIntInRange(0, 48)) for _ in range(fdp.ConsumeIntInRange(1, 6))]
    cells = [Cell(row, text) for row, text in enumerate(texts, start=1)]
    finder = create_finder([Sheet(text, cells) for text in texts[:2]])
    sheet = finder.get_sheet_index(0)

    # Literal patterns: a compile failure is possible only beyond the engine's size limit.
    found = sheet.find_cells_by_regex(pattern)
    assert [c.row for c in found] == [c.row for c in cells if pattern in c.value], (pattern, texts)
    first = sheet.find_cell_by_regex(pattern)
    assert (first.row if first else None) == (found[0].row if found else None)
    trimmed = pattern.strip(WHITE_SPACE)
    assert [c.row for c in sheet.find_cells_by_str(pattern)] == [
        c.row for c in cells if c.value.strip(WHITE_SPACE) == trimmed
    ]

    # Regular expressions on sheet names.
    try:
        finder.find_sheet_by_regex(pattern)
    except INTERNAL_ERROR as error:
        assert str(error).startswith("Error compiling regex: "), error


if __name__ == "__main__":
    run(test_one_input)
