"""pelorix.tables and pelorix.xlsx.read_table: sheet regions as Arrow columns.

The columns are read back through pyarrow, polars and pandas (test-only dependencies,
skipped where absent) and compared with the cells' values."""

import datetime
import gc

import pytest

import pelorix.xlsx as px
from pelorix.tables import Table, TableError, table
from readable_objects import PyCell, snapshot
from xlsx_files import shared_strings, styles, workbook, worksheet

pa = pytest.importorskip("pyarrow")

D = datetime.datetime


def grid(rows, first_row=1, first_col=1, merge_cells=None, formulas=None):
    """A snapshot of `rows` (lists of texts, None for no cell), texts inferred as the
    import infers them except those given as ("s", text)."""
    cells = []
    for r, row in enumerate(rows, first_row):
        for c, v in enumerate(row, first_col):
            if v is None:
                continue
            data_type, text = v if isinstance(v, tuple) else ("n", v)
            formula = (formulas or {}).get((r, c))
            cells.append(PyCell(r, c, text, "f" if formula else data_type, formula))
    return snapshot(cells, merge_cells=merge_cells)


def columns(t):
    return pa.table(t).to_pydict()


def types(t):
    return [str(f.type) for f in pa.table(t).schema]


# ---- Types -------------------------------------------------------------------------

@pytest.mark.parametrize(
    "cells, arrow_type, values",
    [
        (["1", "-7", None, "2147483647"], "int64", [1, -7, None, 2147483647]),
        (["1", "2.5", "1e300"], "double", [1.0, 2.5, 1e300]),
        (["0.1", "-0", "inf"], "double", [0.1, -0.0, float("inf")]),
        (["true", "FALSE", None], "bool", [True, False, None]),
        (["2024-01-05 10:20:30", None], "timestamp[ms]", [D(2024, 1, 5, 10, 20, 30), None]),
        ([("s", "x"), ("s", ""), ("s", "1")], "string", ["x", "", "1"]),
        ([None, None], "null", [None, None]),
        # Any other mix: the cells' text forms.
        (["1", ("s", "n/a"), "2.50", "true"], "string", ["1", "n/a", "2.5", "true"]),
        (["2024-01-05 00:00:00", "3"], "string", ["2024-01-05 00:00:00", "3"]),
    ],
)
def test_column_types_follow_the_cells_kinds(cells, arrow_type, values):
    # Column B holds a cell in every row: the rows end with it.
    t = table(grid([["h", "k"]] + [[v, "0"] for v in cells]))
    assert types(t)[0] == arrow_type
    assert columns(t)["h"] == values


def test_dates_keep_milliseconds_and_go_before_1970():
    sheet = snapshot([PyCell(1, 1, "h"), PyCell(2, 1, "1900-01-01 00:00:00", "n"),
                      PyCell(3, 1, "2024-02-29 23:59:59", "n")])
    assert columns(table(sheet))["h"] == [D(1900, 1, 1), D(2024, 2, 29, 23, 59, 59)]
    # Sub-second parts come from files (rounded to the millisecond there).
    data = workbook([("S", worksheet('<row r="1"><c r="A1" s="0"><v>45000.50000115741</v></c></row>'))],
                    style_sheet=styles(22))
    assert columns(px.read_table(data, header_row=None))["A"] == [D(2023, 3, 15, 12, 0, 0, 100_000)]


@pytest.mark.parametrize(
    "cells, message",
    [
        (["1", "2.5", ("s", "n/a")], "column 'h': cell A4 holds a text ('n/a'), where the column's first value, "
                                     "cell A2, is an integer (strict types)"),
        (["true", None, "7"], "column 'h': cell A4 holds an integer ('7'), where the column's first value, "
                              "cell A2, is a boolean"),
    ],
)
def test_strict_types_name_the_column_and_the_first_cell_that_does_not_fit(cells, message):
    sheet = grid([["h"]] + [[v] for v in cells])
    with pytest.raises(TableError, match="^" + message.replace("(", r"\(").replace(")", r"\)")):
        table(sheet, strict=True)
    assert issubclass(TableError, ValueError)


