"""Reading Python sheet and cell objects into snapshots: field rules, the value rule, failures."""

import gc
import weakref

import pytest

from pelorix.readable import create_finder
from readable_objects import PyCell, PySheet, coords, internal_error, snapshot


def kind(cell):
    kinds = [k for k in ("bool", "numeric", "integer", "datetime", "empty") if getattr(cell, f"is_value_{k}")]
    assert len(kinds) <= 1
    return kinds[0] if kinds else "text"


@pytest.mark.parametrize(
    "value, data_type, text, expected_kind",
    [
        (None, "s", "", "empty"),
        (None, "n", "", "empty"),
        ("", "s", "", "text"),  # "s" keeps even the empty text
        ("", "n", "", "empty"),
        ("007", "s", "007", "text"),
        ("007", "n", "7", "integer"),
        ("007", "S", "7", "integer"),  # only the exact code "s" keeps text
        ("3.5", "n", "3.5", "numeric"),
        ("3.0", "n", "3", "numeric"),
        ("2024-01-31 08:00:00", "d", "2024-01-31 08:00:00", "datetime"),
        ("2024-01-31", "d", "2024-01-31", "text"),
        ("True", "n", "true", "bool"),
        ("True", "s", "True", "text"),
        ("1", "b", "1", "integer"),  # the data type does not steer inference
        ("Total ", "General", "Total ", "text"),
    ],
)
def test_value_rule(value, data_type, text, expected_kind):
    cell = snapshot([PyCell(1, 1, value, data_type)]).cells[0]
    assert (cell.value, kind(cell), cell.data_type) == (text, expected_kind, data_type)


def test_cell_fields_are_stored_as_given():
    cells = [
        PyCell(0, 0, "a", "weird", formula="=A1"),
        PyCell(2, 1, "5", "f", formula="=B2*2"),
        PyCell(3, 1, "5", "f"),
        PyCell(True, 2, "x"),
        PyCell(4294967295, 65535, "max"),
    ]
    got = {(c.row, c.column): c for c in snapshot(cells).cells}
    assert (got[0, 0].data_type, got[0, 0].formula, got[0, 0].is_formula) == ("weird", "=A1", False)
    assert (got[2, 1].formula, got[2, 1].is_formula, got[2, 1].value) == ("=B2*2", True, "5")
    assert (got[3, 1].formula, got[3, 1].is_formula) == (None, False)
    assert got[1, 2].value == "x"  # a row of True is row 1
    assert got[4294967295, 65535].value == "max"
    assert all(c.style is None for c in got.values())


def test_later_duplicates_win_and_count_once():
    sheet = snapshot([(1, 1, "first"), (1, 2, "other"), (1, 1, "second")])
    assert repr(sheet) == "ReadableSheet (Data) cells: 2"
    assert [c.value for c in sheet.cells] == ["second", "other"]


@pytest.mark.parametrize(
    "given, in_sheet_order",
    [
        ([(1, 1, "a"), (1, 2, "b"), (2, 1, "c")], [(1, 1, "a"), (1, 2, "b"), (2, 1, "c")]),
        ([(2, 1, "c"), (1, 2, "b"), (1, 1, "a")], [(1, 1, "a"), (1, 2, "b"), (2, 1, "c")]),
        ([(1, 65535, "a"), (2, 0, "b")], [(1, 65535, "a"), (2, 0, "b")]),
        ([(1, 1, "a"), (1, 2, "b"), (2, 1, "c"), (1, 2, "B")], [(1, 1, "a"), (1, 2, "B"), (2, 1, "c")]),
        ([(2, 2, "x"), (1, 1, "y"), (1, 1, "z"), (2, 2, "w")], [(1, 1, "z"), (2, 2, "w")]),
        ([(1, 1, "a"), (1, 1, "b")], [(1, 1, "b")]),
    ],
)
def test_sheet_order_whatever_the_list_order(given, in_sheet_order):
    sheet = snapshot(given)
    assert [(c.row, c.column, c.value) for c in sheet.cells] == in_sheet_order
    assert [(c.row, c.column) for c in sheet.find_cells_by_regex("")] == [t[:2] for t in in_sheet_order]
    assert sheet.find_cell_by_regex("").value == in_sheet_order[0][2]


