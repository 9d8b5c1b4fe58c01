// What a workbook file is rendered from: plain data holding no handle and taking no
// lock. A book is copied into it a piece of cells at a time as it streams into the
// file (book_reader.h); an export document is parsed into it whole
// (document_reader.h). Both give the same data for the same book, so both give the
// same file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "pelorix/value.h"

namespace pelorix::xlsx {

// A text in WorkbookData::texts, stored there as its length (4 bytes) and its bytes.
// One offset keeps a cell small.
struct TextRef {
  std::size_t at = 0;
};

// The kinds a file tells apart: Integer and Number are both numbers there. A
// non-finite number of an export document is Empty (it is null there); a book's is a
// Number, which the checks refuse. An Error is a text of data type "e" that names an
// error value (a file's #N/A, loaded).
enum class CellKind : uint8_t { Empty, Text, Number, Bool, DateTime, Error };

// Whether `text` is an error value a cell can hold ("#N/A", "#DIV/0!", ...).
bool is_error_value(std::string_view text);

inline constexpr uint32_t kNoStyle = UINT32_MAX;

struct CellData {
  uint32_t row = 0;
  uint32_t column = 0;  // wider than a column number: a document may hold anything
  CellKind kind = CellKind::Empty;
  bool has_formula = false;
  // As a file's load made it: written back as the file held it (an escaped character,
  // a time of day), where a value report code sets is held to the rules of a new file.
  bool as_loaded = false;
  uint32_t style = kNoStyle;  // index into WorkbookData::style_ids
  // 16 bytes so far; the value and the two texts make 48 per cell.
  union {
    double number;  // Number; Bool as 0 or 1
    DateTime date_time;
  };
  TextRef text;     // Text
  TextRef formula;  // when has_formula

  CellData() : number(0) {}
};
static_assert(sizeof(CellData) == 48);

struct MergeData {
  uint32_t start_row, end_row, start_col, end_col;
};

struct RowData {
  uint32_t row;
  double height;
  bool hidden;
};

struct ColumnData {
  uint32_t column;
  double width;
  bool hidden;
};

struct CommentData {
  uint32_t row, column;
  std::string author, text;
};

// Where a loaded sheet came from and what changed since beside its cells (the model's
// SheetOrigin): a template write with the same part copies what did not change.
struct SheetOriginData {
  uint64_t fingerprint = 0;  // 0: no load made the sheet
  bool restructured = false;     // rows or columns deleted, or records moved by a copy's deletion
  std::vector<uint32_t> resized_rows;     // rows whose size was set, ascending
  std::vector<uint32_t> resized_columns;  // columns whose size was set, ascending
  // Copied for a write into the part it came from (read_book's `changes_only`): the
  // sheet's cells are then only those not as loaded, the rest being the part's; the
  // range all of its cells cover, 1-based (first_row 0: none).
  bool changes_only = false;
  uint32_t first_row = 0, last_row = 0, first_column = 0, last_column = 0;
};

struct SheetData {
  std::string name;
  std::string state;
  std::vector<MergeData> merges;     // in the order they were added
  std::vector<CellData> cells;       // in sheet order (row, then column)
  std::vector<RowData> rows;         // ascending row, one entry per row
  std::vector<ColumnData> columns;   // ascending column, one entry per column
  std::vector<CommentData> comments; // in the order they were added
  double default_height = 0;
  double default_width = 0;
  SheetOriginData origin;
};

// Everything of a sheet but its cells.
SheetData without_cells(const SheetData& sheet);

struct WorkbookData {
  std::vector<SheetData> sheets;
  bool dates_from_1904 = false;        // the book's date system (BookRecord's)
  std::string texts;                   // cell texts and formulas
  std::vector<std::string> style_ids;  // each distinct style id once

  std::string_view text(TextRef r) const {
    uint32_t size;
    std::memcpy(&size, texts.data() + r.at, sizeof size);
    return {texts.data() + r.at + sizeof size, size};
  }
  TextRef add_text(std::string_view s);
  // The index of `id` in style_ids, adding it on first sight.
  uint32_t style_index(std::string_view id);

 private:
  absl::flat_hash_map<std::string, uint32_t> style_lookup_;
};

}  // namespace pelorix::xlsx
