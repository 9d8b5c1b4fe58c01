#include "pelorix/xlsx/workbook_data.h"

#include <limits>

#include "pelorix/xlsx/error.h"

namespace pelorix::xlsx {

TextRef WorkbookData::add_text(std::string_view s) {
  if (s.size() > std::numeric_limits<uint32_t>::max()) throw Error("a text of " + std::to_string(s.size()) + " bytes is too long");
  TextRef ref{texts.size()};
  const auto size = static_cast<uint32_t>(s.size());
  texts.append(reinterpret_cast<const char*>(&size), sizeof size);
  texts.append(s);
  return ref;
}

uint32_t WorkbookData::style_index(std::string_view id) {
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
  return out;
}

}  // namespace pelorix::xlsx
