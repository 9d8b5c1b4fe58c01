"""Cell objects of every shape import exactly as their plain attribute lookup reads them.

The reference for each case is the same cells given as dicts built with getattr:
whatever the import reads from the objects must equal what getattr gives.
"""

import pytest

from pelorix.readable import create_finder
from readable_objects import PySheet, internal_error

FIELDS = ("row", "column", "value", "formula", "data_type")


def seen(cell):
    return (cell.row, cell.column, cell.value, cell.formula, cell.data_type, cell.is_value_empty, cell.is_formula)


def imported(cells):
    return [seen(c) for c in create_finder([PySheet(cells)]).get_sheet_index(0).cells]


def field(cell, name):
    return cell[name] if isinstance(cell, dict) else getattr(cell, name)


def reference(cells):
    return imported([{f: field(c, f) for f in FIELDS} for c in cells])


def assert_plain(cells):
    assert imported(cells) == reference(cells)


def error_of(cells):
    return str(internal_error(lambda: create_finder([PySheet(cells)])))


class Plain:
    def __init__(self, row, column=1, value="v", formula=None, data_type="s"):
        self.row, self.column, self.value, self.formula, self.data_type = row, column, value, formula, data_type


class Slotted:
    __slots__ = FIELDS

    def __init__(self, row, column=1, value="v", formula=None, data_type="s"):
        self.row, self.column, self.value, self.formula, self.data_type = row, column, value, formula, data_type


class SlotsAndDict(Slotted):  # row..data_type in slots, and a __dict__ beside them
    pass


class HalfSlotted:
    __slots__ = ("row", "column", "__dict__")

    def __init__(self, row):
        self.row, self.column = row, 2
        self.value, self.formula, self.data_type = "7", None, "n"


class WithProperty(Plain):
    @property
    def value(self):
        return f"p{self.row}"

    @value.setter
    def value(self, _):
        pass


class WithGetattr:
    def __init__(self, row):
        self.row = row

    def __getattr__(self, name):
        return {"column": 3, "value": "g", "formula": "=1", "data_type": "f"}[name]


class ClassDefaults:
    column, value, formula, data_type = 4, "class", None, "s"

    def __init__(self, row, **given):
        self.row = row
        self.__dict__.update(given)


class NonData:
    def __get__(self, obj, owner=None):
        return "from descriptor"


class WithNonDataDescriptor(Plain):
    value = NonData()


class DictWithMissing(dict):
    def __missing__(self, key):
        return {"formula": None, "data_type": "s"}[key]


def cases():
    materialised = [Plain(r, value=str(r)) for r in range(1, 6)]
    for c in materialised[::2]:
        vars(c)["extra"] = 1  # the values moved out to a dict of the object's own
    deleted = [Plain(r) for r in range(1, 4)]
    del deleted[1].formula
    deleted[1].__dict__["formula"] = "=A1"
    return {
        "plain": [Plain(r, c, f"{r}.5", data_type="n") for r in range(1, 4) for c in range(1, 4)],
        "slots": [Slotted(r, value=None if r % 2 else "x") for r in range(1, 6)],
        "slots and dict": [SlotsAndDict(r) for r in range(1, 4)],
        "half slotted": [HalfSlotted(r) for r in range(1, 4)],
        "property": [WithProperty(r) for r in range(1, 4)],
        "getattr": [WithGetattr(r) for r in range(1, 4)],
        "class defaults shadowed or not": [ClassDefaults(1), ClassDefaults(2, value="own", data_type="n"),
                                           ClassDefaults(3, formula="=B1")],
        "non-data descriptor shadowed or not": [WithNonDataDescriptor(1), Plain(2)],
        "materialised dicts": materialised,
        "deleted and reset": deleted,
        "many types": [t(r) for r in range(1, 4) for t in (Plain, Slotted, SlotsAndDict, WithProperty, WithGetattr,
                                                            HalfSlotted, ClassDefaults)],
        "dicts with __missing__": [DictWithMissing(row=r, column=1, value="d") for r in range(1, 4)],
    }


