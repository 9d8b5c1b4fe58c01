"""Running `pelorix grep` as a user does, and the workbooks its tests search."""

import os
import subprocess
import sys

import _pelorix
import pelorix
import pelorix.xlsx

# The child finds the package and the module this process uses, from any folder.
ENV = dict(os.environ, PYTHONPATH=os.pathsep.join(
    [os.path.dirname(os.path.dirname(pelorix.__file__)), os.path.dirname(_pelorix.__file__)]))


def grep(*args, cwd, stdin=None):
    done = subprocess.run(
        [sys.executable, "-m", "pelorix", "grep", *args], cwd=cwd, input=stdin, capture_output=True, timeout=120, env=ENV
    )
    return done.returncode, done.stdout.decode(), done.stderr.decode()


def write(path, sheets):
    """`sheets` maps names to {(row, column): value or (value, formula)}."""
    book = pelorix.Book()
    for name, cells in sheets.items():
        sheet = book.add_sheet(name)
        for (row, column), value in cells.items():
            value, formula = value if isinstance(value, tuple) else (value, None)
            cell = sheet.cell(row, column, value)
            if formula:
                cell.formula = formula
    path.parent.mkdir(parents=True, exist_ok=True)
    pelorix.xlsx.write(book, path)