@pytest.mark.parametrize(
    "merge_cells, stored",
    [
        (None, []),
        ([], []),
        ([(1, 2, 1, 3)], [(1, 2, 1, 3)]),
        (((5, 6, 7, 8), [1, 1, 2, 2], (5, 6, 7, 8)), [(5, 6, 7, 8), (1, 1, 2, 2), (5, 6, 7, 8)]),
        ([(3, 1, 9, 2)], [(3, 1, 9, 2)]),  # a start after its end is kept
        ([(-1, 2**31 - 1, 70000, -1)], [(4294967295, 2147483647, 4464, 65535)]),
    ],
)
def test_merge_cells(merge_cells, stored):
    sheet = snapshot(merge_cells=merge_cells, sheet_state="odd state")
    assert sheet.merge_cells == stored
    assert sheet.sheet_state == "odd state"


def test_merge_cells_claiming_a_huge_length():
    class Claiming:
        def __len__(self):
            return 2**60

        def __getitem__(self, i):
            if i >= 2:
                raise IndexError(i)
            return (i, i, i, i)

    assert snapshot(merge_cells=Claiming()).merge_cells == [(0, 0, 0, 0), (1, 1, 1, 1)]


def test_dict_sheets_and_cells_read_by_key_but_cells_by_attribute():
    class DictSheet(dict):
        pass

    sheet = DictSheet(name="D", sheet_state="hidden", merge_cells=[(1, 1, 1, 2)])
    sheet.cells = [{"row": 2, "column": 3, "value": "42", "formula": None, "data_type": "n"}]
    readable = create_finder([sheet]).get_sheet_index(0)
    assert (readable.name, readable.sheet_state, readable.merge_cells) == ("D", "hidden", [(1, 1, 1, 2)])
    cell = readable.cells[0]
    assert (cell.letter, cell.value, cell.is_value_integer) == ("C2", "42", True)


def test_fields_are_read_once_in_order():
    reads = []

    class Recording:
        def __init__(self, fields):
            self._fields = fields

        def __getattr__(self, name):
            reads.append(name)
            return self._fields[name]

    cell = Recording({"row": 1, "column": 1, "value": "v", "formula": None, "data_type": "s"})
    sheet = Recording({"name": "S", "sheet_state": "visible", "merge_cells": None, "cells": [cell]})
    create_finder([sheet])
    assert reads == ["name", "sheet_state", "merge_cells", "cells", "row", "column", "value", "formula", "data_type"]


def good_cell(**changes):
    fields = dict(row=1, column=1, value="v", data_type="s", formula=None) | changes
    return PyCell(**fields)


class Raising:
    """A cell whose `value` property raises."""

    row, column, formula, data_type = 1, 1, None, "s"

    @property
    def value(self):
        raise ValueError("boom")


def without(obj, field):
    delattr(obj, field)
    return obj