@pytest.mark.parametrize(
    "dtypes, cells, values",
    [
        ("utf8", ["1", "2.5", "true"], ["1", "2.5", "true"]),
        ({"h": "int64"}, ["3", "4.0", "-9007199254740992"], [3, 4, -9007199254740992]),
        ({0: "float64"}, ["3", None], [3.0, None]),
        ({"h": "timestamp[ms]"}, ["2024-01-05 00:00:00"], [D(2024, 1, 5)]),
        ({"h": "bool"}, [None], [None]),
    ],
)
def test_fixed_types(dtypes, cells, values):
    t = table(grid([["h", "k"]] + [[v, "0"] for v in cells]), use_columns=["h"], dtypes=dtypes)
    assert columns(t)["h"] == values


@pytest.mark.parametrize(
    "dtypes, cells, message",
    [
        ({"h": "int64"}, ["1", "2.5"], r"column 'h': cell A3 holds a number \('2.5'\), which does not fit the "
                                       r"column's type int64"),
        ({"h": "int64"}, ["1e19"], r"cell A2 holds a number"),  # past int64
        ({"h": "float64"}, [("s", "x")], r"cell A2 holds a text \('x'\)"),
        ("bool", ["1"], r"cell A2 holds an integer"),
    ],
)
def test_fixed_types_refuse_cells_that_do_not_fit(dtypes, cells, message):
    with pytest.raises(TableError, match=message):
        table(grid([["h"]] + [[v] for v in cells]), dtypes=dtypes)


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        ({"dtypes": "decimal"}, ValueError, r"argument 'dtypes': unknown type 'decimal'"),
        ({"dtypes": {"zz": "utf8"}}, TableError, r"dtypes: the table has no column named 'zz' \(its columns: 'a', 'b'\)"),
        ({"dtypes": 3}, TypeError, r"argument 'dtypes'"),
        ({"use_columns": ["a", "zz"]}, TableError, r"use_columns: the table has no column named 'zz'"),
        ({"use_columns": [5]}, TableError, r"use_columns: column 5 is past the table's 2 columns"),
        ({"use_columns": ["a", 0]}, TableError, r"use_columns: column 0 is named twice"),
        ({"rows": (1,)}, TypeError, r"argument 'rows': expected a pair"),
        ({"rows": (0, 2)}, ValueError, r"^argument 'rows': rows count from 1, not 0$"),
        ({"rows": (None, 0)}, ValueError, r"^argument 'rows': rows count from 1, not 0$"),
        ({"columns": (0, "B")}, ValueError, r"^argument 'columns': columns count from 1, not 0$"),
        ({"columns": ("A", "1x")}, ValueError, r"argument 'columns': '1x' is not a column's letters"),
        ({"rows": (1, 2), "section": ("a", "b")}, TableError, "exclude each other"),
        ({"header_row": 9}, TableError, r"header_row 9 is past the region's 2 rows"),
        ({"skip_rows": -1}, OverflowError, "out of range"),
        ({"strict": 1}, TypeError, r"argument 'strict'"),
        ({"rows": (1, 1048576), "columns": (1, 16384)}, TableError, r"1048575 rows and 16384 columns: more than 2\^31"),
    ],
)
def test_option_errors(kwargs, error, message):
    with pytest.raises(error, match=message):
        table(grid([[("s", "a"), ("s", "b")], ["1", "2"]]), **kwargs)


# ---- Headers, regions, sections, merged ranges, formulas ---------------------------

REPORT = [
    [("s", "Sales report"), None, None],
    [None, None, None],
    [("s", "Region"), ("s", "Amount"), ("s", "Amount")],
    [("s", "North"), "10", "1.5"],
    [("s", "South"), "20", None],
    [("s", "East"), None, "3"],
    [("s", "Total"), "30", "4.5"],
]


