#include "pelorix/xlsx/book_reader.h"

#include <algorithm>
#include <cmath>

#include "pelorix/key_order.h"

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
      out.kind = CellKind::Number;  // a non-finite one refused by the checks, not dropped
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

void copy_cell(const CellRecord& cell, CellData& out, WorkbookData& book) {
  const Coordinate c = cell.coordinate();
  out.row = c.row;
  out.column = c.column;
  copy_value(cell.value(), out, book);
  if (out.kind == CellKind::Text && cell.data_type_kind() == DataType::Custom && cell.data_type() == "e" &&
      is_error_value(book.text(out.text))) {
    out.kind = CellKind::Error;
  }
  out.as_loaded = cell.as_loaded();
  if (const auto& formula = cell.formula()) {
    out.has_formula = true;
    out.formula = book.add_text(*formula);
  }
  if (const auto& style = cell.style()) out.style = book.style_index(*style);
}

void copy_cells(const CellMap& map, SheetData& sheet, WorkbookData& book) {
  sheet.cells.reserve(map.size());
  bool moved = false;
  KeyOrder().for_each(map, [&](uint64_t key, CellHandle::Ref handle) {
    CellData& c = sheet.cells.emplace_back();
    copy_cell(*handle.read(), c, book);
    moved |= key != Coordinate{c.row, static_cast<uint16_t>(c.column)}.key();
    return true;
  });
  // A record a copy's deletion moved left its place in this sheet's file empty.
  if (moved) sheet.origin.restructured = true;
  // The keys equal the coordinates the records carry, unless a copied sheet's
  // deletion moved a shared record: then the cells are put in order by the
  // coordinates they carry, those carrying one coordinate in the order of their keys.
  auto by_place = [](const CellData& a, const CellData& b) {
    return a.row != b.row ? a.row < b.row : a.column < b.column;
  };
  if (!std::is_sorted(sheet.cells.begin(), sheet.cells.end(), by_place)) {
    std::stable_sort(sheet.cells.begin(), sheet.cells.end(), by_place);
  }
}

// Everything of a sheet but its cells.
SheetData copy_sheet_meta(const SheetRecord& record) {
  SheetData sheet;
  sheet.name = record.name;
  sheet.state = record.sheet_state;
  for (const MergedRange& m : record.merge_cells) sheet.merges.push_back({m.start_row, m.end_row, m.start_col, m.end_col});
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
  const SheetOrigin& origin = record.origin;
  sheet.origin.fingerprint = origin.fingerprint;
  sheet.origin.restructured = origin.restructured;
  sheet.origin.resized_columns.assign(origin.resized_columns.begin(), origin.resized_columns.end());
  std::sort(sheet.origin.resized_columns.begin(), sheet.origin.resized_columns.end());
  sheet.origin.resized_rows.assign(origin.resized_rows.begin(), origin.resized_rows.end());
  std::sort(sheet.origin.resized_rows.begin(), sheet.origin.resized_rows.end());
  return sheet;
}

SheetData copy_sheet(const SheetRecord& record, WorkbookData& book) {
  SheetData sheet = copy_sheet_meta(record);
  copy_cells(record.cells, sheet, book);
  return sheet;
}

// The cells not as loaded, and the range all cover; false (nothing kept) where a
// record a copy's deletion moved makes the keys no guide to the file's places.
bool copy_changed_cells(const CellMap& map, SheetData& sheet, WorkbookData& book) {
  SheetOriginData& o = sheet.origin;
  const std::size_t texts = book.texts.size();
  const bool kept = KeyOrder().for_each(map, [&](uint64_t key, CellHandle::Ref handle) {
    const auto cell = handle.read();
    const Coordinate at = cell->coordinate();
    if (at.key() != key) return false;
    if (o.first_row == 0) {
      o.first_row = o.last_row = at.row;
      o.first_column = o.last_column = at.column;
    }
    o.last_row = at.row;  // keys come in sheet order
    o.first_column = std::min<uint32_t>(o.first_column, at.column);
    o.last_column = std::max<uint32_t>(o.last_column, at.column);
    if (!cell->as_loaded()) copy_cell(*cell, sheet.cells.emplace_back(), book);
    return true;
  });
  if (kept) return true;
  sheet.cells.clear();
  book.texts.resize(texts);
  o.first_row = o.last_row = o.first_column = o.last_column = 0;
  return false;
}

// Whether every record carries the coordinate it is filed under (no shared record
// was moved by a copied sheet's deletion), so that key order is sheet order.
bool keys_are_coordinates(const CellMap& cells) {
  for (const auto& [at, handle] : cells) {
    if (handle.read()->coordinate() != at) return false;
  }
  return true;
}

void write_cells(const CellMap& cells, WorkbookFile& file, WorkbookData& piece) {
  constexpr std::size_t kPiece = 4096;
  piece.sheets.resize(1);
  std::vector<CellData>& batch = piece.sheets[0].cells;
  auto flush = [&] {
    file.add_cells(piece, batch);
    batch.clear();
    piece.texts.clear();
  };
  if (!keys_are_coordinates(cells)) {
    copy_cells(cells, piece.sheets[0], piece);
    flush();
    return;
  }
  batch.reserve(kPiece);
  KeyOrder().for_each(cells, [&](uint64_t, CellHandle::Ref handle) {
    copy_cell(*handle.read(), batch.emplace_back(), piece);
    if (batch.size() == kPiece) flush();
    return true;
  });
  flush();
}

}  // namespace

void check_sheet_record(const SheetRecord& record) { check_sheet(copy_sheet_meta(record)); }

std::vector<std::string> sheet_names(const BookRecord& book) {
  std::vector<std::string> names;
  for (const SheetHandle& handle : book.sheets) names.push_back(handle.read()->name);
  return names;
}

void write_book(const BookRecord& book, WorkbookFile& file) {
  WorkbookData piece;  // one piece of cells at a time; style ids kept for the whole file
  for (const SheetHandle& handle : book.sheets) {
    const auto sheet = handle.read();
    file.begin_sheet(copy_sheet_meta(*sheet));
    write_cells(sheet->cells, file, piece);
    file.end_sheet();
  }
}

WorkbookData read_book(const BookRecord& book) { return read_book(book, {}); }

WorkbookData read_book(const BookRecord& book, std::span<const uint64_t> changes_only_for) {
  WorkbookData data;
  data.dates_from_1904 = book.dates_from_1904;
  data.sheets.reserve(book.sheets.size());
  for (std::size_t i = 0; i < book.sheets.size(); ++i) {
    const auto record = book.sheets[i].read();
    const SheetOrigin& origin = record->origin;
    if (i < changes_only_for.size() && origin.loaded() && origin.fingerprint == changes_only_for[i] &&
        !origin.restructured) {
      SheetData sheet = copy_sheet_meta(*record);
      sheet.origin.changes_only = copy_changed_cells(record->cells, sheet, data);
      if (sheet.origin.changes_only) {
        data.sheets.push_back(std::move(sheet));
        continue;
      }
    }
    data.sheets.push_back(copy_sheet(*record, data));
  }
  return data;
}

}  // namespace pelorix::xlsx
