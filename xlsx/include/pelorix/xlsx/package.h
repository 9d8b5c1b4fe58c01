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

// What a worksheet's cells mean, in one number (never 0): its part, the shared strings
// it refers to and the date system of its numbers, by the checksums the archive
// declares. A sheet loaded from a part and a template part with the same number hold
// the same cells, so the template's XML of an unchanged row stands for the book's.
uint64_t worksheet_fingerprint(const Archive& archive, const WorkbookPackage& package, const std::string& part);

// Each worksheet part belongs to one sheet, and so does each comments part. A
// workbook whose sheets name one part twice is no file a spreadsheet program writes,
// and reading the part once per name lets a few bytes of workbook make thousands of
// sheets: Error, naming both sheets (a reader can still pick one of them by name).
// `parts[i]` is the part of sheet i to check (null for none); the worksheet parts
// themselves when not given.
void check_parts_unshared(const Archive& archive, const std::vector<WorksheetEntry>& sheets,
                          const std::vector<const std::string*>& parts = {});

// The comments part of worksheet `part`, named by the worksheet's relationships;
// nullopt when it has none. The relationships part, when there is one, is added to
// `parts_read`.
std::optional<std::string> find_comments_part(const Archive& archive, const std::string& part,
                                              std::vector<std::string>& parts_read);

// The relationships part of `source`: "xl/workbook.xml" -> "xl/_rels/workbook.xml.rels".
std::string relationships_part(std::string_view source);

// Whether relationship type `type` is of `kind` ("worksheet", "styles", ...): types
// differ between the two namespaces of the format only before their last segment.
bool is_relationship_type(std::string_view type, std::string_view kind);

// The part a relationship target names, seen from `source` (a part name): relative
// to the source's folder, or from the root when it starts with "/"; "." and ".."
// resolved.
std::string resolve_target(std::string_view source, std::string_view target);

}  // namespace pelorix::xlsx