@pytest.mark.parametrize(
    "sheet, message",
    [
        (without(PySheet(), "name"), "AttributeError: 'PySheet' object has no attribute 'name'"),
        (PySheet(name=5), "TypeError: 'int' object cannot be converted to 'PyString'"),
        (PySheet(sheet_state=None), "TypeError: 'NoneType' object cannot be converted to 'PyString'"),
        (PySheet(merge_cells="A1:B2"), "TypeError: Can't extract `str` to `Vec`"),
        (PySheet(merge_cells=5), "TypeError: 'int' object cannot be converted to 'Sequence'"),
        (PySheet(merge_cells=iter([])), "TypeError: 'list_iterator' object cannot be converted to 'Sequence'"),
        (PySheet(merge_cells=[5]), "TypeError: 'int' object cannot be converted to 'Sequence'"),
        (PySheet(merge_cells=[(1, 2, 3)]), "ValueError: expected a sequence of length 4 (got 3)"),
        (PySheet(merge_cells=[(1, 2, 3, 4, 5)]), "ValueError: expected a sequence of length 4 (got 5)"),
        (PySheet(merge_cells=[(1, 2, 2**31, 4)]), "OverflowError: out of range integral type conversion attempted"),
        (PySheet(merge_cells=[(1, 2, 3, 4.0)]), "TypeError: 'float' object cannot be interpreted as an integer"),
        ({"name": "D", "sheet_state": "v", "merge_cells": None, "cells": []}, "AttributeError: 'dict' object has no attribute 'cells'"),
        (PySheet([good_cell(row=1.0)]), "TypeError: 'float' object cannot be interpreted as an integer"),
        (PySheet([good_cell(row=-1)]), "OverflowError: out of range integral type conversion attempted"),
        (PySheet([good_cell(row=2**32)]), "OverflowError: out of range integral type conversion attempted"),
        (PySheet([good_cell(column=65536)]), "OverflowError: out of range integral type conversion attempted"),
        (PySheet([good_cell(row=2**64)]), "OverflowError: Python int too large to convert to C long"),
        (PySheet([good_cell(value=5)]), "TypeError: 'int' object cannot be converted to 'PyString'"),
        (PySheet([good_cell(formula=b"=A1")]), "TypeError: 'bytes' object cannot be converted to 'PyString'"),
        (PySheet([good_cell(data_type=None)]), "TypeError: 'NoneType' object cannot be converted to 'PyString'"),
        (PySheet([good_cell(), {"row": 1, "column": 1, "value": None, "data_type": "s"}]), "KeyError: 'formula'"),
        (PySheet([good_cell(), Raising()]), "ValueError: boom"),
        # The first bad field in reading order is the one reported.
        (PySheet([good_cell(column=-1, data_type=1)], merge_cells="x"), "TypeError: Can't extract `str` to `Vec`"),
        (PySheet([good_cell(column=-1, data_type=1)]), "OverflowError: out of range integral type conversion attempted"),
    ],
)
def test_failures_are_internal_errors_naming_the_cause(sheet, message):
    error = internal_error(lambda: create_finder([PySheet(name="ok"), sheet]))
    assert str(error) == "conversion error: " + message
    assert type(error.__cause__).__name__ == message.split(":")[0]


def test_cells_must_be_a_list():
    sheet = PySheet()
    sheet.cells = ({"row": 1},)
    assert str(internal_error(lambda: create_finder([sheet]))) == (
        "conversion error: TypeError: 'tuple' object cannot be converted to 'PyList'"
    )


def test_text_with_lone_surrogate_fails():
    error = internal_error(lambda: create_finder([PySheet([good_cell(value="\udc80")])]))
    assert str(error).startswith("conversion error: UnicodeEncodeError: ")


def test_snapshot_keeps_no_python_references():
    cell, sheet = good_cell(value="before"), PySheet()
    sheet.cells.append(cell)
    refs = [weakref.ref(cell), weakref.ref(sheet), weakref.ref(sheet.cells[0])]
    readable = create_finder([sheet]).get_sheet_index(0)
    cell.value = "after"  # later changes are not followed
    del cell, sheet
    gc.collect()
    assert [r() for r in refs] == [None, None, None]
    assert readable.cells[0].value == "before"


class Mutating(PyCell):
    """A cell that changes the list being walked when its value is read."""

    def __init__(self, cells, change):
        super().__init__(1, 1, "m")
        self._cells, self._change = cells, change

    @property
    def value(self):
        self._change(self._cells)
        return "m"

    @value.setter
    def value(self, _):
        pass


@pytest.mark.parametrize(
    "change, expected",
    [
        (lambda cells: cells.clear(), [(1, 1)]),  # the walk stops at the list's new end
        (lambda cells: cells.append(PyCell(9, 9, "late")), [(1, 1), (2, 1)]),  # nor past its first length
        (lambda cells: cells.__setitem__(1, PyCell(5, 5, "swapped")), [(1, 1), (5, 5)]),
    ],
)
def test_list_changed_during_the_walk(change, expected):
    sheet = PySheet()
    sheet.cells.append(Mutating(sheet.cells, change))
    sheet.cells.append(PyCell(2, 1, "second"))
    assert coords(create_finder([sheet]).get_sheet_index(0).cells) == expected
