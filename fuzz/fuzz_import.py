"""The sheet import on randomly shaped objects: create_finder either builds a finder
whose sheets hold what was given, or fails with the internal error, nothing else."""

import types

import atheris

from harness import INTERNAL_ERROR, run
from pelorix.readable import create_finder

FIELDS = ["name", "sheet_state", "merge_cells", "cells"]
CELL_FIELDS = ["row", "column", "value", "formula", "data_type"]


class Raising:
    """An object whose every attribute read fails."""

    def __getattr__(self, name):
        raise LookupError(name)


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


def any_value(fdp, depth=0):
    choice = fdp.ConsumeIntInRange(0, 11 if depth < 2 else 7)
    if choice == 0:
        return None
    if choice == 1:
        return fdp.ConsumeBool()
    if choice == 2:
        return fdp.ConsumeIntInRange(-(2**33), 2**33)
    if choice == 3:
        return fdp.ConsumeInt(fdp.ConsumeIntInRange(1, 12))  # beyond 64 bits too
    if choice == 4:
        return fdp.ConsumeRegularFloat()
    if choice == 5:
        return fdp.ConsumeUnicode(fdp.ConsumeIntInRange(0, 12))  # may hold lone surrogates
    if choice == 6:
        return Index(fdp.ConsumeIntInRange(-1, 70000))
    if choice == 7:
        return fdp.ConsumeBytes(4)
    if choice == 8:
        return [any_value(fdp, depth + 1) for _ in range(fdp.ConsumeIntInRange(0, 5))]
    if choice == 9:
        return tuple(any_value(fdp, depth + 1) for _ in range(fdp.ConsumeIntInRange(0, 5)))
    if choice == 10:
        return Raising()
    return {"k": any_value(fdp, depth + 1)}


def plausible(fdp, field):
    """A value of the field's accepted kind, most of the time."""
    if field in ("row", "column"):
        return fdp.ConsumeIntInRange(0, 8)
    if field in ("name", "sheet_state", "data_type"):
        return fdp.PickValueInList(["s", "n", "b", "Data", "visible", ""])
    if field in ("value", "formula"):
        return None if fdp.ConsumeIntInRange(0, 3) == 0 else fdp.ConsumeUnicodeNoSurrogates(8)
    if field == "merge_cells":
        return None if fdp.ConsumeBool() else [[fdp.ConsumeIntInRange(-3, 70000) for _ in range(4)]]
    return [record(fdp, CELL_FIELDS) for _ in range(fdp.ConsumeIntInRange(0, 6))]


def record(fdp, fields):
    values = {}
    for field in fields:
        shape = fdp.ConsumeIntInRange(0, 9)
        if shape == 0:
            continue  # missing
        values[field] = any_value(fdp) if shape == 1 else plausible(fdp, field)
    if fdp.ConsumeBool():
        return values
    return types.SimpleNamespace(**values)


def field(obj, name):
    return obj[name] if isinstance(obj, dict) else getattr(obj, name)


def test_one_input(data):
    fdp = atheris.FuzzedDataProvider(data)
    sheets = [record(fdp, FIELDS) for _ in range(fdp.ConsumeIntInRange(0, 3))]
    try:
        finder = create_finder(sheets)
    except INTERNAL_ERROR:
        return
    assert [s.name for s in finder.sheets] == [field(s, "name") for s in sheets]
    for given, sheet in zip(sheets, finder.sheets):
        cells = given.cells  # always an attribute, also on a dict
        last = {(field(c, "row").__index__(), field(c, "column").__index__()): c for c in cells}
        found = sheet.find_cells_by_regex("")
        assert sorted((c.row, c.column) for c in found) == sorted(last)
        for cell in found:
            source = last[(cell.row, cell.column)]
            if field(source, "data_type") == "s" and field(source, "value") is not None:
                assert cell.value == field(source, "value")


if __name__ == "__main__":
    run(test_one_input)
