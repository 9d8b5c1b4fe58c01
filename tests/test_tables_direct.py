"""pelorix.xlsx.read_table reads a sheet's cells straight into columns, in pieces read
at once when the sheet is large: it must give the table that pelorix.tables.table makes
of the same sheet's snapshot, whatever the options, and raise the same errors."""

import pytest

import pelorix.xlsx as px
from pelorix.tables import TableError, table
from xlsx_files import shared_strings, styles, workbook, worksheet

pa = pytest.importorskip("pyarrow")

ROWS = 30_000  # some 8 MB of XML: a few pieces


def row(r, numbered=True, shared_index=0):
    """A shared string, a number, a date, a shared formula, an inline text, and a column
    of integers with a text every 997th row; every 5th row leaves its number out."""
    ref = f' r="{r}"' if numbered else ""
    formula = f'<f t="shared" ref="D1:D{ROWS}" si="0">B1*2</f>' if r == 1 else f'<f t="shared" si="{shared_index}"/>'
    number = "" if r % 5 == 0 else f'<c r="B{r}"><v>{r * 1.5}</v></c>'
    mixed = f'<c r="F{r}" t="str"><v>n/a</v></c>' if r % 997 == 0 else f'<c r="F{r}"><v>{r}</v></c>'
    return (f'<row{ref}><c r="A{r}" t="s"><v>{r % 3}</v></c>{number}<c r="C{r}" s="1"><v>{40000 + r % 400}.25</v></c>'
            f'<c r="D{r}">{formula}<v>{r * 3}</v></c><c r="E{r}" t="inlineStr"><is><t>row {r}, a longer text</t></is></c>'
            f"{mixed}</row>")


MERGES = f'<mergeCells><mergeCell ref="A9000:B21000"/><mergeCell ref="E{ROWS - 1}:F{ROWS}"/></mergeCells>'


def sheet_file(rows):
    return workbook([("Data", worksheet("".join(rows), MERGES))],
                    strings=shared_strings("<t>Region</t>", "<t>North</t>", "<t>South</t>"), style_sheet=styles(0, 14))


FILES = {
    "in pieces": sheet_file(row(r) for r in range(1, ROWS + 1)),
    # Rows numbered by counting cannot be placed by a piece alone: read whole.
    "counted rows": sheet_file(row(r, numbered=r < ROWS // 2) for r in range(1, ROWS + 1)),
    # Row tags inside comments: a split there cuts a token, and the part is read whole.
    "rows in comments": sheet_file(row(r) + "<!--" + ' <row r="1">' * 20 + "-->" for r in range(1, ROWS + 1)),
    # Out of sheet order, one row written twice (the later wins).
    "unordered": sheet_file([row(1)] + [row(r) for r in range(1000, ROWS + 1)] + [row(r) for r in range(2, 1001)]),
}

OPTIONS = [
    {},
    {"header_row": None},
    {"header_row": 2, "skip_rows": 5, "n_rows": 20_000, "use_columns": ["Region", "3", 2]},
    {"header_row": None, "rows": (8000, 22000), "columns": (2, 6)},
    {"header_row": None, "fill_merged": True},
    {"header_row": None, "formulas": True},
    {"header_row": None, "dtypes": {"B": "utf8", "D": "int64", "F": "utf8"}},
    {"header_row": None, "dtypes": "utf8"},
]


@pytest.fixture(scope="module", params=list(FILES))
def sheet_file_and_snapshot(request):
    data = FILES[request.param]
    return data, px.read(data).sheets[0]


@pytest.mark.parametrize("options", OPTIONS, ids=repr)
def test_the_direct_path_gives_the_snapshots_table(sheet_file_and_snapshot, options):
    data, snapshot = sheet_file_and_snapshot
    direct = pa.table(px.read_table(data, **options))
    assert direct.num_rows > 0
    assert direct.equals(pa.table(table(snapshot, **options)))


def message(fn):
    with pytest.raises((TableError, px.XlsxError)) as caught:
        fn()
    return caught.type, str(caught.value)


@pytest.mark.parametrize(
    "rows, options, expected",
    [
        # A text among integers, far into the sheet, under strict types.
        ([row(r) for r in range(1, ROWS + 1)], {"header_row": None, "strict": True}, "column 'F': cell F997"),
        ([row(r) for r in range(1, ROWS + 1)], {"header_row": None, "dtypes": {"A": "int64"}}, "cell A1 holds a text"),
        # A shared formula that no cell defines, first used in a later piece.
        ([row(r, shared_index=0 if r < 25_000 else 7) for r in range(1, ROWS + 1)], {},
         "cell D25000 uses shared formula 7, which no earlier cell defines"),
        # The first error in file order wins over one in a later piece.
        ([row(r) if r != 3 else row(r).replace('r="A3"', 'r="A0"') for r in range(1, ROWS + 1)], {},
         "cell reference 'A0' is not a cell of the grid"),
    ],
    ids=["strict", "fixed type", "undefined shared formula", "first error"],
)
def test_the_direct_path_raises_the_snapshots_errors(rows, options, expected):
    data = sheet_file(rows)
    direct = message(lambda: px.read_table(data, **options))
    assert expected in direct[1]
    assert direct == message(lambda: table(px.read(data).sheets[0], **options))
