#include "pelorix/xlsx/reader.h"

#include <atomic>
#include <exception>

#include "absl/container/flat_hash_set.h"
#include "pelorix/base/parallel.h"
#include "pelorix/xlsx/archive.h"
#include "pelorix/xlsx/error.h"
#include "pelorix/xlsx/package.h"
#include "pelorix/xlsx/worksheet.h"

namespace pelorix::xlsx {
namespace {

// The worksheets asked for, in workbook order: the one at a position, or those named
// (every name must exist), then only those `keep_sheet` accepts.
std::vector<WorksheetEntry> select(std::vector<WorksheetEntry> all, const ReadOptions& options) {
  if (const auto position = options.position) {
    if (*position >= all.size()) {
      throw Error("the workbook has no worksheet at position " + std::to_string(*position) + " (it has " +
                  std::to_string(all.size()) + ", counted from 0)");
    }
    all = {std::move(all[*position])};
  }
  const auto& names = options.sheets;
  absl::flat_hash_set<std::string_view> wanted;
  if (names) {
    wanted.insert(names->begin(), names->end());
    absl::flat_hash_set<std::string_view> present;
    for (const WorksheetEntry& sheet : all) present.insert(sheet.name);
    for (const std::string& name : *names) {
      if (!present.contains(name)) throw Error("the workbook has no worksheet named '" + name + "'");
    }
  }
  std::vector<WorksheetEntry> kept;
  for (WorksheetEntry& sheet : all) {
    if ((!names || wanted.contains(sheet.name)) && (!options.keep_sheet || options.keep_sheet(sheet.name))) {
      kept.push_back(std::move(sheet));
    }
  }
  return kept;
}

// Notes that sheet `i` failed: the sheets after the first failure stop.
void note_failure(std::atomic<std::size_t>& first_failure, std::size_t i) {
  std::size_t current = first_failure.load(std::memory_order_relaxed);
  while (i < current && !first_failure.compare_exchange_weak(current, i, std::memory_order_relaxed)) {
  }
}

}  // namespace

struct WorkbookReader::State {
  State(std::string_view bytes, const ReadOptions& options)
      : limits(options.limits), archive(bytes, limits), formula_copies(limits.max_formula_size) {}

  ReadLimits limits;
  Archive archive;
  std::vector<WorksheetEntry> sheets;
  SharedStrings strings;
  CellFormats styles;
  FormulaCopies formula_copies;
  WorkbookContext context;
};

WorkbookReader::WorkbookReader(std::string_view bytes, const ReadOptions& options)
    : state_(std::make_unique<State>(bytes, options)) {
  State& s = *state_;
  WorkbookPackage package = read_package(s.archive);
  s.sheets = select(std::move(package.worksheets), options);
  check_parts_unshared(s.archive, s.sheets);

  std::vector<std::string> parts = package.structure_parts;
  if (package.shared_strings_part) parts.push_back(*package.shared_strings_part);
  if (package.styles_part) parts.push_back(*package.styles_part);
  for (const WorksheetEntry& sheet : s.sheets) parts.push_back(sheet.part);
  s.archive.check_together(parts);

  if (package.shared_strings_part) s.strings = SharedStrings::parse(s.archive, *package.shared_strings_part);
  if (package.styles_part) s.styles = CellFormats::parse(s.archive, *package.styles_part);
  s.context = WorkbookContext{&s.strings, &s.styles, package.date_system, &s.formula_copies};
}

WorkbookReader::~WorkbookReader() = default;

std::size_t WorkbookReader::size() const { return state_->sheets.size(); }

SheetHandle WorkbookReader::read_sheet(std::size_t i) const {
  const State& s = *state_;
  return read_worksheet(s.archive, s.sheets[i].part, s.sheets[i].name, s.sheets[i].state, s.context);
}

bool WorkbookReader::any_cell(std::size_t i, const std::function<bool(const CellRecord&)>& test) const {
  const State& s = *state_;
  WorkbookContext context = s.context;
  context.stop_at = &test;
  try {
    read_worksheet(s.archive, s.sheets[i].part, s.sheets[i].name, s.sheets[i].state, context);
  } catch (const ReadingStopped&) {
    return true;
  }
  return false;
}

std::vector<SheetHandle> WorkbookReader::read_all() const {
  const State& s = *state_;
  // Each sheet's outcome is kept in its place, so the error reported is that of the
  // first failing sheet in workbook order, however the work was spread; the sheets
  // after it stop, or never start, since nothing they find can be reported. The
  // archive is read-only once made: every worker reads it at once.
  std::vector<SheetHandle> out(s.sheets.size());
  std::vector<std::exception_ptr> failures(s.sheets.size());
  std::atomic<std::size_t> first_failure{s.sheets.size()};
  parallel_for_each_task(s.sheets.size(), [&](std::size_t i) {
    const StopSignal stop{&first_failure, i};
    if (stop.raised()) return;
    try {
      out[i] = read_worksheet(s.archive, s.sheets[i].part, s.sheets[i].name, s.sheets[i].state, s.context, stop);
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

std::vector<SheetHandle> read_workbook(std::string_view bytes, const ReadOptions& options) {
  return WorkbookReader(bytes, options).read_all();
}

}  // namespace pelorix::xlsx
