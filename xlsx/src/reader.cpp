#include "pelorix/xlsx/reader.h"

#include <atomic>
#include <exception>
#include <memory>

#include <tbb/enumerable_thread_specific.h>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "pelorix/search/parallel.h"
#include "pelorix/xlsx/archive.h"
#include "pelorix/xlsx/error.h"
#include "pelorix/xlsx/package.h"
#include "pelorix/xlsx/worksheet.h"

namespace pelorix::xlsx {
namespace {

// The worksheets asked for, in workbook order; every name asked for must exist.
std::vector<WorksheetEntry> select(std::vector<WorksheetEntry> all, const std::optional<std::vector<std::string>>& names) {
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

// Each worksheet part belongs to one sheet. A workbook whose sheets name one part
// twice is no file a spreadsheet program writes, and reading the part once per name
// lets a few bytes of workbook make thousands of sheets: it is refused, and the
// caller can still pick one of its sheets by name.
void check_parts_unshared(const Archive& archive, const std::vector<WorksheetEntry>& sheets) {
  absl::flat_hash_map<int64_t, const WorksheetEntry*> by_entry;
  for (const WorksheetEntry& sheet : sheets) {
    const auto [first, added] = by_entry.try_emplace(archive.locate(sheet.part), &sheet);
    if (!added && first->first >= 0) {
      throw Error(sheet.part + ": the worksheets '" + first->second->name + "' and '" + sheet.name +
                  "' both name this part; read one of them with sheets=");
    }
  }
}

// The sizes declared by every part to be read, against the total limit and, all
// together, the compression ratio, before the first byte of them is inflated: many
// small parts, each below the ratio's floor, must not add up to a bomb.
void check_total(const Archive& archive, const std::vector<std::string>& parts, const ReadLimits& limits) {
  uint64_t total = 0, compressed = 0;
  for (const std::string& part : parts) {
    total += archive.declared_size(part);
    compressed += archive.compressed_size(part);
  }
  if (total > limits.max_total_size) {
    throw Error("the parts to read declare " + std::to_string(total) + " bytes uncompressed, above the limit of " +
                std::to_string(limits.max_total_size) + " (max_total_size)");
  }
  if (total > ReadLimits::kRatioFloor && static_cast<double>(total) > limits.max_ratio * static_cast<double>(compressed)) {
    throw Error("the parts to read inflate " + std::to_string(compressed) + " bytes to " + std::to_string(total) +
                ", a compression ratio above the limit of " + std::to_string(static_cast<uint64_t>(limits.max_ratio)) +
                ":1 (max_ratio)");
  }
}

// Notes that sheet `i` failed: the sheets after the first failure stop.
void note_failure(std::atomic<std::size_t>& first_failure, std::size_t i) {
  std::size_t current = first_failure.load(std::memory_order_relaxed);
  while (i < current && !first_failure.compare_exchange_weak(current, i, std::memory_order_relaxed)) {
  }
}

}  // namespace

std::vector<SheetHandle> read_workbook(std::string_view bytes, const ReadOptions& options) {
  const Archive archive(bytes, options.limits);
  WorkbookPackage package = read_package(archive);
  const std::vector<WorksheetEntry> sheets = select(std::move(package.worksheets), options.sheets);
  check_parts_unshared(archive, sheets);

  std::vector<std::string> parts = package.structure_parts;
  if (package.shared_strings_part) parts.push_back(*package.shared_strings_part);
  if (package.styles_part) parts.push_back(*package.styles_part);
  for (const WorksheetEntry& sheet : sheets) parts.push_back(sheet.part);
  check_total(archive, parts, options.limits);

  SharedStrings strings;
  if (package.shared_strings_part) strings = SharedStrings::parse(archive, *package.shared_strings_part);
  CellFormats styles;
  if (package.styles_part) styles = CellFormats::parse(archive, *package.styles_part);
  FormulaCopies formula_copies(options.limits.max_formula_size);
  const WorkbookContext context{&strings, &styles, package.date_system, &formula_copies};

  // One archive handle per thread: a zip handle serves one reader at a time, and
  // opening one reads the whole directory of the archive. Each sheet's outcome is
  // kept in its place, so the error reported is that of the first failing sheet in
  // workbook order, however the work was spread; the sheets after it stop, or never
  // start, since nothing they find can be reported.
  std::vector<SheetHandle> out(sheets.size());
  std::vector<std::exception_ptr> failures(sheets.size());
  std::atomic<std::size_t> first_failure{sheets.size()};
  tbb::enumerable_thread_specific<std::unique_ptr<Archive>> archives;
  search::parallel_for_each_task(sheets.size(), [&](std::size_t i) {
    const StopSignal stop{&first_failure, i};
    if (stop.raised()) return;
    try {
      std::unique_ptr<Archive>& own = archives.local();
      if (!own) own = std::make_unique<Archive>(bytes, options.limits);
      out[i] = read_worksheet(*own, sheets[i].part, sheets[i].name, sheets[i].state, context, stop);
    } catch (const Stopped&) {
      // an earlier sheet failed: its error is the one raised
    } catch (...) {
      failures[i] = std::current_exception();
      note_failure(first_failure, i);
    }
  });
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
  return out;
}

}  // namespace pelorix::xlsx
