#include "pelorix/xlsx/reader.h"

#include <atomic>
#include <exception>

#include "absl/container/flat_hash_set.h"
#include "pelorix/base/parallel.h"
#include "pelorix/xlsx/archive.h"
#include "pelorix/xlsx/book_reader.h"
#include "pelorix/xlsx/comments.h"
#include "pelorix/xlsx/error.h"
#include "pelorix/xlsx/package.h"
#include "pelorix/xlsx/worksheet.h"
#include "pelorix/xlsx/writer.h"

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
      : limits(options.limits),
        archive(bytes, limits),
        formula_copies(formula_copies_limit(limits.max_formula_size)),
        column_entries(column_entries_limit()) {}

  // Sheet i as the options ask: a snapshot, or a writable sheet with its comments.
  SheetHandle read(std::size_t i, StopSignal stop = {}) const {
    SheetHandle sheet = read_worksheet(archive, sheets[i].part, sheets[i].name, sheets[i].state, context, stop);
    if (!fingerprints.empty()) sheet.unshared().origin.fingerprint = fingerprints[i];
    if (comments_parts.empty() || !comments_parts[i]) return sheet;
    std::vector<CommentHandle> comments = read_comments(archive, *comments_parts[i]);
    sheet.unshared().comments = std::move(comments);  // nothing else reaches it yet
    return sheet;
  }

  ReadLimits limits;
  Archive archive;
  std::vector<WorksheetEntry> sheets;
  std::vector<std::optional<std::string>> comments_parts;  // per sheet, for a book only
  std::vector<uint64_t> fingerprints;                      // the same
  DateSystem date_system = DateSystem::k1900;
  SharedStrings strings;
  CellFormats styles;
  CountLimit formula_copies;
  CountLimit column_entries;
  WorkbookContext context;
};

namespace {

// A load refuses what a write of its book would refuse (a book that could not be
// saved again), in the write's words.
template <class Check>
void as_written_back(Check&& check) {
  try {
    check();
  } catch (const Error& e) {
    throw Error(std::string("cannot be written back: ") + e.what());
  }
}

std::vector<std::string> sheet_names(const std::vector<WorksheetEntry>& sheets) {
  std::vector<std::string> names;
  for (const WorksheetEntry& sheet : sheets) names.push_back(sheet.name);
  return names;
}

// A worksheet relationship to one of the workbook's own parts (the workbook, its
// relationships, shared strings or styles) reads as an empty sheet, which a write
// would make a worksheet of its own.
void check_worksheets_are_apart(const Archive& archive, const WorkbookPackage& package,
                                const std::vector<WorksheetEntry>& sheets) {
  std::vector<std::string> own = package.structure_parts;
  if (package.shared_strings_part) own.push_back(*package.shared_strings_part);
  if (package.styles_part) own.push_back(*package.styles_part);
  for (const WorksheetEntry& sheet : sheets) {
    for (const std::string& part : own) {
      if (archive.locate(part) >= 0 && archive.locate(part) == archive.locate(sheet.part)) {
        throw Error(sheet.part + ": the worksheet '" + sheet.name + "' names a part of the workbook's own, not a worksheet");
      }
    }
  }
}

}  // namespace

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
  if (options.for_book) {
    as_written_back([&] { check_sheet_names(sheet_names(s.sheets)); });
    check_worksheets_are_apart(s.archive, package, s.sheets);
    for (const WorksheetEntry& sheet : s.sheets) {
      s.fingerprints.push_back(worksheet_fingerprint(s.archive, package, sheet.part));
      s.comments_parts.push_back(find_comments_part(s.archive, sheet.part, parts));
      if (s.comments_parts.back()) parts.push_back(*s.comments_parts.back());
    }
    std::vector<const std::string*> comments;
    for (const auto& part : s.comments_parts) comments.push_back(part ? &*part : nullptr);
    check_parts_unshared(s.archive, s.sheets, comments);
  }
  s.archive.check_together(parts);

  if (package.shared_strings_part) s.strings = SharedStrings::parse(s.archive, *package.shared_strings_part);
  if (package.styles_part) s.styles = CellFormats::parse(s.archive, *package.styles_part);
  s.date_system = package.date_system;
  s.context = WorkbookContext{&s.strings, &s.styles, package.date_system, &s.formula_copies};
  s.context.for_book = options.for_book;
  s.context.column_entries = &s.column_entries;
}

WorkbookReader::~WorkbookReader() = default;

std::size_t WorkbookReader::size() const { return state_->sheets.size(); }
DateSystem WorkbookReader::date_system() const { return state_->date_system; }
std::string_view WorkbookReader::name(std::size_t i) const { return state_->sheets[i].name; }

SheetHandle WorkbookReader::read_sheet(std::size_t i) const { return state_->read(i); }

std::vector<MergedRange> WorkbookReader::read_cells(std::size_t i, PieceSinks& sinks) const {
  const State& s = *state_;
  return read_worksheet_pieces(s.archive, s.sheets[i].part, s.context, sinks);
}

Visit WorkbookReader::visit(std::size_t i, CellVisitor& visitor) const {
  const State& s = *state_;
  return visit_worksheet(s.archive, s.sheets[i].part, s.context, visitor);
}

namespace {

// Runs read(i, stop) for every worksheet i below `count` on the pool. Each sheet's
// outcome is kept in its place, so the error reported is that of the first failing
// sheet in workbook order, however the work was spread; the sheets after it stop, or
// never start, since nothing they find can be reported. The archive is read-only once
// made: every worker reads it at once.
template <class Read>
void read_at_once(std::size_t count, Read&& read) {
  std::vector<std::exception_ptr> failures(count);
  std::atomic<std::size_t> first_failure{count};
  parallel_for_each_task(count, [&](std::size_t i) {
    const StopSignal stop{&first_failure, i};
    if (stop.raised()) return;
    try {
      read(i, stop);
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
}

}  // namespace

std::vector<SheetHandle> WorkbookReader::read_all() const {
  const State& s = *state_;
  std::vector<SheetHandle> out(s.sheets.size());
  read_at_once(s.sheets.size(), [&](std::size_t i, const StopSignal& stop) {
    out[i] = s.read(i, stop);
  });
  return out;
}

std::vector<Visit> WorkbookReader::visit_all(const std::vector<CellVisitor*>& visitors) const {
  const State& s = *state_;
  std::vector<Visit> out(s.sheets.size());
  read_at_once(s.sheets.size(), [&](std::size_t i, const StopSignal& stop) {
    out[i] = visit_worksheet(s.archive, s.sheets[i].part, s.context, *visitors[i], stop);
  });
  return out;
}

std::vector<SheetHandle> read_workbook(std::string_view bytes, const ReadOptions& options) {
  return WorkbookReader(bytes, options).read_all();
}

void load_workbook(std::string_view bytes, ReadOptions options, BookRecord& into) {
  options.for_book = true;
  const WorkbookReader reader(bytes, options);
  into.sheets = reader.read_all();
  as_written_back([&] {
    for (SheetHandle& sheet : into.sheets) check_sheet_record(sheet.unshared());  // nothing else reaches it yet
  });
  into.dates_from_1904 = reader.date_system() == DateSystem::k1904;
}

}  // namespace pelorix::xlsx
