"""End to end: a report service builds and exports a workbook; a reviewer searches it."""

import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

from review_report import review  # noqa: E402
from sales_report import STYLES, build  # noqa: E402

import pelorix.xlsx  # noqa: E402

OUT = pathlib.Path(__file__).resolve().parent.parent / "out" / "sales_report.json"
WORKBOOK = OUT.with_suffix(".xlsx")


def main() -> None:
    report = build("2026-03")
    print(repr(report))
    OUT.parent.mkdir(exist_ok=True)
    OUT.write_text(report.to_json(), encoding="utf-8")
    print(f"exported {OUT.stat().st_size} bytes of JSON to {OUT}")
    for line in review(str(OUT)):
        print(line)
    pelorix.xlsx.write(report, WORKBOOK, styles=STYLES)
    print(f"wrote the workbook to {WORKBOOK}")


if __name__ == "__main__":
    main()
