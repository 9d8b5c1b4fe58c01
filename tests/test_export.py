"""The export document: to_json and to_dict of Book and Service."""

import datetime as dt
import json
import sys
import types

import pytest

from _pelorix import Book, Service

FRESH = '"row_dimensions":{"default_height":20.0},"column_dimensions":{"default_width":22.5},"comments":[]'


def only_cells(book):
    """The "cells" array of the book's only sheet, as text."""
    doc = book.to_json()
    start = doc.index('"cells":') + len('"cells":')
    return doc[start:doc.index(',"row_dimensions"')]


def test_empty_book_and_fresh_sheet(book):
    assert book.to_json() == '{"sheets":[]}'
    assert book.to_dict() == {"sheets": []}
    book.add_sheet("S")
    assert book.to_json() == '{"sheets":[{"name":"S","sheet_state":"visible","cells":[],' + FRESH + "}]}"


def test_whole_document_of_a_small_book(book):
    data = book.add_sheet("Data", "hidden")
    data.cell(2, 1, "x")
    total = data.cell(1, 3, "5")
    total.formula = "=A2"
    total.style = "bold"
    total.hidden_value = "h"
    data.cell(1, 1)
    data.add_merge_cells(1, 2, 1, 3)
    data.set_height_row(3, 30.5)
    data.set_hidden_column(2, True)
    data.add_comment(2, 3, "Check", "author1")
    book.add_sheet("Empty")
    assert book.to_json() == (
        '{"sheets":[{"name":"Data","sheet_state":"hidden","merge_cells":[[1,2,1,3]],"cells":['
        '{"row":1,"column":1,"value":null,"data_type":"General"},'
        '{"row":1,"column":3,"value":5,"formula":"=A2","data_type":"f","style_id":"bold","hidden_value":"h"},'
        '{"row":2,"column":1,"value":"x","data_type":"s"}],'
        '"row_dimensions":{"rows":{"3":{"row_num":3,"height":30.5,"hidden":false}},"default_height":20.0},'
        '"column_dimensions":{"columns":{"2":{"col_num":2,"width":22.5,"hidden":true}},"default_width":22.5},'
        '"comments":[{"row":2,"column":3,"author":"author1","text":"Check"}]},'
        '{"name":"Empty","sheet_state":"visible","cells":[],' + FRESH + "}]}"
    )


def test_formula_member_sits_between_value_and_data_type(book, sheet):
    cell = sheet.cell(1, 1, "x")
    assert only_cells(book) == '[{"row":1,"column":1,"value":"x","data_type":"s"}]'
    cell.formula = "=A2"
    assert only_cells(book) == '[{"row":1,"column":1,"value":"x","formula":"=A2","data_type":"f"}]'
    cell.value = "y"  # a new value drops the formula
    assert only_cells(book) == '[{"row":1,"column":1,"value":"y","data_type":"s"}]'


@pytest.mark.parametrize(
    "setter, argument, written",
    [
        ("set_value_integer", 5, "5"),
        ("set_value_integer", -(2**31), "-2147483648"),
        ("set_value_number", 5, "5.0"),
        ("set_value_number", 0.1, "0.1"),
        ("set_value_number", 20.0, "20.0"),
        ("set_value_number", 22.5, "22.5"),
        ("set_value_number", 123.456, "123.456"),
        ("set_value_number", 1e15, "1000000000000000.0"),
        ("set_value_number", 9999999999999998.0, "9999999999999998.0"),
        ("set_value_number", 1e16, "1e16"),
        ("set_value_number", 1.5e17, "1.5e17"),
        ("set_value_number", 1e21, "1e21"),
        ("set_value_number", 1.2345678901234568e20, "1.2345678901234568e20"),
        ("set_value_number", 0.001234, "0.001234"),
        ("set_value_number", 0.00001, "0.00001"),
        ("set_value_number", 0.000001, "1e-6"),
        ("set_value_number", 1.234e-10, "1.234e-10"),
        ("set_value_number", -0.0, "-0.0"),
        ("set_value_number", -2.75, "-2.75"),
        ("set_value_number", float("nan"), "null"),
        ("set_value_number", float("inf"), "null"),
        ("set_value_number", float("-inf"), "null"),
        ("set_value_bool", True, "true"),
        ("set_value_bool", False, "false"),
        ("set_value_datetime", dt.datetime(2024, 1, 5, 10, 20, 30), '"2024-01-05T10:20:30"'),
        ("set_value_datetime", dt.datetime(2024, 1, 5, 10, 20, 30, 250000), '"2024-01-05T10:20:30.250"'),
        ("set_value_datetime", dt.datetime(2024, 1, 5, 10, 20, 30, 123456), '"2024-01-05T10:20:30.123456"'),
    ],
)
def test_values_by_kind(book, setter, argument, written):
    cell = book.add_sheet("S").cell(1, 1)
    getattr(cell, setter)(argument)
    assert only_cells(book) == f'[{{"row":1,"column":1,"value":{written},"data_type":"{cell.data_type}"}}]'


