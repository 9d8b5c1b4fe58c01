"""The type stubs describe exactly what the module has at run time, and the reverse."""

import ast
import inspect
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


def is_stub_only(name):
    """Names such as `_CellSearches`: bases that exist only in the stubs, to say once what
    the writable and the readable classes share."""
    return name.startswith("_") and not name.startswith("__")


def class_bodies():
    """Class name -> (its stub's class node) over every stub file, for resolving bases."""
    return {
        node.name: node
        for path, _ in STUBS
        for node in ast.parse(path.read_text()).body
        if isinstance(node, ast.ClassDef)
    }


def class_items(node, bodies):
    """The statements of a stub class body, its stub-only bases' first."""
    for base in node.bases:
        base_name = (base.value if isinstance(base, ast.Subscript) else base).id
        if is_stub_only(base_name):
            yield from class_items(bodies[base_name], bodies)
    yield from node.body


def class_members(node, bodies):
    """The member names a stub class declares, its stub-only bases' included."""
    members = set()
    for item in class_items(node, bodies):
        if isinstance(item, (ast.FunctionDef, ast.AsyncFunctionDef)):
            members.add(item.name)
        elif isinstance(item, ast.AnnAssign):
            members.add(item.target.id)
    return members - {"__init__", "__new__"}


def stub_names(path):
    """Top-level names and, per class, the member names declared in a stub file."""
    tree = ast.parse(path.read_text())
    bodies = class_bodies()
    names, classes = set(), {}
    for node in tree.body:
        if isinstance(node, ast.ClassDef):
            if not is_stub_only(node.name):
                names.add(node.name)
                classes[node.name] = class_members(node, bodies)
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


def stub_parameters(path):
    """(owner, name) -> parameter names of each function and method of a stub file,
    the methods of stub-only bases included under each class that has them."""
    tree = ast.parse(path.read_text())
    bodies = class_bodies()
    found = {}

    def add(owner, node):
        a = node.args
        names = [p.arg for p in a.posonlyargs + a.args + a.kwonlyargs]
        kwarg = a.kwarg
        if kwarg and isinstance(kwarg.annotation, ast.Subscript) and getattr(kwarg.annotation.value, "id", "") == "Unpack":
            # **options: Unpack[_Options]: the keywords are the fields of that TypedDict
            fields = class_items(bodies[kwarg.annotation.slice.id], bodies)
            names += [item.target.id for item in fields if isinstance(item, ast.AnnAssign)]
        elif kwarg:
            names.append(kwarg.arg)
        found[(owner, node.name)] = [n for n in names if n != "self"]

    for node in tree.body:
        if isinstance(node, ast.FunctionDef):
            add(None, node)
        elif isinstance(node, ast.ClassDef) and not is_stub_only(node.name):
            for item in class_items(node, bodies):
                if isinstance(item, ast.FunctionDef) and not item.decorator_list and not item.name.startswith("__"):
                    add(node.name, item)
    return found


@pytest.mark.parametrize("path, module", STUBS, ids=lambda v: getattr(v, "name", None) or getattr(v, "__name__", ""))
def test_stub_parameters_match_text_signatures(path, module):
    """Every searched, built or read member takes the parameters its stub declares, so a
    search added to the surface without its stub (or the reverse) fails here."""
    checked = 0
    for (owner, name), params in stub_parameters(path).items():
        target = getattr(getattr(module, owner), name) if owner else getattr(module, name)
        if getattr(target, "__text_signature__", None) is None:
            continue
        runtime = [p for p in inspect.signature(target).parameters if p != "self"]
        assert runtime == params, (owner, name)
        checked += 1
    assert checked
