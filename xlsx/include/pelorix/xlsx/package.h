// The structure of a workbook package: where the workbook part is, its worksheets in
// order with the parts that hold them, its date system, its strings and styles.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pelorix/xlsx/archive.h"
#include "pelorix/xlsx/dates.h"

namespace pelorix::xlsx {

struct WorksheetEntry {
  std::string name;
  std::string state;  // "visible", "hidden" or "veryHidden", as the workbook says
  std::string part;
};

struct WorkbookPackage {
  std::string workbook_part;
  std::vector<WorksheetEntry> worksheets;  // chart and dialog sheets left out
  DateSystem date_system = DateSystem::k1900;
  std::optional<std::string> shared_strings_part, styles_part;
  // Every part read to find the above (relationships and the workbook).
  std::vector<std::string> structure_parts;
};

WorkbookPackage read_package(const Archive& archive);

// The comments part of worksheet `part`, named by the worksheet's relationships;
// nullopt when it has none. The relationships part, when there is one, is added to
// `parts_read`.
std::optional<std::string> find_comments_part(const Archive& archive, const std::string& part,
                                              std::vector<std::string>& parts_read);

// The part a relationship target names, seen from `source` (a part name): relative
// to the source's folder, or from the root when it starts with "/"; "." and ".."
// resolved.
std::string resolve_target(std::string_view source, std::string_view target);

}  // namespace pelorix::xlsx
