"""Pickling the read side: a finder of fuzzed sheets (any texts, numbers, dates,
formulas, data types) loads back with every cell and search the same; its compact
form cut short or with a byte changed is refused with ValueError, nothing else."""

import copyreg
import pickle

import atheris

from harness import INTERNAL_ERROR, run
from pelorix.readable import create_finder

DATA_TYPES = ["s", "n", "d", "b", "f", "General", "custom"]


def cell(fdp):
    return {
        "row": fdp.ConsumeIntInRange(0, 2**32 - 1),
        "column": fdp.ConsumeIntInRange(0, 2**16 - 1),
        "value": fdp.ConsumeUnicode(fdp.ConsumeIntInRange(0, 40)) if fdp.ConsumeBool() else None,
        "formula": fdp.ConsumeUnicode(8) if fdp.ConsumeBool() else None,
        "data_type": DATA_TYPES[fdp.ConsumeIntInRange(0, len(DATA_TYPES) - 1)],
    }


def fields(c):
    return (c.row, c.column, c.value, c.formula, c.data_type, c.is_value_numeric, c.is_value_datetime, c.is_value_bool)


def test_one_input(data):
    fdp = atheris.FuzzedDataProvider(data)
    sheets = [
        {"name": fdp.ConsumeUnicode(6), "sheet_state": "visible", "merge_cells": None,
         "cells": [cell(fdp) for _ in range(fdp.ConsumeIntInRange(0, 30))]}
        for _ in range(fdp.ConsumeIntInRange(0, 3))
    ]
    needle = fdp.ConsumeUnicode(3)
    try:
        finder = create_finder(sheets)
    except (INTERNAL_ERROR, UnicodeEncodeError):
        return  # texts the import refuses (lone surrogates)
    loaded = pickle.loads(pickle.dumps(finder))
    for a, b in zip(finder.sheets, loaded.sheets, strict=True):
        assert a.name == b.name
        assert [fields(c) for c in a.cells] == [fields(c) for c in b.cells]
        assert [fields(c) for c in a.find_cells_by_regex(needle)] == [fields(c) for c in b.find_cells_by_regex(needle)]

    loader, (compact,) = copyreg.dispatch_table[type(finder)](finder)
    at = fdp.ConsumeIntInRange(0, len(compact) - 1)
    if fdp.ConsumeBool():
        damaged = compact[:at]
    else:
        changed = bytearray(compact)
        changed[at] ^= fdp.ConsumeIntInRange(1, 255)
        damaged = bytes(changed)
    try:
        loader(damaged)
    except ValueError:
        return
    raise AssertionError("damaged data loaded")


run(test_one_input)
