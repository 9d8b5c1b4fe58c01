"""`pelorix grep` as a user runs it: a subprocess over a small folder of workbooks."""

import json
import os
import shutil
import subprocess
import sys

import pytest

from grep_run import ENV, grep, write
from xlsx_files import workbook, worksheet


@pytest.fixture(scope="module")
def folder(tmp_path_factory):
    root = tmp_path_factory.mktemp("grep")
    write(root / "d" / "a.xlsx", {
        "Data": {(1, 1): "alpha", (1, 2): "Beta total", (2, 1): "42", (2, 2): ("84", "=A2*2"), (3, 1): "ALPHA beta\nline2"},
        "Summary": {(1, 1): "alpha summary", (2, 1): "alpha again"},
    })
    write(root / "d" / "sub" / "b.XLSX", {"Data": {(5, 3): "nothing", (7, 4): "alphabet"}})
    (root / "d" / "notes.txt").write_text("alpha")
    (root / "d" / "~$a.xlsx").write_bytes(b"a lock file")
    (root / "broken").mkdir()
    (root / "broken" / "bad.xlsx").write_bytes(b"not a zip")
    return root


A1 = "d/a.xlsx:Data!A1: alpha\n"
A3 = "d/a.xlsx:Data!A3: ALPHA beta\\nline2\n"
SUM = "d/a.xlsx:Summary!A1: alpha summary\nd/a.xlsx:Summary!A2: alpha again\n"
B = "d/sub/b.XLSX:Data!D7: alphabet\n"


@pytest.mark.parametrize(
    "args, out, status",
    [
        (["alpha", "d"], A1 + SUM + B, 0),  # walked sorted; .txt and lock files left out
        (["alpha", "d/sub", "d/a.xlsx"], B + A1 + SUM, 0),  # paths in the order given
        (["-i", "alpha", "d"], A1 + A3 + SUM + B, 0),
        (["-E", "^al.*t$", "d"], B, 0),
        (["-E", "-i", "^ALPHA\\b", "d"], A1 + A3 + SUM, 0),
        (["a.c", "d"], "", 1),  # a fixed string by default
        (["-l", "alpha", "d"], "d/a.xlsx\nd/sub/b.XLSX\n", 0),
        (["-c", "alpha", "d"], "d/a.xlsx:3\nd/sub/b.XLSX:1\n", 0),
        (["-c", "-m", "2", "alpha", "d"], "d/a.xlsx:2\nd/sub/b.XLSX:1\n", 0),
        (["-m", "2", "alpha", "d"], A1 + "d/a.xlsx:Summary!A1: alpha summary\n" + B, 0),
        (["--sheet", "Summary", "alpha", "d"], SUM, 0),
        (["--sheet", "S*y", "--sheet", "Nope", "alpha", "d"], SUM, 0),
        (["--formula", "A2", "d"], "d/a.xlsx:Data!B2: =A2*2\n", 0),
        (["--formula", "alpha", "d"], "", 1),
        (["zzz", "d"], "", 1),
    ],
)
def test_options(folder, args, out, status):
    assert grep(*args, cwd=folder) == (status, out, "")


def test_json(folder):
    status, out, _ = grep("--json", "-E", "^(84|alphabet)$", "d", cwd=folder)
    assert status == 0
    assert [json.loads(line) for line in out.splitlines()] == [
        {"path": "d/a.xlsx", "sheet": "Data", "row": 2, "column": 2, "letter": "B2", "value": "84", "formula": "=A2*2",
         "data_type": "f"},
        {"path": "d/sub/b.XLSX", "sheet": "Data", "row": 7, "column": 4, "letter": "D7", "value": "alphabet",
         "formula": None, "data_type": "s"},
    ]
    status, out, _ = grep("--json", "line2", "d/a.xlsx", cwd=folder)
    assert json.loads(out)["value"] == "ALPHA beta\nline2"


def test_errors_are_reported_and_skipped(folder):
    status, out, err = grep("alpha", "broken", "d/sub", "missing.xlsx", cwd=folder)
    assert status == 2
    assert out == B
    assert err.splitlines() == [
        "pelorix grep: broken/bad.xlsx: not an .xlsx file: not a zip archive",
        "pelorix grep: missing.xlsx: No such file or directory",
    ]
    status, out, err = grep("-E", "(", "d", cwd=folder)
    assert (status, out) == (2, "")
    assert err.startswith("pelorix grep: Error compiling regex: missing closing parenthesis")


def test_standard_input(folder):
    data = (folder / "d" / "a.xlsx").read_bytes()
    assert grep("-c", "alpha", "-", cwd=folder, stdin=data) == (0, "(standard input):3\n", "")


def test_order_does_not_depend_on_timing(folder, tmp_path):
    # Many files of different sizes: the big ones take longer, the order stays the paths'.
    for i in range(40):
        cells = {(r, 1): f"row {r} of file {i}" for r in range(1, 1 + (3000 if i % 7 == 0 else 3))}
        write(tmp_path / f"f{i}.xlsx", {"S": cells})
    status, out, _ = grep("-E", "^row 2 of", ".", cwd=tmp_path)
    assert status == 0
    assert out.splitlines() == [f"./f{i}.xlsx:S!A2: row 2 of file {i}" for i in sorted(range(40), key=lambda i: f"f{i}.xlsx")]


def test_console_script_and_default_path(folder):
    # No path: the current folder. The installed command (pip install) is the same entry point.
    from pelorix.cli import main

    cwd = os.getcwd()
    try:
        os.chdir(folder / "d")
        assert main(["grep", "-l", "zzz"]) == 1
    finally:
        os.chdir(cwd)
    script = shutil.which("pelorix", path=os.path.dirname(sys.executable))
    if script is None:
        pytest.skip("the package is not installed in this interpreter's environment")
    done = subprocess.run([script, "grep", "-l", "alpha"], cwd=folder / "d", capture_output=True, env=ENV, timeout=120)
    assert (done.returncode, done.stdout) == (0, b"a.xlsx\nsub/b.XLSX\n")


def test_cells_come_out_as_a_snapshot_holds_them(tmp_path):
    # Cells out of file order (C3 before A1), a place written twice (the later cell
    # wins), and a part the fast parser leaves to the full one at a carriage return,
    # which then reads it again from its start.
    def text(ref, value):
        return f'<c r="{ref}" t="inlineStr"><is><t>{value}</t></is></c>'

    (tmp_path / "a.xlsx").write_bytes(
        workbook([("S", worksheet(text("C3", "alpha 3") + text("A1", "alpha old") + text("A1", "beta") + text("B2", "alpha 2")))]))
    (tmp_path / "b.xlsx").write_bytes(workbook([("S", worksheet(text("A1", "alpha 1") + text("A2", "alpha\r\nCR")))]))
    lines = ["a.xlsx:S!B2: alpha 2", "a.xlsx:S!C3: alpha 3", "b.xlsx:S!A1: alpha 1", "b.xlsx:S!A2: alpha\\nCR"]
    assert grep("alpha", "a.xlsx", "b.xlsx", cwd=tmp_path) == (0, "\n".join(lines) + "\n", "")
    assert grep("-m", "1", "alpha", "a.xlsx", "b.xlsx", cwd=tmp_path) == (0, f"{lines[0]}\n{lines[2]}\n", "")
    assert grep("-c", "alpha", "a.xlsx", "b.xlsx", cwd=tmp_path) == (0, "a.xlsx:2\nb.xlsx:2\n", "")
