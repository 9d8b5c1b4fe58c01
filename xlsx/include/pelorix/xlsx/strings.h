// Strings of a workbook: the text of a string item (shared or inline), the _xHHHH_
// escapes, and the shared-string table.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "pelorix/value.h"
#include "pelorix/xlsx/archive.h"

namespace pelorix::xlsx {

// Decodes the escapes by which workbooks carry characters XML cannot: "_x000D_" is a
// carriage return, "_x005F_" an underscore (so "_x005F_x000D_" stays "_x000D_" as
// text). UTF-16 surrogate pairs are joined; a lone surrogate becomes U+FFFD.
std::string decode_escapes(std::string_view text);

// The text a writer puts in a string item so that decode_escapes gives `text` back:
// characters XML cannot carry (control characters but tab and line feed, U+FFFE,
// U+FFFF) as their escapes, and the underscore that begins what would read as an
// escape as "_x005F_". `text` itself when it needs none, else a view of `scratch`.
std::string_view encode_escapes(std::string_view text, std::string& scratch);

// The text of one string item (<si> or <is>): the <t> of the item or of each run
// <r>, joined, without the phonetic runs <rPh>. Fed the element events inside it.
class StringItemText {
 public:
  // Both return whether character data is wanted from now on.
  bool start(std::string_view name);
  bool end(std::string_view name);
  void text(std::string_view piece) { text_.append(piece); }
  // The decoded text; the collector is ready for the next item.
  std::string take();

 private:
  std::string text_;
  int phonetic_depth_ = 0;
  bool in_text_ = false;
};

// The shared-string table, one cell value per string. A string too long to sit in a
// cell record is a counted text (CellValue::counted_text): every cell that refers to
// it holds the table's one copy, across all the sheets of the workbook, so a short
// part cannot make a long string take memory once per cell.
class SharedStrings {
 public:
  // Reads `part` (sharedStrings.xml).
  static SharedStrings parse(const Archive& archive, const std::string& part);
  static SharedStrings parse_xml(std::string_view document);  // tests

  std::size_t size() const { return values_.size(); }
  std::string_view operator[](std::size_t i) const { return values_[i].as_text(); }
  // The value of a cell that refers to string i.
  const CellValue& value(std::size_t i) const { return values_[i]; }
  void add(std::string_view text) { values_.push_back(CellValue::counted_text(text)); }

 private:
  std::vector<CellValue> values_;
};

}  // namespace pelorix::xlsx