@pytest.mark.parametrize("name", list(cases()))
def test_every_shape_reads_as_getattr(name):
    assert_plain(cases()[name])


CHANGES = {
    "property": lambda cls: setattr(cls, "value", property(lambda self: "property")),
    "property on a base class": lambda cls: setattr(cls.__base__, "data_type", property(lambda self: "n")),
    "__getattr__": lambda cls: setattr(cls, "__getattr__", lambda self, name: "late"),
    "__getattribute__": lambda cls: setattr(
        cls, "__getattribute__", lambda self, name: 1 if name in ("row", "column") else "all"),
    "class value": lambda cls: setattr(cls, "value", "class value"),  # shadowed, but fills the missing one
    "slots replaced": lambda cls: setattr(cls, "row", property(lambda self: 7)),
}


def changing_classes():
    class Base(Plain):
        pass

    class Cell(Base):
        pass

    class SlottedBase(Slotted):
        __slots__ = ()

    class SlottedCell(SlottedBase):
        __slots__ = ()

    return Cell, SlottedCell


@pytest.mark.parametrize("slotted", [False, True], ids=["dict", "slots"])
@pytest.mark.parametrize("change", list(CHANGES))
def test_classes_changed_between_and_during_imports(change, slotted):
    cls = changing_classes()[slotted]
    cells = [cls(r, value=str(r)) for r in range(1, 40)]
    del cells[30].value  # missing: what the change provides, or AttributeError

    class Trigger(Plain):
        @property
        def data_type(self):  # read last: the cells after it see the change
            CHANGES[change](cls)
            return "s"

        @data_type.setter
        def data_type(self, _):
            pass

    before = [{f: field(c, f) for f in FIELDS} for c in cells[:20]]
    imported(cells[:20])  # a first import, before the change
    trigger = Trigger(100)
    given = cells[:20] + [trigger] + cells[20:]
    try:
        result = imported(given)
    except BaseException as error:
        with pytest.raises(AttributeError) as plain:
            reference(cells[20:])
        assert str(error) == f"conversion error: AttributeError: {plain.value}"
        result = None
    if result is not None:
        assert result == imported(before + [{f: field(trigger, f) for f in FIELDS}] + [
            {f: field(c, f) for f in FIELDS} for c in cells[20:]])
        assert_plain(cells)  # and a later import alike


def test_class_changed_during_the_import():
    class Cell(Plain):
        pass

    class Trigger(Cell):
        @property
        def data_type(self):
            Cell.row = property(lambda self: 99)  # every later cell's row
            return "s"

        @data_type.setter
        def data_type(self, _):
            pass

    cells = [Cell(1), Cell(2), Trigger(3), Cell(4), Cell(5)]
    # Fields are read in order: the trigger's own row before its data_type.
    assert [r[:2] for r in imported(cells)] == [(1, 1), (2, 1), (3, 1), (99, 1)]


def test_class_reassigned_between_cells():
    cells = [Plain(r) for r in range(1, 5)]
    cells[2].__class__ = WithProperty
    assert_plain(cells)


def without(cell, name):
    delattr(cell, name)
    return cell


@pytest.mark.parametrize(
    "cells",
    [
        [Slotted.__new__(Slotted)],
        [Plain(1), Plain.__new__(Plain)],
        [Slotted(1), without(Slotted(2), "value")],
        [Plain(1), without(Plain(2), "data_type")],
        [ClassDefaults(1), without(ClassDefaults(2), "row")],
    ],
)
def test_missing_attributes_fail_as_the_plain_lookup_does(cells):
    with pytest.raises(AttributeError) as plain:
        reference(cells)
    assert error_of(cells) == f"conversion error: AttributeError: {plain.value}"


def test_member_descriptor_of_an_unrelated_class_is_refused_as_python_refuses_it():
    class Borrowing:
        row = Slotted.__dict__["row"]
        column, value, formula, data_type = 1, "v", None, "s"

    with pytest.raises(TypeError) as plain:
        Borrowing().row
    assert error_of([Borrowing()]) == f"conversion error: TypeError: {plain.value}"
