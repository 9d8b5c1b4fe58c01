"""Cell objects of every shape import exactly as their plain attribute lookup reads them.

The reference for each case is the same cells given as dicts (of a dict subclass,
which the import reads by subscription) built with getattr: whatever the import
reads from the objects must equal what getattr gives.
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


class LookedUp(dict):
    """A dict read through its own subscription: the generic path of the import."""


def reference(cells):
    return imported([LookedUp({f: field(c, f) for f in FIELDS}) for c in cells])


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


def dicts_of(cells, build=dict):
    return [build({f: field(c, f) for f in FIELDS}) for c in cells]


def reordered(fields):
    keys = list(reversed(FIELDS))
    return {k: fields[k] for k in keys}


def with_keys_before(count):
    return lambda fields: {**{f"extra{i}": i for i in range(count)}, **fields}


def uninterned(fields):
    return {"".join(list(k)): v for k, v in fields.items()}


def readded(fields):
    d = dict(fields)
    del d["value"]
    d["value"] = fields["value"]
    return d


def with_other_key_kinds(fields):
    return {1: "one", **fields}


@pytest.mark.parametrize("build", [dict, reordered, with_keys_before(3), with_keys_before(20), uninterned, readded,
                                   with_other_key_kinds])
def test_dict_shapes_read_as_subscription(build):
    cells = [Plain(r, c, f"{r}.{c}", data_type="n") for r in range(1, 5) for c in range(1, 3)]
    mixed = dicts_of(cells[:4]) + dicts_of(cells[4:], build)  # places learnt from other dicts first
    assert imported(mixed) == reference(cells)


class Text(str):
    pass


class Number(int):
    pass


# Field values the import converts or refuses: objects, exact dicts and dicts read by
# subscription all give the same cells, or the same error.
VALUES = {
    "non-ASCII text": dict(value="Grüße ✓ 𝄞", data_type="s"),
    "non-ASCII inferred": dict(value="falſe", data_type="n"),
    "str subclasses": dict(value=Text("12"), data_type=Text("n"), formula=Text("=A1")),
    "int subclass row": dict(row=Number(5)),
    "bool row": dict(row=True),
    "largest row and column": dict(row=2**32 - 1, column=2**16 - 1),
    "row too large": dict(row=2**32),
    "negative row": dict(row=-1),
    "huge row": dict(row=2**80),
    "column too large": dict(column=2**16),
    "lone surrogate": dict(value="\ud800"),
    "number value": dict(value=5),
    "missing data type": dict(data_type=None),
    "number formula": dict(formula=1.5),
    "long decimal": dict(value="12345678901234567.5", data_type="n"),
}


@pytest.mark.parametrize("name", list(VALUES))
def test_field_values_convert_alike_on_every_path(name):
    fields = {"row": 3, "column": 2, "value": "v", "formula": None, "data_type": "s", **VALUES[name]}
    shapes = {
        "object": [Plain(1), Plain(**fields)],
        "dict": [dict(vars(Plain(1))), dict(fields)],
        "subscription": [LookedUp(vars(Plain(1))), LookedUp(fields)],
    }
    outcomes = {}
    for shape, cells in shapes.items():
        try:
            outcomes[shape] = imported(cells)
        except BaseException as error:
            outcomes[shape] = f"{type(error).__name__}: {error}"
    assert outcomes["object"] == outcomes["dict"] == outcomes["subscription"]


def test_missing_keys_fail_as_the_plain_lookup_does():
    cells = [dict(vars(Plain(1))), {"row": 2, "column": 1, "value": "v", "formula": None}]
    assert error_of(cells) == "conversion error: KeyError: 'data_type'"
