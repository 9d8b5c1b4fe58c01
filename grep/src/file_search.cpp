#include "file_search.h"

#include <fnmatch.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

#include "pelorix/base/utf8.h"
#include "pelorix/coordinate.h"
#include "pelorix/json_writer.h"
#include "pelorix/base/parallel.h"
#include "pelorix/search/snapshot_search.h"
#include "pelorix/unicode.h"
#include "pelorix/xlsx/error.h"
#include "pelorix/xlsx/input_file.h"

namespace pelorix::grep {
namespace {

// ---- The test -----------------------------------------------------------------------

// Whether the values' fixed-string search can run over the snapshot's text buffer.
bool plain_value_search(const Options& o) { return !o.regex && !o.ignore_case && !o.formula; }

// The text a sealed cell is searched by (its text form is kept by seal_snapshot).
std::string_view searched_text(const CellRecord& cell, bool formula) {
  if (formula) return cell.formula() ? std::string_view(*cell.formula()) : std::string_view();
  return cell.value().stored_text_form();
}

// ---- Reading ------------------------------------------------------------------------

// Whether the worksheet `name` is one asked for.
bool sheet_wanted(const std::vector<std::string>& wanted, std::string_view name) {
  const std::string text(name);
  for (const std::string& w : wanted) {
    if (w == text || ::fnmatch(w.c_str(), text.c_str(), 0) == 0) return true;
  }
  return false;
}

// ---- Formatting ---------------------------------------------------------------------

void append_number(std::string& out, uint64_t n) {
  char digits[20];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
}

// A cell's text on one line: line breaks shown as \n and \r.
void append_on_one_line(std::string& out, std::string_view text) {
  for (std::size_t at; (at = text.find_first_of("\r\n")) != std::string_view::npos;) {
    out.append(text.substr(0, at));
    out.append(text[at] == '\n' ? "\\n" : "\\r");
    text.remove_prefix(at + 1);
  }
  out.append(text);
}

// A path in a JSON string. A byte that is not part of a UTF-8 character becomes the
// escape \udcXX, as Python's file system encoding decodes it: os.fsencode of the
// string read back gives the path's bytes.
void append_json_path(std::string& out, std::string_view path) {
  if (is_well_formed_utf8(path)) return append_json_string(out, path);
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  const auto* p = reinterpret_cast<const unsigned char*>(path.data());
  const auto* const end = p + path.size();
  while (p != end) {
    const unsigned char* run = p;
    for (char32_t cp; p != end;) {
      const int length = *p < 0x80 ? 1 : decode_utf8(p, end, cp);
      if (length == 0) break;
      p += length;
    }
    std::string token;
    append_json_string(token, std::string_view(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run)));
    out.append(token, 1, token.size() - 2);  // without its quotes
    if (p != end) {
      out.append("\\udc").push_back(kHex[*p >> 4]);
      out.push_back(kHex[*p++ & 0xF]);
    }
  }
  out.push_back('"');
}

// A matching cell, as either way of reading a sheet shows it.
struct Match {
  Coordinate at;
  std::string_view value;  // its text form
  const std::optional<std::string>& formula;
  std::string_view data_type;
};

void append_match(std::string& out, const Options& o, const std::string& path, std::string_view sheet,
                  const Match& m) {
  if (o.output == Output::Lines) {
    out.append(path).append(":").append(sheet).append("!").append(a1_text(m.at)).append(": ");
    append_on_one_line(out, o.formula ? std::string_view(m.formula ? *m.formula : "") : m.value);
    out.push_back('\n');
    return;
  }
  out.append("{\"path\":");
  append_json_path(out, path);
  out.append(",\"sheet\":");
  append_json_string(out, sheet);
  out.append(",\"row\":");
  append_number(out, m.at.row);
  out.append(",\"column\":");
  append_number(out, m.at.column);
  out.append(",\"letter\":");
  append_json_string(out, a1_text(m.at));
  out.append(",\"value\":");
  append_json_string(out, m.value);
  out.append(",\"formula\":");
  if (m.formula) append_json_string(out, *m.formula);
  else out.append("null");
  out.append(",\"data_type\":");
  append_json_string(out, m.data_type);
  out.append("}\n");
}

bool lists_matches(const Options& o) { return o.output == Output::Lines || o.output == Output::Json; }

// ---- One sheet ----------------------------------------------------------------------

// The matches of one worksheet, up to a limit, found as its cells are read and
// formatted in file order. A sheet whose cells are not in sheet order is read whole
// instead and its snapshot searched (`search_snapshot`).
class SheetMatches final : public xlsx::CellVisitor {
 public:
  SheetMatches(const Options& o, const Matcher& matcher, const std::string& path, std::string_view sheet,
               uint64_t limit)
      : o_(o), matcher_(matcher), path_(path), sheet_(sheet), limit_(limit) {}

