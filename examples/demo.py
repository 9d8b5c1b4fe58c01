"""End to end: a report service builds and exports a workbook; a reviewer searches the
exported document, and the same searches run again on the .xlsx file written from it.
Given a template (`make demo` draws one), its table is filled too."""

import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

from fill_template import fill  # noqa: E402
from review_report import review  # noqa: E402
from sales_report import STYLES, build  # noqa: E402
from search_workbook import search  # noqa: E402

import pelorix.xlsx  # noqa: E402

OUT = pathlib.Path(__file__).resolve().parent.parent / "out" / "sales_report.json"
WORKBOOK = OUT.with_suffix(".xlsx")
FILLED = OUT.with_name("sales_filled.xlsx")


def main(template: pathlib.Path | None = None) -> None:
    report = build("2026-03")
    print(repr(report))
    OUT.parent.mkdir(exist_ok=True)
    OUT.write_text(report.to_json(), encoding="utf-8")
    print(f"exported {OUT.stat().st_size} bytes of JSON to {OUT}")
    for line in review(str(OUT)):
        print(line)
    pelorix.xlsx.write(report, WORKBOOK, styles=STYLES)
    print(f"wrote the workbook to {WORKBOOK}")
    for line in search(WORKBOOK):
        print(line)
    if template:
        fill(template, FILLED, "Sales 2026-03")
        print(f"filled the template {template} into {FILLED}")
        for line in search(FILLED):
            print(line)


if __name__ == "__main__":
    main(pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else None)
