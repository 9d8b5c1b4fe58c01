/*
 * Holds the workbook's shared storage helpers: matching the spreadsheet error texts, packing texts
 * into one buffer addressed by offset, numbering style ids in first-seen order, and copying a
 * sheet's data without its cells.
 */
#include "pelorix/xlsx/workbook_data.h"

#include <limits>

#include "pelorix/xlsx/error.h"

namespace pelorix::xlsx {

bool is_error_value(std::string_view text) {
  static constexpr std::string_view kErrors[] = {
      "#NULL!", "#DIV/0!", "#VALUE!", "#REF!", "#NAME?", "#NUM!", "#N/A", "#GETTING_DATA", "#SPILL!",
      "#CALC!", "#FIELD!", "#BLOCKED!", "#CONNECT!", "#UNKNOWN!", "#BUSY!", "#EXTERNAL!", "#PYTHON!"};
  for (std::string_view e : kErrors) {
    if (text == e) return true;
  }
  return false;
}

TextRef WorkbookData::add_text(std::string_view s) {
  if (s.size() > std::numeric_limits<uint32_t>::max()) throw Error("a text of " + std::to_string(s.size()) + " bytes is too long");
  // The ref is the offset of a 4-byte length written before the text, so texts "ab" then "c" in an
  // empty buffer get refs 0 and 6.
  TextRef ref{texts.size()};
  const auto size = static_cast<uint32_t>(s.size());
  texts.append(reinterpret_cast<const char*>(&size), sizeof size);
  texts.append(s);
  return ref;
}

uint32_t WorkbookData::style_index(std::string_view id) {
  // A repeated id keeps its first number; a new one gets style_ids' size, so ids number 0, 1, 2 in
  // first-seen order.
  auto [it, added] = style_lookup_.try_emplace(absl::string_view(id.data(), id.size()), static_cast<uint32_t>(style_ids.size()));
  if (added) style_ids.emplace_back(id);
  return it->second;
}

SheetData without_cells(const SheetData& s) {
  SheetData out;
  out.name = s.name;
  out.state = s.state;
  out.merges = s.merges;
  out.rows = s.rows;
  out.columns = s.columns;
  out.comments = s.comments;
  out.default_height = s.default_height;
  out.default_width = s.default_width;
  out.origin = s.origin;
  return out;
}

}  // namespace pelorix::xlsx
