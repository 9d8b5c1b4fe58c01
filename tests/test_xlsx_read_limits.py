"""pelorix.xlsx.read on small files that ask for far more memory or time than their
size: long shared strings and formulas copied into many cells, parts named twice,
many small parts; and that a text shared by many cells reads as if each held a copy."""

import json
import os
import random
import re
import subprocess
import sys
import textwrap

import pytest

import amplifiers
import pelorix.readable as readable
import pelorix.xlsx as px
from readable_objects import PyCell, PySheet
from xlsx_files import PKG, REL, shared_strings, workbook, worksheet

# ---- A text many cells share reads as copies would --------------------------------

LONG = "alpha " * 40  # out of line in a cell record: held once, shared
TEXTS = [
    "Total",
    "item 7",
    "x" * 15,
    LONG + "needle",
    "needle" + LONG,
    LONG + "Total " + LONG,
    "  " + LONG.strip() + "  ",
    "edle" + LONG + "nee",  # the needle only across two cells
    "ne",
]


def sheet_texts(seed, count):
    """(row, column, text, shared) for `count` cells, shared strings and inline ones mixed."""
    rng = random.Random(seed)
    return [(1 + i // 3, 1 + i % 3, rng.choice(TEXTS), rng.random() < 0.7) for i in range(count)]


def xlsx_sheet(cells):
    def cell(row, column, text, shared):
        ref = f"{'ABC'[column - 1]}{row}"
        if shared:
            return f'<c r="{ref}" t="s"><v>{TEXTS.index(text)}</v></c>'
        return f'<c r="{ref}" t="inlineStr"><is><t xml:space="preserve">{text}</t></is></c>'

    rows = {}
    for row, column, text, shared in cells:
        rows.setdefault(row, []).append(cell(row, column, text, shared))
    return worksheet("".join(f'<row r="{r}">{"".join(c)}</row>' for r, c in rows.items()))


@pytest.fixture(scope="module")
def shared_and_copied():
    """The same sheets read from a file (long shared strings held once) and imported
    from objects (every cell its own copy)."""
    sheets = {"Big": sheet_texts(1, 15000), "Small": sheet_texts(2, 40)}
    strings = shared_strings(*(f'<t xml:space="preserve">{t}</t>' for t in TEXTS))
    read = px.read(workbook([(name, xlsx_sheet(cells)) for name, cells in sheets.items()], strings=strings))
    copied = readable.create_finder(
        [PySheet([PyCell(r, c, t) for r, c, t, _ in cells], name) for name, cells in sheets.items()]
    )
    return read, copied


def seen(result):
    if isinstance(result, list):
        return [seen(r) for r in result]
    if hasattr(result, "row"):
        return (result.row, result.column, result.value, result.data_type)
    return result


SEARCHES = [
    ("find_cells_by_regex", "needle"),
    ("find_cells_by_regex", "Total"),
    ("find_cells_by_regex", "edlenee"),
    ("find_cells_by_regex", "alpha alpha"),
    ("find_cells_by_regex", ""),
    ("find_cell_by_regex", "needle"),
    ("find_cell_by_regex", "Total "),
    ("find_cell_by_str", "needle"),
    ("find_cells_by_str", LONG.strip()),
    ("find_cells_by_str", "Total"),
    ("find_cells_for_rows_by_regex", "needle", 2),
    ("find_cells_for_cols_by_regex", "needle", 3000),
    ("find_cells_multi_regex", "needle", "Total "),
    ("find_cells_between_regex", "needle", "Total "),
    ("find_values_by_col_rows", 2, [1, 5, 9, 4000]),
    ("find_values_by_row_cols", 7, [1, 2, 3]),
    ("get_value_cell", 3, 2),
]


@pytest.mark.parametrize("sheet", ["Big", "Small"])
@pytest.mark.parametrize("search", SEARCHES, ids=lambda s: f"{s[0]}{s[1:]!r}"[:60])
def test_shared_texts_search_like_copies(shared_and_copied, sheet, search):
    read, copied = (f.find_sheet_by_name(sheet) for f in shared_and_copied)
    name, *args = search
    assert seen(getattr(read, name)(*args)) == seen(getattr(copied, name)(*args))


def test_shared_texts_read_like_copies_cell_by_cell(shared_and_copied):
    read, copied = shared_and_copied
    for got, want in zip(read.sheets, copied.sheets, strict=True):
        assert seen(got.cells) == seen(want.cells)
    # The module's functions over lists of cells from both sheets, duplicates included.
    cells = read.sheets[1].cells + read.sheets[0].cells[:50] + read.sheets[1].cells
    copies = copied.sheets[1].cells + copied.sheets[0].cells[:50] + copied.sheets[1].cells
    for name, args in [("find_cells_by_regex", ("needle",)), ("find_cells_by_str", ("Total",)),
                       ("find_cell_by_str", (LONG.strip(),)), ("find_cells_multi_regex", ("needle", "Total "))]:
        function = getattr(readable, name)
        assert seen(function(*args, cells)) == seen(function(*args, copies))


def test_shared_text_outlives_its_finder():
    data = amplifiers.shared_string(size=5000, cells=3)
    cells = px.read(data).get_sheet_index(0).cells
    texts = {cell.value for cell in cells}
    assert len(texts) == 1 and len(texts.pop()) == 5000


# ---- Limits -------------------------------------------------------------------------


def test_formula_copies_count_against_max_formula_size():
    formula = "+".join(["A1"] * 1000)
    cells = amplifiers.column_cells(
        2000,
        lambda r: f'<c r="B{r}"><f t="shared" ref="B1:B2000" si="0">{formula}</f></c>'
        if r == 1
        else f'<c r="B{r}"><f t="shared" si="0"/></c>',
    )
    data = workbook([("A", worksheet(cells))])
    sheet = px.read(data).get_sheet_index(0)
    assert sheet.find_cell_by_coords(2000, 2).formula == "=" + "+".join(["A2000"] * 1000)
    with pytest.raises(px.XlsxError, match=r"copies of shared formulas .* than 1500000 bytes .*\(max_formula_size\)"):
        px.read(data, max_formula_size=1_500_000)
    assert len(px.read(data, max_formula_size=20_000_000).get_sheet_index(0).cells) == 2000
    with pytest.raises(ValueError, match="argument 'max_formula_size': must be a positive number"):
        px.read(data, max_formula_size=0)


def test_a_part_named_by_two_sheets_is_refused_unless_one_is_chosen():
    data = amplifiers.sheets_on_one_part(sheets=3, cells=2)
    with pytest.raises(px.XlsxError, match=r"xl/worksheets/sheet1.xml: the worksheets 'S0' and 'S1' both name"):
        px.read(data)
    assert [s.name for s in px.read(data, sheets=["S2"]).sheets] == ["S2"]
    # Two spellings of one part find the same entry.
    rels = "".join(
        f'<Relationship Id="rId{i}" Type="{REL}/worksheet" Target="worksheets/{name}.xml"/>'
        for i, name in ((1, "sheet1"), (2, "SHEET1"))
    )
    cased = workbook(
        [("A", worksheet()), ("B", worksheet())],
        parts={"xl/_rels/workbook.xml.rels": f'<Relationships xmlns="{PKG}">{rels}</Relationships>',
               "xl/worksheets/sheet2.xml": None},
    )
    with pytest.raises(px.XlsxError, match=r"xl/worksheets/SHEET1.xml: the worksheets 'A' and 'B' both name"):
        px.read(cased)


def test_many_small_parts_count_against_max_ratio_together():
    data = amplifiers.small_parts(sheets=40)
    with pytest.raises(px.XlsxError, match=r"the parts to read inflate .* \(max_ratio\)"):
        px.read(data)
    assert len(px.read(data, max_ratio=1e6).sheets) == 40


# ---- No small file takes much memory or time ---------------------------------------

UNDER_ASAN = "libasan" in os.environ.get("LD_PRELOAD", "")

CHILD = textwrap.dedent(
    """
    import json, resource, sys, time
    import amplifiers, pelorix.xlsx as px

    data = getattr(amplifiers, sys.argv[1])()
    keywords = json.loads(sys.argv[2])
    if sys.argv[4] == "template":  # a book written into the file as a template
        import tempfile, pelorix
        book = pelorix.Book()
        book.add_sheet("S").cell(1, 1, "x")
        out = tempfile.mkdtemp()
        reader = lambda data: px.write(book, out + "/out.xlsx", template=data) or px.read(out + "/out.xlsx")
    else:
        reader = getattr(px, sys.argv[4])
    if sys.argv[3] == "1":
        with open("/proc/self/statm") as f:
            mapped = int(f.read().split()[0]) * resource.getpagesize()
        resource.setrlimit(resource.RLIMIT_AS, (mapped + (3 << 29), resource.RLIM_INFINITY))
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    start = time.monotonic()
    try:
        outcome = f"{len(reader(data, **keywords).sheets)} sheets"
    except px.XlsxError as error:
        outcome = f"XlsxError: {error}"
    seconds = time.monotonic() - start
    grown = (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) * 1024
    print(json.dumps([len(data), outcome, grown, seconds]))
    """
)

AMPLIFIERS = [
    ("shared_string", {}, "1 sheets"),
    ("sheets_on_one_part", {}, "both name this part"),
    ("shared_formula", {}, r"\(max_formula_size\)"),
    ("small_parts", {}, r"\(max_ratio\)"),
    ("one_string_many_sheets", {}, "300 sheets"),
    ("merged_ranges", {}, "1 sheets"),
    ("huge_dimension", {}, "1 sheets"),
    ("one_coordinate", {}, "1 sheets"),
    ("rich_text_runs", {}, "1 sheets"),
    ("failing_then_formulas", {"max_formula_size": 1 << 40}, "cell reference 'A0'"),
    ("deep_nesting", {}, r"^XlsxError: xl/workbook.xml: elements nested more than 1000 deep at line 1, column 3171$"),
    ("deep_nesting_in_a_worksheet", {}, "xl/worksheets/sheet1.xml: elements nested more than 1000 deep"),
    ("deep_nesting_in_shared_strings", {}, "xl/sharedStrings.xml: elements nested more than 1000 deep"),
]
# A load into a Book reads more of each sheet than a read: each file above, and those
# only a load finds costly.
AMPLIFIERS = [(*a, "read") for a in AMPLIFIERS] + [(*a, "load") for a in AMPLIFIERS] + [
    ("hidden_columns", {}, r"more than 4194304 column entries", "load"),
    # A template's parts are read as read reads them (and what is written, read back).
    ("deep_nesting", {}, "xl/workbook.xml: elements nested more than 1000 deep", "template"),
    ("deep_nesting_in_a_worksheet", {}, "xl/worksheets/sheet1.xml: elements nested more than 1000 deep", "template"),
    ("deep_nesting_in_shared_strings", {}, "xl/sharedStrings.xml: elements nested more than 1000 deep", "template"),
]


@pytest.mark.parametrize("builder, keywords, outcome, reader", AMPLIFIERS, ids=[f"{a[3]} {a[0]}" for a in AMPLIFIERS])
def test_small_files_read_in_bounded_memory_and_time(builder, keywords, outcome, reader):
    # In a child process with its address space bounded (1.5 GiB beyond what it has
    # mapped): a file that asked for more would fail there, not take the machine.
    here = os.path.dirname(__file__)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([here, *sys.path]))
    child = subprocess.run(
        [sys.executable, "-c", CHILD, builder, json.dumps(keywords), "0" if UNDER_ASAN else "1", reader],
        env=env, capture_output=True, text=True, timeout=120,
    )
    assert child.returncode == 0, child.stderr
    size, got, grown, seconds = json.loads(child.stdout)
    assert size < 1 << 20
    assert re.search(outcome, got), got
    if not UNDER_ASAN:
        assert grown < 1 << 30, f"{builder}: {grown >> 20} MiB"
    assert seconds < (120 if UNDER_ASAN else 30), f"{builder}: {seconds:.1f} s"