  void restart() override {
    output.clear();
    matches = 0;
    gave_up_.reset();
  }
  bool wants_value_of(std::string_view written) const override {
    return matches < limit_ && matcher_.may_match_value_of(written);
  }
  // Past the limit, the rest of the sheet is still read (a later cell out of order
  // would change which cells come first), unless only the first match was asked for.
  // A cell the engine gave up on counts as a match, as Matcher::find counts it, and
  // fails the sheet once the sheet is known to be in sheet order (`throw_if_gave_up`):
  // the visit goes on to learn that.
  bool visit(const xlsx::ReadCell& cell) override {
    if (matches == limit_) return false;
    try {
      if (!matcher_.matches(cell)) return false;
    } catch (const search::MatchGaveUp& e) {
      if (!gave_up_) gave_up_.emplace(cell.at, e.what());
      ++matches;
      return false;
    }
    ++matches;
    if (lists_matches(o_)) {
      const TextForm value(cell.value);
      append_match(output, o_, path_, sheet_, {cell.at, value.view(), cell.formula, cell.data_type});
    }
    return o_.output == Output::FilesWithMatches;
  }

  void search_snapshot(const SheetHandle& sheet) {
    restart();
    const search::CellList found = matcher_.find(*snapshot_index(sheet.unlocked()), limit_, sheet_);
    matches = found.size();
    if (!lists_matches(o_)) return;
    for (const CellHandle& handle : found) {
      const CellRecord& cell = handle.unlocked();  // a snapshot: never written again
      append_match(output, o_, path_, sheet_,
                   {cell.coordinate(), cell.value().stored_text_form(), cell.formula(), cell.data_type()});
    }
  }

  void throw_if_gave_up() const {
    if (gave_up_) Matcher::gave_up(sheet_, gave_up_->first, gave_up_->second);
  }

  std::string output;
  uint64_t matches = 0;

 private:
  std::optional<std::pair<Coordinate, std::string>> gave_up_;  // the first cell
  const Options& o_;
  const Matcher& matcher_;
  const std::string& path_;
  std::string_view sheet_;
  const uint64_t limit_;
};

// ---- One file -----------------------------------------------------------------------

// Searches the sheets of `reader` in workbook order into `out`, each as it is read.
// Without a limit on the matches, every sheet at once, in parallel; with one (a file
// listed by -l stops at its first match), one sheet at a time up to the sheet that
// reaches it.
void search_sheets(const xlsx::WorkbookReader& reader, const Options& o, const Matcher& matcher, const std::string& path,
                   FileOutcome& out) {
  const bool files_only = o.output == Output::FilesWithMatches;
  const uint64_t limit = files_only ? std::min<uint64_t>(o.max_count.value_or(1), 1)
                                    : o.max_count.value_or(std::numeric_limits<uint64_t>::max());
  auto add = [&](std::size_t i, SheetMatches& sheet, xlsx::Visit visit) {
    if (visit == xlsx::Visit::OutOfOrder) sheet.search_snapshot(reader.read_sheet(i));
    else sheet.throw_if_gave_up();
    out.matches += sheet.matches;
    out.output += sheet.output;
  };
  if (limit == std::numeric_limits<uint64_t>::max()) {
    std::vector<SheetMatches> sheets;
    std::vector<xlsx::CellVisitor*> visitors;
    sheets.reserve(reader.size());
    for (std::size_t i = 0; i < reader.size(); ++i) visitors.push_back(&sheets.emplace_back(o, matcher, path, reader.name(i), limit));
    const std::vector<xlsx::Visit> visits = reader.visit_all(visitors);
    for (std::size_t i = 0; i < reader.size(); ++i) add(i, sheets[i], visits[i]);
  } else {
    for (std::size_t i = 0; i < reader.size() && out.matches < limit; ++i) {
      SheetMatches sheet(o, matcher, path, reader.name(i), limit - out.matches);
      add(i, sheet, reader.visit(i, sheet));
    }
  }
  if (files_only && out.matches > 0) out.output.append(path).push_back('\n');
  if (o.output == Output::Counts) {
    out.output.append(path).push_back(':');
    append_number(out.output, out.matches);
    out.output.push_back('\n');
  }
}

}  // namespace

