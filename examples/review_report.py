"""A reviewer's look at an exported report: the sheets as plain Python objects, searched.

The exported JSON is read back into simple objects of the reviewer's own classes,
handed to `create_finder`, and searched the way a reviewer would check a report.
"""

from __future__ import annotations

import json
from dataclasses import dataclass, field

from pelorix.readable import create_finder, find_cells_by_str


@dataclass
class ReviewCell:
    row: int
    column: int
    value: str | None
    formula: str | None
    data_type: str


@dataclass
class ReviewSheet:
    name: str
    sheet_state: str
    merge_cells: list[tuple[int, int, int, int]] | None
    cells: list[ReviewCell] = field(default_factory=list)


def as_text(value, data_type: str) -> str | None:
    """A JSON value as the text a spreadsheet shows (None for an empty cell)."""
    if data_type == "d" and isinstance(value, str):
        return value.replace("T", " ", 1)  # the export writes 2026-03-01T05:31:00
    if value is None or isinstance(value, str):
        return value
    if isinstance(value, bool):
        return "true" if value else "false"
    return repr(value)


def load_sheets(path: str) -> list[ReviewSheet]:
    with open(path, encoding="utf-8") as f:
        document = json.load(f)
    return [
        ReviewSheet(
            name=s["name"],
            sheet_state=s["sheet_state"],
            merge_cells=[tuple(m) for m in s.get("merge_cells", [])] or None,
            cells=[
                ReviewCell(c["row"], c["column"], as_text(c["value"], c["data_type"]), c.get("formula"), c["data_type"])
                for c in s["cells"]
            ],
        )
        for s in document["sheets"]
    ]


def review(path: str) -> list[str]:
    """Runs the reviewer's searches; returns what they found, line by line."""
    finder = create_finder(load_sheets(path))
    lines = [repr(finder)]

    summary = finder.find_sheet_by_regex(r"^Sum")
    lines.append(f"summary sheet: {summary!r}, merged header {summary.merge_cells}")

    section = summary.find_cells_between_regex("Region", "Total")
    lines.append(f"region table: rows {section[0].row} to {section[-1].row}, {len(section)} cells")

    regions = summary.find_values_by_col_rows(1, list(range(4, 8)))
    revenue = summary.find_values_by_col_rows(4, list(range(4, 8)))
    lines.extend(f"  {region:6} revenue {amount}" for region, amount in zip(regions, revenue))

    total = summary.find_cell_by_str("Total")
    lines.append(f"total row: {total.letter}; its formulas: "
                 + ", ".join(c.formula for c in summary.find_cells_range_rows(total.row, total.row) if c.formula))

    details = finder.find_sheet_by_name("Details")
    first = details.find_cell_by_letter("a2")
    lines.append(f"first sale (A2): {first.value} ({'a date-time' if first.is_value_datetime else first.data_type})")
    anvils = details.find_cells_by_str("Anvil")
    lines.append(f"Anvil sales in the details: {len(anvils)}")
    lines.append(f"of which in the first 50 rows: {len(find_cells_by_str('Anvil', details.get_cells_by_range(end_row=50)))}")
    hidden = finder.get_sheets_without_names(["Summary", "Details"])
    lines.append("other sheets: " + ", ".join(f"{s.name} ({s.sheet_state})" for s in hidden))
    return lines
