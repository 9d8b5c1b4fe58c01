#include "pelorix/xlsx/reader.h"

#include <exception>

#include "absl/container/flat_hash_set.h"
#include "pelorix/base/parallel.h"
#include "pelorix/xlsx/archive.h"
#include "pelorix/xlsx/error.h"
#include "pelorix/xlsx/package.h"
#include "pelorix/xlsx/worksheet.h"

namespace pelorix::xlsx {
namespace {

// The worksheets asked for, in workbook order; every name or position asked for must exist.
std::vector<WorksheetEntry> select(std::vector<WorksheetEntry> all, const ReadOptions& options) {
  if (const auto position = options.position) {
    if (*position >= all.size()) {
      throw Error("the workbook has no worksheet at position " + std::to_string(*position) + " (it has " +
                  std::to_string(all.size()) + ", counted from 0)");
    }
    return {std::move(all[*position])};
  }
  const auto& names = options.sheets;
  if (!names) return all;
  const absl::flat_hash_set<std::string_view> wanted(names->begin(), names->end());
  absl::flat_hash_set<std::string_view> present;
  for (const WorksheetEntry& sheet : all) present.insert(sheet.name);
  for (const std::string& name : *names) {
    if (!present.contains(name)) throw Error("the workbook has no worksheet named '" + name + "'");
  }
  std::vector<WorksheetEntry> kept;
  for (WorksheetEntry& sheet : all) {
    if (wanted.contains(sheet.name)) kept.push_back(std::move(sheet));
  }
  return kept;
}

// The sizes declared by every part to be read, against the total limit, before the
// first byte of them is inflated.
void check_total(const Archive& archive, const std::vector<std::string>& parts, const ReadLimits& limits) {
  uint64_t total = 0;
  for (const std::string& part : parts) total += archive.declared_size(part);
  if (total > limits.max_total_size) {
    throw Error("the parts to read declare " + std::to_string(total) + " bytes uncompressed, above the limit of " +
                std::to_string(limits.max_total_size) + " (max_total_size)");
  }
}

}  // namespace

std::vector<SheetHandle> read_workbook(std::string_view bytes, const ReadOptions& options) {
  const Archive archive(bytes, options.limits);
  WorkbookPackage package = read_package(archive);
  const std::vector<WorksheetEntry> sheets = select(std::move(package.worksheets), options);

  std::vector<std::string> parts = package.structure_parts;
  if (package.shared_strings_part) parts.push_back(*package.shared_strings_part);
  if (package.styles_part) parts.push_back(*package.styles_part);
  for (const WorksheetEntry& sheet : sheets) parts.push_back(sheet.part);
  check_total(archive, parts, options.limits);

  SharedStrings strings;
  if (package.shared_strings_part) strings = SharedStrings::parse(archive, *package.shared_strings_part);
  CellFormats styles;
  if (package.styles_part) styles = CellFormats::parse(archive, *package.styles_part);
  CopiedText copied_text(options.limits.max_total_size);
  const WorkbookContext context{&strings, &styles, package.date_system, &copied_text};

  // Each sheet's outcome is kept in its place, so the error reported is that of the
  // first failing sheet in workbook order, however the work was spread.
  std::vector<SheetHandle> out(sheets.size());
  std::vector<std::exception_ptr> failures(sheets.size());
  parallel_for_each_task(sheets.size(), [&](std::size_t i) {
    try {
      out[i] = read_worksheet(archive, sheets[i].part, sheets[i].name, sheets[i].state, context);
    } catch (...) {
      failures[i] = std::current_exception();
    }
  });
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
  return out;
}

}  // namespace pelorix::xlsx