@pytest.mark.parametrize(
    "kwargs, names, first_column",
    [
        ({"header_row": 2}, ["Region", "Amount", "Amount_1"], ["North", "South", "East", "Total"]),
        ({"header_row": 2, "skip_rows": 1, "n_rows": 2}, ["Region", "Amount", "Amount_1"], ["South", "East"]),
        ({"rows": (3, 6)}, ["Region", "Amount", "Amount_1"], ["North", "South", "East"]),
        ({"rows": (4, None), "header_row": None}, ["A", "B", "C"], ["North", "South", "East", "Total"]),
        ({"section": ("Region", "Total")}, ["Region", "Amount", "Amount_1"], ["North", "South", "East"]),
        ({"section": ("Region", "no such text")}, ["Region", "Amount", "Amount_1"], ["North", "South", "East", "Total"]),
        ({"section": ("Region", "Total"), "columns": ("B", 2)}, ["Amount"], [10, 20, None]),
        ({"section": ("Region", "Total"), "use_columns": ["Amount_1", 0]}, ["Amount_1", "Region"], [1.5, None, 3.0]),
    ],
)
def test_headers_regions_and_sections(kwargs, names, first_column):
    t = table(grid(REPORT), **kwargs)
    assert t.column_names == names
    assert columns(t)[names[0]] == first_column


def test_a_header_without_text_is_named_by_its_column_and_names_stay_unique():
    t = table(grid([[("s", "B"), None, ("s", "B"), ("s", "B_1")], ["1", "2", "3", "4"]]))
    assert t.column_names == ["B", "B_2", "B_3", "B_1"]  # the empty header of column B is "B" too


def test_a_section_without_its_opening_cell_is_an_empty_table():
    t = table(grid(REPORT), section=("Nothing", "Total"))
    assert (t.num_rows, t.num_columns, len(t), repr(t)) == (0, 0, 0, "Table (0 columns, 0 rows)")
    assert pa.table(t).num_rows == 0


def test_a_region_past_the_cells_gives_nulls():
    t = table(grid([["1"]]), rows=(1, 3), columns=(1, 2), header_row=None)
    assert columns(t) == {"A": [1, None, None], "B": [None, None, None]}


def test_merged_ranges_fill_with_their_top_left_value():
    sheet = grid(
        [[("s", "Group"), None, ("s", "n")], [("s", "a"), ("s", "hidden"), "1"], [None, None, "2"]],
        merge_cells=[(1, 1, 1, 2), (3, 2, 2, 1)],  # corners in any order
    )
    assert table(sheet).column_names == ["Group", "B", "n"]
    filled = table(sheet, fill_merged=True)
    assert filled.column_names == ["Group", "Group_1", "n"]
    assert columns(filled) == {"Group": ["a", "a"], "Group_1": ["a", "a"], "n": [1, 2]}


def test_formulas_give_their_texts_on_request():
    sheet = grid([["h"], ["2"], ["3"]], formulas={(3, 1): "=A2+1"})
    assert columns(table(sheet)) == {"h": [2, 3]}
    assert columns(table(sheet, formulas=True)) == {"h": ["2", "=A2+1"]}


# ---- The PyCapsule protocol ---------------------------------------------------------

def test_capsules_and_their_release():
    t = table(grid(REPORT), header_row=2)
    schema = t.__arrow_c_schema__()
    assert type(schema).__name__ == "PyCapsule" and "arrow_schema" in repr(schema)
    assert "arrow_array_stream" in repr(t.__arrow_c_stream__())
    assert pa.schema(t).names == ["Region", "Amount", "Amount_1"]
    del schema  # never consumed: the capsule releases it
    # A stream outlives the table it came from; so do the columns a consumer keeps.
    stream = t.__arrow_c_stream__(None)
    expected = pa.table(t)
    del t
    gc.collect()
    reader = pa.RecordBatchReader._import_from_c_capsule(stream)
    kept = reader.read_all()
    del reader, stream
    gc.collect()
    assert kept.equals(expected)
    # A requested schema is a schema's capsule (or None), which the consumer checks.
    t = table(grid(REPORT), header_row=2)
    stream = t.__arrow_c_stream__(t.__arrow_c_schema__())
    assert pa.RecordBatchReader._import_from_c_capsule(stream).read_all().equals(expected)
    for wrong, named in [(5, "int"), ("utf8", "str"), (t.__arrow_c_stream__(), "another capsule")]:
        with pytest.raises(TypeError, match=f"^argument 'requested_schema': expected an 'arrow_schema' capsule or None, not {named}$"):
            t.__arrow_c_stream__(wrong)


