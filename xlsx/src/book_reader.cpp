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

// Where a cell goes in sheet order: the coordinate its record carries, then the
// key it is filed under (two records may carry one coordinate when a copied sheet's
// deletion moved a shared record).
struct Place {
  uint64_t carried;
  uint64_t filed_at;
  const CellHandle* handle;
};

void copy_cells(const CellMap& map, SheetData& sheet, WorkbookData& book) {
  // Coordinates are read first (one short lock each) and sorted as small keys; the
  // cells are then copied once, in order, straight into the sheet.
  std::vector<Place> places;
  places.reserve(map.size());
  for (const auto& [at, handle] : map) places.push_back({handle.read()->coordinate().key(), at.key(), &handle});
  std::sort(places.begin(), places.end(), [](const Place& a, const Place& b) {
    return a.carried != b.carried ? a.carried < b.carried : a.filed_at < b.filed_at;
  });
  sheet.cells.resize(places.size());
  for (std::size_t i = 0; i < places.size(); ++i) {
    const auto cell = places[i].handle->read();
    CellData& out = sheet.cells[i];
    const Coordinate c = cell->coordinate();
    out.row = c.row;
    out.column = c.column;
    copy_value(cell->value(), out, book);
    if (const auto& formula = cell->formula()) {
      out.has_formula = true;
      out.formula = book.add_text(*formula);
    }
    if (const auto& style = cell->style()) out.style = book.style_index(*style);
  }
  // A shared record moved by another sheet between the two reads would be out of
  // place (the file needs rows in order); callers holding the interpreter lock
  // exclude that, others get the cells sorted again.
  auto by_place = [](const CellData& a, const CellData& b) {
    return a.row != b.row ? a.row < b.row : a.column < b.column;
  };
  if (!std::is_sorted(sheet.cells.begin(), sheet.cells.end(), by_place)) {
    std::stable_sort(sheet.cells.begin(), sheet.cells.end(), by_place);
  }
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