def test_empty_value_and_inferred_kinds(book):
    sheet = book.add_sheet("S")
    for col, text in enumerate(["", "TRUE", "007", "2024-01-05 10:20:30", "1.5"], start=1):
        sheet.cell(1, col, text)
    values = [(c["value"], c["data_type"]) for c in book.to_dict()["sheets"][0]["cells"]]
    assert values == [(None, "General"), (True, "b"), (7, "n"), ("2024-01-05T10:20:30", "d"), (1.5, "n")]


def test_cells_in_sheet_order(book):
    sheet = book.add_sheet("S")
    for row, col in [(2, 1), (1, 3), (1, 1), (0, 0), (2**32 - 1, 2**16 - 1)]:
        sheet.cell(row, col, "v")
    cells = book.to_dict()["sheets"][0]["cells"]
    assert [(c["row"], c["column"]) for c in cells] == [(0, 0), (1, 1), (1, 3), (2, 1), (2**32 - 1, 2**16 - 1)]


def test_large_sheet_in_sheet_order(book):
    """Thousands of cells, added column by column and with holes: still row by row."""
    sheet = book.add_sheet("S")
    expected = []
    for col in range(1, 41):
        for row in range(1, 101):
            if (row * col) % 7:
                sheet.cell(row, col).set_value_integer(row * 1000 + col)
    for row in range(1, 101):
        for col in range(1, 41):
            if (row * col) % 7:
                expected.append({"row": row, "column": col, "value": row * 1000 + col, "data_type": "n"})
    assert book.to_dict()["sheets"][0]["cells"] == expected


@pytest.mark.parametrize(
    "text, written",
    [
        ('say "hi"', r'"say \"hi\""'),
        ("back\\slash", r'"back\\slash"'),
        ("line\nfeed\r\ttab\bbell\fform", r'"line\nfeed\r\ttab\bbell\fform"'),
        ("\x00\x01\x1f end", r'"\u0000\u0001\u001f end"'),
        ("a/b \x7f", '"a/b \x7f"'),
        ("Grüße 日本 😀 \u2028", '"Grüße 日本 😀 \u2028"'),
        ("a much longer text with \"quotes\" in the middle and at the end\"", r'"a much longer text with \"quotes\" in the middle and at the end\""'),
    ],
)
def test_string_escapes(book, text, written):
    sheet = book.add_sheet(text, text)
    cell = sheet.cell(1, 1, text)
    cell.formula = text
    cell.style = text
    cell.hidden_value = text
    sheet.add_comment(1, 1, text, text)
    doc = book.to_json()
    assert doc.startswith(f'{{"sheets":[{{"name":{written},"sheet_state":{written},"cells":')
    assert f'"value":{written},"formula":{written},"data_type":"f","style_id":{written},"hidden_value":{written}}}' in doc
    assert f'"comments":[{{"row":1,"column":1,"author":{written},"text":{written}}}]' in doc
    sheet_dict = book.to_dict()["sheets"][0]
    assert sheet_dict["name"] == sheet_dict["cells"][0]["value"] == sheet_dict["comments"][0]["text"] == text