def test_every_consumer_sees_the_cells_values():
    polars = pytest.importorskip("polars")
    pandas = pytest.importorskip("pandas")
    sheet = grid(REPORT)
    t = table(sheet, section=("Region", "Total"))
    expected = {"Region": ["North", "South", "East"], "Amount": [10, 20, None], "Amount_1": [1.5, None, 3.0]}
    assert polars.DataFrame(t).to_dict(as_series=False) == expected
    assert t.to_polars().to_dict(as_series=False) == expected
    assert pa.table(t).to_pydict() == expected
    frame = t.to_pandas()
    assert list(frame.columns) == list(expected)
    assert frame["Region"].tolist() == expected["Region"]
    assert frame["Amount_1"].isna().tolist() == [False, True, False]
    # The cells, read one by one, agree with the columns.
    values = {(c.row, c.column): c.value for c in sheet.cells}
    assert [values.get((r, 3)) for r in (4, 5, 6)] == ["1.5", None, "3"]


def test_the_conveniences_say_which_library_is_missing(monkeypatch):
    import sys

    monkeypatch.setitem(sys.modules, "polars", None)
    with pytest.raises(ImportError, match=r"Table.to_polars\(\) needs polars, which is not installed"):
        table(grid([["1"]])).to_polars()


def test_tables_cannot_be_made_directly():
    with pytest.raises(TypeError, match="No constructor defined for Table"):
        Table()
    with pytest.raises(TypeError, match="argument 'sheet'"):
        table("not a sheet")


# ---- Straight from a file ----------------------------------------------------------

FILE = workbook(
    [
        ("Notes", worksheet('<row r="1"><c r="A1" t="s"><v>0</v></c></row>')),
        ("Data", worksheet(
            '<row r="1"><c r="A1" t="s"><v>1</v></c><c r="B1" t="s"><v>2</v></c></row>'
            '<row r="2"><c r="A2" t="s"><v>3</v></c><c r="B2"><v>10</v></c></row>'
            '<row r="3"><c r="A3" t="s"><v>4</v></c><c r="B3"><f>B2*2</f><v>20</v></c></row>',
            '<mergeCells><mergeCell ref="A2:A3"/></mergeCells>')),
    ],
    strings=shared_strings(*(f"<t>{s}</t>" for s in ["note", "Name", "Value", "ann", "bob"])),
)


@pytest.mark.parametrize("sheet", [1, "Data"])
def test_read_table_takes_a_sheet_by_position_or_name(sheet, tmp_path):
    path = tmp_path / "book.xlsx"
    path.write_bytes(FILE)
    for source in (FILE, path, str(path)):
        assert columns(px.read_table(source, sheet)) == {"Name": ["ann", "bob"], "Value": [10, 20]}
    assert columns(px.read_table(FILE)) == {"note": []}
    # The same table as of the snapshot px.read makes, with the options applied alike.
    options = dict(formulas=True, fill_merged=True, use_columns=[1, "Name"])
    direct = px.read_table(FILE, sheet, **options)
    assert pa.table(direct).equals(pa.table(table(px.read(FILE).get_sheet_index(1), **options)))
    assert columns(direct) == {"Value": ["10", "=B2*2"], "Name": ["ann", "ann"]}


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        ({"sheet": 2}, px.XlsxError, r"no worksheet at position 2 \(it has 2, counted from 0\)"),
        ({"sheet": "Nope"}, px.XlsxError, "no worksheet named 'Nope'"),
        ({"sheet": 1.0}, TypeError, "argument 'sheet'"),
        ({"sheet": 1, "dtypes": {"Name": "int64"}}, TableError, "cell A2 holds a text"),
        ({"max_ratio": 0}, ValueError, "argument 'max_ratio': must be a positive number"),
    ],
)
def test_read_table_errors(kwargs, error, message):
    with pytest.raises(error, match=message):
        px.read_table(FILE, **kwargs)


def test_read_table_of_a_missing_file(tmp_path):
    with pytest.raises(FileNotFoundError):
        px.read_table(tmp_path / "missing.xlsx")
