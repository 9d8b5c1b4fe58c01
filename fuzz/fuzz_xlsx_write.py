"""pelorix.xlsx.write of export documents: fuzzed JSON text (deep nesting included)
and fuzzed dicts. Either a file comes back that pelorix.xlsx.read reads with the
texts it was given, or XlsxError is raised leaving no file; no crash."""

import json
import os
import tempfile

import atheris

from harness import run
import pelorix.xlsx

FOLDER = tempfile.mkdtemp(prefix="fuzz-xlsx-write-")
TARGET = os.path.join(FOLDER, "out.xlsx")


def nested(fdp):
    """A value nested as deep as the input says, under a member the reader skips."""
    depth = fdp.ConsumeIntInRange(0, 300_000)
    return "[" * depth + fdp.ConsumeUnicodeNoSurrogates(8) + "]" * depth


def document(fdp):
    texts = [fdp.ConsumeUnicodeNoSurrogates(12) for _ in range(fdp.ConsumeIntInRange(0, 4))]
    cells = [
        {"row": i + 1, "column": 1, "value": t, "data_type": "s"} | ({"formula": "=1"} if fdp.ConsumeBool() else {})
        for i, t in enumerate(texts)
    ]
    sheet = {"name": fdp.ConsumeUnicodeNoSurrogates(8), "sheet_state": "visible", "merge_cells": [],
             "cells": cells, "row_dimensions": {"default_height": 15.0},
             "column_dimensions": {"default_width": 8.43}, "comments": []}
    return {"sheets": [sheet]}, texts


def test_one_input(data):
    fdp = atheris.FuzzedDataProvider(data)
    choice = fdp.ConsumeIntInRange(0, 2)
    texts = None
    if choice == 0:
        source = fdp.ConsumeUnicodeNoSurrogates(fdp.remaining_bytes())
    elif choice == 1:
        source = '{"extra":' + nested(fdp) + ',"sheets":[]}'
    else:
        doc, texts = document(fdp)
        source = doc if fdp.ConsumeBool() else json.dumps(doc)
    try:
        pelorix.xlsx.write(source, TARGET)
    except pelorix.xlsx.XlsxError:
        assert not os.path.exists(TARGET)
        assert os.listdir(FOLDER) == []
        return
    sheets = pelorix.xlsx.read(TARGET).sheets
    if texts is not None:
        assert [c.value for c in sheets[0].find_cells_by_regex("")] == [t for t in texts if t != ""]
    os.remove(TARGET)


if __name__ == "__main__":
    run(test_one_input)
