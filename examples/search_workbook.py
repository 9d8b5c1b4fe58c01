"""Searching a spreadsheet file: an .xlsx read natively into a Finder, then searched.

Usage: python examples/search_workbook.py [path.xlsx]   (default: out/sales_report.xlsx,
the workbook the demo writes). Only the sheets named on the command line after the path
are read when some are given.
"""

from __future__ import annotations

import pathlib
import sys

import pelorix.tables
import pelorix.xlsx
from pelorix.readable import find_cells_by_str

DEFAULT = pathlib.Path(__file__).resolve().parent.parent / "out" / "sales_report.xlsx"


def search(path: str | pathlib.Path, sheets: list[str] | None = None) -> list[str]:
    """Reads the workbook and runs a reviewer's searches; returns the findings line by line."""
    finder = pelorix.xlsx.read(path, sheets=sheets)  # worksheets in workbook order
    lines = [repr(finder)]
    for sheet in finder.sheets:
        lines.append(f"  {sheet.name} ({sheet.sheet_state}): {len(sheet.cells)} cells, "
                     f"{sheet.max_row} rows x {sheet.max_column} columns, merged {sheet.merge_cells}")

    summary = finder.find_sheet_by_regex(r"^Sum")
    if summary is not None:
        table = summary.find_cells_between_regex("Region", "Total")
        if table:
            lines.append(f"region table: rows {table[0].row} to {table[-1].row}, {len(table)} cells")
            lines.extend(region_frame(summary))
        total = summary.find_cell_by_str("Total")
        if total is not None:
            formulas = [c.formula for c in summary.find_cells_range_rows(total.row, total.row) if c.is_formula]
            lines.append(f"total row {total.row}: " + ", ".join(formulas))

    details = finder.find_sheet_by_name("Details")
    if details is not None:
        first = details.find_cell_by_letter("A2")
        if first is not None:
            kind = "a date-time" if first.is_value_datetime else f"data type {first.data_type}"
            lines.append(f"first sale (A2): {first.value} ({kind})")
        anvils = details.find_cells_by_str("Anvil")
        early = find_cells_by_str("Anvil", details.get_cells_by_range(end_row=50))
        lines.append(f"Anvil sales: {len(anvils)}, of which {len(early)} in the first 50 rows")
    return lines


def region_frame(summary) -> list[str]:
    """The rows between the "Region" header and the "Total" line as a DataFrame: polars,
    or pandas when polars is absent; neither is needed by pelorix, so without both the
    step is skipped."""
    table = pelorix.tables.table(summary, section=("Region", "Total"))
    for library, convert in (("polars", table.to_polars), ("pandas", table.to_pandas)):
        try:
            frame = convert()
        except ImportError:
            continue
        return [f"region table in {library}: {table.num_rows} rows, columns "
                + ", ".join(f"{name} ({dtype})" for name, dtype in zip(table.column_names, table.dtypes)),
                *(f"  {line}" for line in str(frame).splitlines())]
    return ["region table: neither polars nor pandas is installed, so no DataFrame was made"]


def main(argv: list[str]) -> int:
    path = pathlib.Path(argv[0]) if argv else DEFAULT
    if not path.exists():
        print(f"{path} not found: write it first (make demo), or name an .xlsx file", file=sys.stderr)
        return 1
    try:
        lines = search(path, argv[1:] or None)
    except pelorix.xlsx.XlsxError as e:  # not a workbook, a damaged one, a sheet name it lacks
        print(f"cannot read {path}: {e}", file=sys.stderr)
        return 1
    print("\n".join(lines))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
