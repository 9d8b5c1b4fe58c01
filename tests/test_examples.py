"""The end-to-end example keeps working: a service builds and exports, a reviewer searches."""

import json
import pathlib
import sys

EXAMPLES = pathlib.Path(__file__).resolve().parent.parent / "examples"
sys.path.insert(0, str(EXAMPLES))

from review_report import review  # noqa: E402
from sales_report import STYLES, build  # noqa: E402

import pelorix.xlsx  # noqa: E402


def test_report_round_trip(tmp_path):
    report = build("2026-03")
    document = report.to_dict()
    assert [s["name"] for s in document["sheets"]] == ["Summary", "Details", "Notes"]
    summary = document["sheets"][0]
    assert summary["merge_cells"] == [[1, 1, 1, 5]]
    details = document["sheets"][1]
    assert max(c["column"] for c in details["cells"]) == 5  # the helper column is gone

    path = tmp_path / "report.json"
    path.write_text(report.to_json(), encoding="utf-8")
    assert json.loads(path.read_text(encoding="utf-8")) == document
    lines = review(str(path))
    assert lines[0] == "Finder, sheets: 3"
    assert "region table: rows 3 to 8, 29 cells" in lines
    assert "other sheets: Notes (hidden)" in lines
    assert any(line.startswith("first sale (A2): 2026-03-01") and "a date-time" in line for line in lines)

    workbook = tmp_path / "report.xlsx"
    pelorix.xlsx.write(report, workbook, styles=STYLES)
    import openpyxl

    assert [ws.sheet_state for ws in openpyxl.load_workbook(workbook).worksheets] == ["visible", "visible", "hidden"]