Matcher::Matcher(const Options& options) : options_(options) {
  if (options.regex || options.ignore_case) {
    const std::string pattern = options.regex ? options.pattern : search::escape_pattern(options.pattern);
    regex_.emplace(pattern, options.ignore_case ? search::Case::Insensitive : search::Case::Sensitive);
  } else {
    literal_.emplace(options.pattern);
    only_in_texts_ = !options.formula && options.pattern.find_first_not_of(kNonTextFormBytes) != std::string::npos;
  }
}

bool Matcher::test(std::string_view text) const {
  return literal_ ? literal_->found_in(text) : regex_->search_or_throw(text);
}

void Matcher::gave_up(std::string_view sheet, Coordinate at, std::string_view reason) {
  throw std::runtime_error(std::string(sheet) + "!" + a1_text(at) + ": the regular expression gave up on this cell (" +
                           std::string(reason) + ")");
}

bool Matcher::matches(const xlsx::ReadCell& cell) const {
  if (options_.formula) return test(cell.formula ? std::string_view(*cell.formula) : std::string_view());
  return test(TextForm(cell.value).view());
}

bool Matcher::may_match_value_of(std::string_view written) const { return !only_in_texts_ || test(written); }

search::CellList Matcher::find(const SnapshotIndex& index, uint64_t limit, std::string_view sheet) const {
  if (limit == 0) return {};
  if (plain_value_search(options_)) {
    // The snapshot's own scan of its text buffer.
    if (limit == 1) {
      std::optional<CellHandle> first = search::snapshot::find_cell_by_regex(index, options_.pattern);
      return first ? search::CellList{std::move(*first)} : search::CellList{};
    }
    search::CellList all = search::snapshot::find_cells_by_regex(index, options_.pattern);
    if (all.size() > limit) all.resize(static_cast<std::size_t>(limit));
    return all;
  }
  // A cell the engine gave up on counts as found until the cells found are taken in
  // order, which names the first of them, however the work was spread.
  std::atomic<bool> any_gave_up{false};
  auto matches = [&](std::size_t i) {
    try {
      return test(searched_text(index.cell(i).unlocked(), options_.formula));
    } catch (const search::MatchGaveUp&) {
      any_gave_up.store(true, std::memory_order_relaxed);
      return true;
    }
  };
  auto take = [&](std::size_t i, search::CellList& found) {
    if (any_gave_up.load(std::memory_order_relaxed)) {
      const CellRecord& cell = index.cell(i).unlocked();
      try {
        test(searched_text(cell, options_.formula));
      } catch (const search::MatchGaveUp& e) {
        gave_up(sheet, cell.coordinate(), e.what());
      }
    }
    found.push_back(index.cell(i));
  };
  search::CellList found;
  if (limit == 1) {
    if (std::optional<std::size_t> first = parallel_find_first(index.size(), matches)) take(*first, found);
    return found;
  }
  for (std::size_t i : parallel_filter(index.size(), matches)) {
    if (found.size() == limit) break;
    take(i, found);
  }
  return found;
}

FileOutcome search_file(const Item& item, const Options& options, const Matcher& matcher) {
  FileOutcome out;
  if (!item.error.empty()) {
    out.error = item.error;
    return out;
  }
  try {
    std::string bytes;
    if (!item.data) {
      const xlsx::FileRead read = xlsx::read_regular_file(item.shown, bytes);
      if (read.not_regular) out.error = item.shown + ": not a regular file (" + read.not_regular + ")";
      else if (read.error) out.error = item.shown + ": " + std::strerror(read.error);
      if (!out.error.empty()) return out;
    }
    xlsx::ReadOptions read;
    read.limits = options.limits;
    if (!options.sheets.empty()) {
      read.keep_sheet = [&](std::string_view name) { return sheet_wanted(options.sheets, name); };
    }
    const xlsx::WorkbookReader reader(item.data ? std::string_view(*item.data) : std::string_view(bytes), read);
    search_sheets(reader, options, matcher, item.shown, out);
  } catch (const xlsx::Error& e) {
    out = FileOutcome{{}, item.shown + ": " + e.what(), 0};
  } catch (const std::bad_alloc&) {
    out = FileOutcome{{}, item.shown + ": out of memory", 0};
  } catch (const std::exception& e) {
    out = FileOutcome{{}, item.shown + ": " + e.what(), 0};
  }
  return out;
}

}  // namespace pelorix::grep
