"""Filling a template: a workbook designed in a spreadsheet program (formats, a total,
a chart over the table) is loaded, its marker cells found with the sheet searches, the
table filled, and the file written with every part the book does not model kept."""

import pathlib

import pelorix.xlsx

FIGURES = [
    ("North", 1_210, 48_400.0), ("North-East", 860, 31_820.5), ("East", 1_540, 63_140.0),
    ("South-East", 720, 25_200.0), ("South", 1_890, 79_380.25), ("South-West", 640, 22_400.0),
    ("West", 1_120, 44_800.0), ("North-West", 930, 35_340.0), ("Centre", 2_050, 90_200.0),
    ("Islands", 310, 12_710.0), ("Coast", 1_430, 55_770.0), ("Mountains", 480, 17_280.0),
]


def fill(template: pathlib.Path, out: pathlib.Path, title: str, figures=FIGURES) -> None:
    book = pelorix.xlsx.load(template)
    sheet = book.get_sheet_name("Sales")
    sheet.find_cell_by_str("{{title}}").value = title
    first = sheet.find_cell_by_str("{{rows}}")
    for offset, (region, units, revenue) in enumerate(figures):
        row = first.row + offset
        sheet.cell(row, first.column, region)
        sheet.cell(row, first.column + 1).set_value_integer(units)
        sheet.cell(row, first.column + 2).set_value_number(revenue)
    pelorix.xlsx.write(book, out, template=template)
