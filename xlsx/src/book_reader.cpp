#include "pelorix/xlsx/book_reader.h"

#include <algorithm>
#include <cmath>

namespace pelorix::xlsx {
namespace {

// The one mapping from a cell value to what a file holds.
void copy_value(const CellValue& v, CellData& out, WorkbookData& book) {
  switch (v.kind()) {
    case ValueKind::Empty: out.kind = CellKind::Empty; break;
    case ValueKind::Text:
      out.kind = CellKind::Text;
      out.text = book.add_text(v.as_text());
      break;
    case ValueKind::Number:
      out.kind = std::isfinite(v.as_number()) ? CellKind::Number : CellKind::Empty;
      out.number = v.as_number();
      break;
    case ValueKind::Integer:
      out.kind = CellKind::Number;
      out.number = v.as_integer();
      break;
    case ValueKind::Bool:
      out.kind = CellKind::Bool;
      out.number = v.as_bool() ? 1 : 0;
      break;
    case ValueKind::DateTime:
      out.kind = CellKind::DateTime;
      out.date_time = v.as_date_time();
      break;
  }
}

struct Filed {
  CellData cell;
  uint64_t filed_at;  // the key in the cell map: orders two records carrying one coordinate
};

void copy_cells(const CellMap& map, SheetData& sheet, WorkbookData& book) {
  std::vector<Filed> filed;
  filed.reserve(map.size());
  for (const auto& [at, handle] : map) {
    const auto cell = handle.read();
    Filed& f = filed.emplace_back();
    f.filed_at = at.key();
    const Coordinate c = cell->coordinate();
    f.cell.row = c.row;
    f.cell.column = c.column;
    copy_value(cell->value(), f.cell, book);
    if (const auto& formula = cell->formula()) {
      f.cell.has_formula = true;
      f.cell.formula = book.add_text(*formula);
    }
    if (const auto& style = cell->style()) f.cell.style = book.style_index(*style);
  }
  std::sort(filed.begin(), filed.end(), [](const Filed& a, const Filed& b) {
    if (a.cell.row != b.cell.row) return a.cell.row < b.cell.row;
    if (a.cell.column != b.cell.column) return a.cell.column < b.cell.column;
    return a.filed_at < b.filed_at;
  });
  sheet.cells.reserve(filed.size());
  for (Filed& f : filed) sheet.cells.push_back(f.cell);
}

SheetData copy_sheet(const SheetRecord& record, WorkbookData& book) {
  SheetData sheet;
  sheet.name = record.name;
  sheet.state = record.sheet_state;
  for (const MergedRange& m : record.merge_cells) sheet.merges.push_back({m.start_row, m.end_row, m.start_col, m.end_col});
  copy_cells(record.cells, sheet, book);
  for (const auto& [row, e] : record.rows) sheet.rows.push_back({e.row_num, e.height, e.hidden});
  std::sort(sheet.rows.begin(), sheet.rows.end(), [](const RowData& a, const RowData& b) { return a.row < b.row; });
  for (const auto& [column, e] : record.columns) sheet.columns.push_back({e.col_num, e.width, e.hidden});
  std::sort(sheet.columns.begin(), sheet.columns.end(),
            [](const ColumnData& a, const ColumnData& b) { return a.column < b.column; });
  for (const CommentHandle& handle : record.comments) {
    const auto comment = handle.read();
    sheet.comments.push_back({comment->coordinate.row, comment->coordinate.column, comment->author, comment->text});
  }
  sheet.default_height = record.default_height;
  sheet.default_width = record.default_width;
  return sheet;
}

}  // namespace

WorkbookData read_book(const BookRecord& book) {
  WorkbookData data;
  data.sheets.reserve(book.sheets.size());
  for (const SheetHandle& handle : book.sheets) data.sheets.push_back(copy_sheet(*handle.read(), data));
  return data;
}

}  // namespace pelorix::xlsx
