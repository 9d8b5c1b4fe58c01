"""The end-to-end example keeps working: a service builds and exports, a reviewer searches."""

import json
import pathlib
import sys

import pytest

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


def test_search_workbook_example(tmp_path):
    from search_workbook import main, search

    path = tmp_path / "sales_report.xlsx"
    pelorix.xlsx.write(build("2026-03"), path, styles=STYLES)
    lines = search(path)
    assert lines[0] == "Finder, sheets: 3"
    assert "region table: rows 3 to 8, 29 cells" in lines
    assert "total row 8: =SUM(B4:B7), =SUM(C4:C7), =SUM(D4:D7)" in lines
    assert any(line.startswith("first sale (A2): 2026-03-01") and "a date-time" in line for line in lines)
    assert any(line.startswith("  Notes (hidden): 2 cells") for line in lines)
    assert search(path, ["Details"])[0] == "Finder, sheets: 1"
    assert main([str(tmp_path / "missing.xlsx")]) == 1


@pytest.mark.parametrize("missing", [(), ("polars",), ("polars", "pandas")])
def test_the_region_table_goes_to_the_dataframe_library_at_hand(tmp_path, monkeypatch, missing):
    from search_workbook import search

    for library in missing:
        monkeypatch.setitem(sys.modules, library, None)
    path = tmp_path / "sales_report.xlsx"
    pelorix.xlsx.write(build("2026-03"), path, styles=STYLES)
    lines = search(path)
    if len(missing) == 2:
        assert "region table: neither polars nor pandas is installed, so no DataFrame was made" in lines
        return
    library = "pandas" if missing else "polars"
    pytest.importorskip(library)
    assert ("region table in " + library + ": 4 rows, columns Region (utf8), Sales (int64), Units (int64), "
            "Revenue (float64), Share (utf8)") in lines
    assert any("North" in line and "1964" in line for line in lines)