def test_dimensions(book):
    sheet = book.add_sheet("S")
    sheet.set_height_row(3, 30.5)
    sheet.set_hidden_row(7, True)
    sheet.set_hidden_row(7, False)  # the entry stays, not hidden
    sheet.set_height_row(0, float("nan"))
    sheet.set_width_column(2, 10.0)
    sheet.set_hidden_column(65535, True)
    doc = book.to_json()
    assert '"rows":{' in doc and doc.index('"rows":{') < doc.index('"default_height":20.0')
    dims = book.to_dict()["sheets"][0]
    assert dims["row_dimensions"] == {
        "rows": {
            "3": {"row_num": 3, "height": 30.5, "hidden": False},
            "7": {"row_num": 7, "height": 20.0, "hidden": False},
            "0": {"row_num": 0, "height": None, "hidden": False},
        },
        "default_height": 20.0,
    }
    assert dims["column_dimensions"] == {
        "columns": {
            "2": {"col_num": 2, "width": 10.0, "hidden": False},
            "65535": {"col_num": 65535, "width": 22.5, "hidden": True},
        },
        "default_width": 22.5,
    }


def test_changes_through_any_sheet_object_are_exported(book):
    added = book.add_sheet("S")
    listed = book.sheets[0]
    found = book.get_sheet_name("S")
    added.cell(1, 1, "a")
    listed.add_merge_cells(1, 1, 1, 2)
    found.add_comment(1, 1, "c", "me")
    sheet = book.to_dict()["sheets"][0]
    assert (len(sheet["cells"]), sheet["merge_cells"], len(sheet["comments"])) == (1, [[1, 1, 1, 2]], 1)


def test_copy_after_the_source_deleted_rows(book):
    """The copy still holds every record; two of them now carry one coordinate."""
    source = book.add_sheet("S")
    for row in range(1, 6):
        source.cell(row, 1, f"r{row}")
    copy = book.copy_sheet(source)
    source.delete_rows(2, 1)  # r2 leaves the source, r3..r5 move up in both sheets
    copied = book.to_dict()["sheets"][1]["cells"]
    assert [(c["row"], c["value"]) for c in copied] == [(1, "r1"), (2, "r2"), (2, "r3"), (3, "r4"), (4, "r5")]
    assert [(c["row"], c["value"]) for c in book.to_dict()["sheets"][0]["cells"]] == [
        (1, "r1"), (2, "r3"), (3, "r4"), (4, "r5")]
    assert len(copy.cells) == 5


@pytest.mark.parametrize(
    ("letter", "copy_only"), [("r", "s"), ("r", "é"), ("é", "é"), ("é", "日"), ("日", "é"), ("😀", "r")]
)
def test_copy_after_the_source_deleted_rows_with_any_text(book, letter, copy_only):
    """The copy's cells are written again, in its records' order, after part of them was
    written in key order: the text of the second writing is what the str holds."""
    source = book.add_sheet("S")
    for row in range(1, 2001):  # a large sheet: the dense key-order walk
        source.cell(row, 1, f"{letter}{row}")
    copy = book.copy_sheet(source)
    copy.cell(1000, 2, copy_only)  # written before the walk meets the moved record
    source.delete_rows(1500, 1)
    doc = book.to_json()
    copied = json.loads(doc)["sheets"][1]["cells"]
    assert (copied[1000]["row"], copied[1000]["value"]) == (1000, copy_only)
    assert [(c["row"], c["value"]) for c in copied[1499:1502]] == [
        (1499, f"{letter}1499"), (1500, f"{letter}1500"), (1500, f"{letter}1501")]
    assert doc == json.dumps(json.loads(doc), ensure_ascii=False, separators=(",", ":"))


def test_service_exports_its_own_book():
    service = Service(None)
    assert (service.to_json(), service.to_dict()) == ('{"sheets":[]}', {"sheets": []})
    service._add_sheet("S").cell(1, 1, "1")
    assert service.to_json() == (
        '{"sheets":[{"name":"S","sheet_state":"visible","cells":[{"row":1,"column":1,"value":1,"data_type":"n"}],'
        + FRESH + "}]}"
    )


