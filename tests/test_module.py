"""The module surface: attributes, their order, the sub-module and the classes."""

import importlib
import inspect
import pathlib
import re
import sys

import pytest

import _pelorix
import pelorix
import pelorix.readable
from pelorix.readable import Finder, ReadableCell, ReadableSheet

# The version's one source: project() in CMakeLists.txt.
PROJECT_VERSION = re.search(
    r"project\(pelorix LANGUAGES CXX VERSION ([0-9.]+)\)",
    (pathlib.Path(__file__).resolve().parent.parent / "CMakeLists.txt").read_text(),
).group(1)

MAIN_NAMES = [
    "__version__", "Service", "Book", "Sheet", "Cell", "Comment", "version",
    "column_number_to_letter", "get_letter_coordinate", "DEFAULT_ROW_HEIGHT",
    "DEFAULT_COLUMN_WIDTH", "readable",
]
READABLE_NAMES = [
    "Finder", "ReadableSheet", "ReadableCell", "create_finder", "find_cell_by_coords",
    "find_value_by_coords", "find_cell_by_regex", "find_cell_by_str", "find_cell_by_letter",
    "find_cells_by_regex", "find_cells_by_str", "find_cells_for_rows_by_regex",
    "find_cells_for_cols_by_regex", "find_cells_multi_regex", "find_cells_between_regex",
    "find_cells_range_rows", "find_cells_range_cols", "find_values_by_col_rows",
    "find_values_by_row_cols",
]
CLASSES = [
    (_pelorix.Service, "pelorix"), (_pelorix.Book, "pelorix"), (_pelorix.Sheet, "pelorix"),
    (_pelorix.Cell, "pelorix"), (_pelorix.Comment, "pelorix"), (Finder, "pelorix.readable"),
    (ReadableSheet, "pelorix.readable"), (ReadableCell, "pelorix.readable"),
]


def test_main_module_attributes_in_order():
    assert _pelorix.__all__ == MAIN_NAMES
    assert _pelorix.__doc__ == ""
    assert _pelorix.__version__ == PROJECT_VERSION == _pelorix.version()
    assert type(_pelorix.DEFAULT_ROW_HEIGHT) is float and _pelorix.DEFAULT_ROW_HEIGHT == 20.0
    assert _pelorix.DEFAULT_COLUMN_WIDTH == 22.5


def test_readable_submodule():
    readable = _pelorix.readable
    assert readable.__name__ == "readable"
    assert readable.__all__ == READABLE_NAMES
    assert sys.modules["pelorix.readable"] is readable is pelorix.readable
    assert all(hasattr(readable, name) for name in READABLE_NAMES)


def test_package_reexports_the_module():
    assert pelorix.__all__ == MAIN_NAMES
    assert pelorix.Book is _pelorix.Book and pelorix.__version__ == PROJECT_VERSION


def test_second_import_returns_the_same_module():
    saved = sys.modules.pop("_pelorix")
    try:
        again = importlib.import_module("_pelorix")
        assert again is saved
    finally:
        sys.modules["_pelorix"] = saved


def test_version_docstring_and_arguments():
    assert _pelorix.version.__text_signature__ == "()"
    assert _pelorix.version.__doc__ == (
        "Returns the version of the underlying dorvane library.\n\n"
        "Returns\n-------\nversion : str\n  The version of the underlying dorvane library.\n"
    )
    with pytest.raises(TypeError, match=r"^version\(\) takes 0 positional arguments but 1 was given$"):
        _pelorix.version(1)


@pytest.mark.parametrize("cls, module", CLASSES)
def test_class_flags(cls, module):
    assert cls.__module__ == module
    assert cls.__doc__ is None
    assert not hasattr(cls, "__dict__") or "__dict__" not in cls.__dict__
    assert "__weakref__" not in dir(cls)
    subclassable = cls is _pelorix.Service
    if subclassable:
        type("Derived", (cls,), {})
    else:
        with pytest.raises(TypeError):
            type("Derived", (cls,), {})


@pytest.mark.parametrize("cls", [_pelorix.Sheet, _pelorix.Cell, _pelorix.Comment, ReadableSheet, ReadableCell])
def test_classes_without_constructor(cls):
    with pytest.raises(TypeError, match=f"^No constructor defined for {cls.__name__}$"):
        cls()


@pytest.mark.parametrize("cls, signature", [(_pelorix.Service, "(conn_db)"), (_pelorix.Book, "()"), (Finder, "(sheets)")])
def test_class_text_signatures(cls, signature):
    assert cls.__text_signature__ == signature
    assert str(inspect.signature(cls)) == signature


def test_instances_have_no_dict_or_weakref():
    import weakref

    book = _pelorix.Book()
    with pytest.raises(AttributeError):
        book.anything = 1
    with pytest.raises(TypeError):
        weakref.ref(book)
