"""The end-to-end example keeps working: a service builds and exports, a reviewer searches."""

import json
import pathlib
import sys
import zipfile

import openpyxl
import pytest
import xlsxwriter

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


def sales_template(path):
    """The demo's template as its C program draws it: markers, formatted rows, a total
    and a chart over the table."""
    wb = xlsxwriter.Workbook(str(path))
    ws = wb.add_worksheet("Sales")
    money = wb.add_format({"num_format": '#,##0.00 "EUR"', "bottom": 7})
    ws.write("A1", "{{title}}", wb.add_format({"bold": True, "font_size": 16}))
    ws.write_row("A2", ["Region", "Units", "Revenue"], wb.add_format({"bold": True}))
    ws.write("A3", "{{rows}}")
    for row in range(2, 14):
        ws.write_blank(row, 2, None, money)
    ws.write_formula("C15", "=SUM(C3:C14)", money)
    chart = wb.add_chart({"type": "column"})
    chart.add_series({"categories": "=Sales!$A$3:$A$14", "values": "=Sales!$C$3:$C$14"})
    ws.insert_chart("E1", chart)
    wb.close()


def test_filled_template_keeps_its_chart_and_formats(tmp_path):
    from fill_template import FIGURES, fill

    template, out = tmp_path / "template.xlsx", tmp_path / "filled.xlsx"
    sales_template(template)
    fill(template, out, "Sales 2026-03")
    ws = openpyxl.load_workbook(out)["Sales"]
    assert ws["A1"].value == "Sales 2026-03" and ws["A1"].font.b
    assert [(ws.cell(r, 1).value, ws.cell(r, 2).value, ws.cell(r, 3).value) for r in range(3, 15)] == FIGURES
    assert ws["C3"].number_format == '#,##0.00 "EUR"' and ws["C15"].value == "=SUM(C3:C14)"
    assert len(ws._charts) == 1
    # The template's chart and drawing parts are carried over as they were.
    with zipfile.ZipFile(template) as a, zipfile.ZipFile(out) as b:
        for name in ("xl/charts/chart1.xml", "xl/drawings/drawing1.xml"):
            assert a.read(name) == b.read(name)
