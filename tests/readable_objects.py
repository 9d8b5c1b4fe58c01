"""Plain Python sheet and cell objects, as report code hands them to create_finder."""

import pytest

from pelorix.readable import create_finder


class PyCell:
    def __init__(self, row, column, value, data_type="s", formula=None):
        self.row = row
        self.column = column
        self.value = value
        self.formula = formula
        self.data_type = data_type


class PySheet:
    def __init__(self, cells=(), name="Data", sheet_state="visible", merge_cells=None):
        self.name = name
        self.sheet_state = sheet_state
        self.merge_cells = merge_cells
        self.cells = list(cells)


def snapshot(cells=(), **fields):
    """The ReadableSheet of one PySheet; `cells` as PyCell objects or (row, column, value) triples."""
    cells = [c if not isinstance(c, tuple) else PyCell(*c) for c in cells]
    return create_finder([PySheet(cells, **fields)]).get_sheet_index(0)


def coords(cells):
    return [(c.row, c.column) for c in cells]


def internal_error(call):
    """Runs `call`, which must fail with the module's internal error; returns its message."""
    with pytest.raises(BaseException) as info:
        call()
    assert not isinstance(info.value, Exception), info.value
    return info.value
