"""End-to-end example: build a small workbook and export it as JSON."""

import pelorix

book = pelorix.Book()
sheet = book.add_sheet("Data")
print(book)
print(sheet)
