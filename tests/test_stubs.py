"""The type stubs describe exactly what the module has at run time, and the reverse."""

import ast
import pathlib

import pytest

import _pelorix
import pelorix.readable
import pelorix.tables
import pelorix.xlsx

ROOT = pathlib.Path(__file__).resolve().parent.parent / "python"
STUBS = [
    (ROOT / "stubs" / "_pelorix.pyi", _pelorix),
    (ROOT / "pelorix" / "readable.pyi", pelorix.readable),
    (ROOT / "pelorix" / "xlsx.pyi", pelorix.xlsx),
    (ROOT / "pelorix" / "tables.pyi", pelorix.tables),
]


def stub_names(path):
    """Top-level names and, per class, the member names declared in a stub file."""
    tree = ast.parse(path.read_text())
    names, classes = set(), {}
    for node in tree.body:
        if isinstance(node, ast.ClassDef):
            names.add(node.name)
            members = set()
            for item in node.body:
                if isinstance(item, (ast.FunctionDef, ast.AsyncFunctionDef)):
                    members.add(item.name)
                elif isinstance(item, ast.AnnAssign):
                    members.add(item.target.id)
            classes[node.name] = members - {"__init__", "__new__"}
        elif isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
            names.add(node.name)
        elif isinstance(node, ast.AnnAssign):
            names.add(node.target.id)
        elif isinstance(node, ast.ImportFrom):
            names.update(alias.asname for alias in node.names if alias.asname)
    private = {n for n in names if n.startswith("_") and not n.startswith("__")}  # stub-only helpers
    return names - {"__all__"} - private, {n: m for n, m in classes.items() if n not in private}


def runtime_members(cls):
    return {name for name in vars(cls) if not (name.startswith("__") and name.endswith("__"))}


@pytest.mark.parametrize("path, module", STUBS, ids=lambda v: getattr(v, "name", None) or getattr(v, "__name__", ""))
def test_stub_matches_module(path, module):
    names, classes = stub_names(path)
    assert names == set(module.__all__)
    for name, members in classes.items():
        cls = getattr(module, name)
        dunders = {m for m in members if m.startswith("__") and m.endswith("__")}
        assert members - dunders == runtime_members(cls), name
        assert all(hasattr(cls, m) for m in dunders), name  # protocols such as __arrow_c_stream__
