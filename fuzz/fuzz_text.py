"""Text inference, the text form and the export: a text written into a cell gives a
value whose text form is inferred back to the same value, and the exported JSON parses
and holds that value."""

import json
import math

import atheris

from harness import run
import _pelorix


def check_exported(value, data_type, exported):
    got = exported["value"]
    if data_type == "General":
        assert value == "" and got is None
    elif data_type == "s":
        assert got == value
    elif data_type == "n":
        if got is None:
            assert value in ("NaN", "inf", "-inf")
        else:
            assert float(value) == got and math.copysign(1, float(value)) == math.copysign(1, got)
    elif data_type == "b":
        assert got == (value == "true")
    elif data_type == "d":
        assert got == value.replace(" ", "T")
    else:
        raise AssertionError(f"unexpected data type {data_type!r}")


def test_one_input(data):
    text = atheris.FuzzedDataProvider(data).ConsumeUnicodeNoSurrogates(len(data))
    book = _pelorix.Book()
    sheet = book.add_sheet("S")
    first = sheet.cell(1, 1, text)
    value, data_type = first.value, first.data_type
    again = sheet.cell(1, 2, value)
    assert again.data_type == data_type, (text, value, again.value)
    if data_type == "n":  # -0.0 reads "-0", which infers as the integer 0
        assert float(again.value) == float(value) or value == again.value == "NaN", (text, value, again.value)
    else:
        assert again.value == value, (text, value, again.value)

    document = book.to_json()
    parsed = json.loads(document)
    assert parsed == book.to_dict()
    cells = parsed["sheets"][0]["cells"]
    assert [(c["row"], c["column"], c["data_type"]) for c in cells] == [(1, 1, data_type), (1, 2, data_type)]
    check_exported(value, data_type, cells[0])
    check_exported(again.value, data_type, cells[1])


if __name__ == "__main__":
    run(test_one_input)
