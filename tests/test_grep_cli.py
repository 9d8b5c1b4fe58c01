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


def test_json_paths_that_are_not_utf8_name_their_files(tmp_path):
    # Bytes outside UTF-8 travel as \udcXX escapes, as os.fsdecode reads them.
    name = b"caf\xe9 \xe2\x82\xac \xff\xfe.xlsx"
    write(tmp_path / os.fsdecode(name), {"S": {(1, 1): "alpha"}})
    status, out, _ = grep("--json", "alpha", ".", cwd=tmp_path)
    assert status == 0
    path = json.loads(out)["path"]
    assert os.fsencode(path) == b"./" + name
    assert "\\udce9" in out and "\u20ac" in path  # the euro sign, well formed, stays a character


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


def grep_with_stdin_limit(limit, *args, cwd, stdin):
    """grep with standard input bounded by `limit` bytes, not the default 4 GiB."""
    script = f"import sys, pelorix.cli as cli; cli.STDIN_LIMIT = {limit}; sys.exit(cli.main(sys.argv[1:]))"
    done = subprocess.run([sys.executable, "-c", script, "grep", *args], cwd=cwd, stdin=stdin, capture_output=True,
                          timeout=120, env=ENV)
    return done.returncode, done.stdout.decode(), done.stderr.decode()


def test_endless_or_oversized_inputs_are_refused_at_once(folder):
    # A device that never ends, named or as standard input, and a count that does not fit.
    assert grep("alpha", "/dev/zero", "d/sub", cwd=folder) == (
        2, B, "pelorix grep: /dev/zero: not a regular file (a character device)\n")
    from pelorix import _grep
    assert _grep.MAX_TOTAL_SIZE == 4 << 30  # read's default max_total_size
    with open("/dev/zero", "rb") as zero:
        assert grep_with_stdin_limit(1 << 20, "alpha", "-", cwd=folder, stdin=zero) == (
            2, "", "pelorix grep: (standard input): more than 1048576 bytes (max_total_size)\n")
    with open(folder / "d" / "a.xlsx", "rb") as workbook_file:
        size = os.fstat(workbook_file.fileno()).st_size
        assert grep_with_stdin_limit(size, "-c", "alpha", "-", cwd=folder, stdin=workbook_file) == (
            0, "(standard input):3\n", "")
    assert grep("-m", str(2**63), "alpha", "d", cwd=folder) == (
        2, "", "pelorix grep: --max-count must not be above 9223372036854775807\n")
    assert grep("-m", str(2**63 - 1), "alpha", "d/sub", cwd=folder) == (0, B, "")


GAVE_UP = "pelorix grep: {}: Data!A2: the regular expression gave up on this cell (match limit exceeded)\n"
BOTH_GAVE_UP = GAVE_UP.format("in_order.xlsx") + GAVE_UP.format("out_of_order.xlsx")


@pytest.mark.parametrize(
    "args, out, err",
    [
        ([], "other.xlsx:S!A1: needle\n", BOTH_GAVE_UP),
        (["-c"], "other.xlsx:1\n", BOTH_GAVE_UP),
        (["-m", "5"], "other.xlsx:S!A1: needle\n", BOTH_GAVE_UP),
        # Only the first match in sheet order was asked for: A1, before the costly cell.
        (["-l"], "in_order.xlsx\nout_of_order.xlsx\nother.xlsx\n", ""),
        (["-m", "1"], "in_order.xlsx:Data!A1: needle\nout_of_order.xlsx:Data!A1: needle\nother.xlsx:S!A1: needle\n", ""),
    ],
)
def test_a_regular_expression_that_gives_up_is_never_a_silent_miss(tmp_path, args, out, err):
    # The engine gives up on the costly branch of A2: that file's error names the
    # cell, whether the file holds its cells in sheet order or not.
    def text(ref, value):
        return f'<c r="{ref}" t="inlineStr"><is><t>{value}</t></is></c>'

    costly = "a" * 30 + "needle"
    write(tmp_path / "in_order.xlsx", {"Data": {(1, 1): "needle", (2, 1): costly}})
    (tmp_path / "out_of_order.xlsx").write_bytes(workbook([("Data", worksheet(text("A2", costly) + text("A1", "needle")))]))
    write(tmp_path / "other.xlsx", {"S": {(1, 1): "needle"}})
    paths = ["in_order.xlsx", "out_of_order.xlsx", "other.xlsx"]
    assert grep("-E", *args, "(a|a)+c|needle", *paths, cwd=tmp_path) == (2 if err else 0, out, err)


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
