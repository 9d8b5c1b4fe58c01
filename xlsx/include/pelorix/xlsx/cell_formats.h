// Which cell formats show numbers as dates or times.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pelorix/xlsx/archive.h"

namespace pelorix::xlsx {

// The built-in formats (by id) that show a date or a time.
bool is_builtin_date_format(uint32_t id);

// Whether a format code shows a date or a time: a day, month, year, hour, minute or
// second token (an elapsed [h], [m] or [s] included) outside quoted text, escaped
// characters, fill and spacing marks, and [colour], [condition] or [$locale] sections.
bool is_date_format_code(std::string_view code);

class CellFormats {
 public:
  // Reads the number formats and the cell formats (cellXfs) of `part`.
  static CellFormats parse(const Archive& archive, const std::string& part);
  static CellFormats parse_xml(std::string_view document);  // tests

  // Whether cell format `index` (a cell's s attribute) shows dates; false for an
  // index the workbook does not define.
  bool is_date(uint32_t index) const { return index < date_.size() && date_[index]; }

 private:
  friend class CellFormatsHandler;
  std::vector<bool> date_;
};

}  // namespace pelorix::xlsx