@pytest.fixture
def fake_json(monkeypatch):
    """A json module of our own in sys.modules: to_dict must import and use it."""
    module = types.ModuleType("json")
    monkeypatch.setitem(sys.modules, "json", module)
    return module


@pytest.mark.parametrize("owner", [Book, lambda: Service(None)])
def test_to_dict_calls_loads_of_the_json_module_in_use(fake_json, owner):
    calls = []
    fake_json.loads = lambda *args, **kwargs: calls.append((args, kwargs)) or "parsed"
    assert owner().to_dict() == "parsed"
    assert calls == [(('{"sheets":[]}',), {})]


@pytest.mark.parametrize(
    "make_module, error",
    [
        (lambda m: setattr(m, "loads", lambda text: 1 / 0), ZeroDivisionError),
        (lambda m: None, AttributeError),  # no loads at all
    ],
)
def test_errors_of_json_pass_through(book, fake_json, make_module, error):
    make_module(fake_json)
    with pytest.raises(error):
        book.to_dict()


def test_failed_import_of_json_passes_through(book, monkeypatch):
    monkeypatch.setitem(sys.modules, "json", None)
    with pytest.raises(ImportError):
        book.to_dict()


def test_export_takes_no_arguments_and_checks_its_receiver(book):
    with pytest.raises(TypeError, match=r"^Book\.to_json\(\) takes 0 positional arguments but 1 was given$"):
        book.to_json(1)
    with pytest.raises(TypeError, match=r"^Service\.to_dict\(\) got an unexpected keyword argument 'x'$"):
        Service(None).to_dict(x=1)
    with pytest.raises(TypeError, match=r"^'Book' object cannot be converted to 'Service'$"):
        Service.to_json(book)


def test_round_trip_of_a_mixed_sheet_through_the_standard_parser(book):
    sheet = book.add_sheet("Mixed")
    for row in range(1, 301):
        sheet.cell(row, 1, f"Name {row} \"q\" \\ é")
        sheet.cell(row, 2).set_value_number(row * 1.37)
        sheet.cell(row, 3).set_value_datetime(dt.datetime(2024, 1, 1) + dt.timedelta(seconds=row * 3607, microseconds=row))
        sheet.cell(row, 4).set_value_bool(row % 2 == 0)
    cells = json.loads(book.to_json())["sheets"][0]["cells"]
    assert [(c["row"], c["column"]) for c in cells] == [(r, c) for r in range(1, 301) for c in range(1, 5)]
    for cell in cells:
        text_form = sheet.get_value_cell(cell["row"], cell["column"])
        value = cell["value"]
        if isinstance(value, bool):
            assert value is (text_form == "true")
        elif isinstance(value, float):
            assert value == float(text_form)  # the JSON layout and the text form agree
        elif cell["data_type"] == "d":
            assert value == text_form.replace(" ", "T")
        else:
            assert value == text_form


@pytest.mark.parametrize(
    "special",
    [
        {},  # ASCII throughout
        {0: "é"},  # Latin-1 from the start
        {2999: "é"},  # Latin-1 only at the very end
        {0: "é", 2998: "日本"},  # Latin-1, then wider characters
        {5: "ß", 1500: "€", 2999: "😀"},  # one-, two- and four-byte characters
        {1: "日本"},
        {2999: "\U0010ffff"},
    ],
)
def test_document_text_whatever_its_widest_character(book, special):
    # Texts longer than a typical cell, so that the output grows while it is written.
    sheet = book.add_sheet("S")
    for i in range(3000):
        sheet.cell(i // 10 + 1, i % 10 + 1, f"{special.get(i, '')} text of cell {i} " + "x" * (i % 150))
    doc = book.to_json()
    # Equal strs have equal kinds too: the result is in the narrowest form.
    assert doc == json.dumps(json.loads(doc), ensure_ascii=False, separators=(",", ":"))
    assert [c["value"].split(" text")[0] for c in json.loads(doc)["sheets"][0]["cells"] if c["value"][0] != " "] == list(special.values())
