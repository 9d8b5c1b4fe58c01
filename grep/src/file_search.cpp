#include "file_search.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <string>

#include "pelorix/base/utf8.h"
#include "pelorix/coordinate.h"
#include "pelorix/json_writer.h"
#include "pelorix/base/parallel.h"
#include "pelorix/search/snapshot_search.h"
#include "pelorix/unicode.h"
#include "pelorix/xlsx/error.h"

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

// The whole file at `path`; false with errno set when it cannot be read.
bool read_file(const std::string& path, std::string& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info;
  bool ok = ::fstat(fd, &info) == 0;
  if (ok && S_ISDIR(info.st_mode)) {
    errno = EISDIR;
    ok = false;
  }
  if (ok && S_ISREG(info.st_mode)) out.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[1 << 16];
  for (ssize_t n; ok && (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
    } else {
      out.append(buffer, static_cast<std::size_t>(n));
    }
  }
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return ok;
}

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

// A path in a JSON string: its bytes that are not UTF-8 become U+FFFD.
void append_json_path(std::string& out, std::string_view path) {
  if (is_well_formed_utf8(path)) return append_json_string(out, path);
  std::string fixed;
  for (unsigned char c : path) fixed += c < 0x80 ? std::string(1, static_cast<char>(c)) : std::string("\xEF\xBF\xBD");
  append_json_string(out, fixed);
}

void append_match(std::string& out, const Options& o, const std::string& path, const SheetRecord& sheet,
                  const CellRecord& cell) {
  const Coordinate at = cell.coordinate();
  if (o.output == Output::Lines) {
    out.append(path).append(":").append(sheet.name).append("!").append(a1_text(at)).append(": ");
    append_on_one_line(out, searched_text(cell, o.formula));
    out.push_back('\n');
    return;
  }
  out.append("{\"path\":");
  append_json_path(out, path);
  out.append(",\"sheet\":");
  append_json_string(out, sheet.name);
  out.append(",\"row\":");
  append_number(out, at.row);
  out.append(",\"column\":");
  append_number(out, at.column);
  out.append(",\"letter\":");
  append_json_string(out, a1_text(at));
  out.append(",\"value\":");
  append_json_string(out, cell.value().stored_text_form());
  out.append(",\"formula\":");
  if (cell.formula()) append_json_string(out, *cell.formula());
  else out.append("null");
  out.append(",\"data_type\":");
  append_json_string(out, cell.data_type());
  out.append("}\n");
}

// ---- One file -----------------------------------------------------------------------

// Searches the sheets of `reader` in workbook order into `out`, until `limit` matches.
// A file listed (-l) is read up to its first matching cell; a file whose matches are
// capped, one sheet at a time up to the sheet that reaches the cap; any other, every
// sheet at once, in parallel.
void search_sheets(const xlsx::WorkbookReader& reader, const Options& o, const Matcher& matcher, const std::string& path,
                   FileOutcome& out) {
  if (o.output == Output::FilesWithMatches) {
    if (o.max_count == uint64_t{0}) return;
    const std::function<bool(const CellRecord&)> test = [&](const CellRecord& c) { return matcher.matches(c); };
    for (std::size_t i = 0; i < reader.size() && out.matches == 0; ++i) out.matches = reader.any_cell(i, test);
    if (out.matches > 0) out.output.append(path).push_back('\n');
    return;
  }
  const bool stop_early = o.max_count.has_value();
  uint64_t limit = o.max_count.value_or(std::numeric_limits<uint64_t>::max());
  auto search = [&](const SheetHandle& sheet) {
    const SheetRecord& record = sheet.unlocked();  // a snapshot: never written again
    const search::CellList found = matcher.find(*snapshot_index(record), limit - out.matches);
    out.matches += found.size();
    if (o.output == Output::Lines || o.output == Output::Json) {
      for (const CellHandle& cell : found) append_match(out.output, o, path, record, cell.unlocked());
    }
  };
  if (stop_early) {
    for (std::size_t i = 0; i < reader.size() && out.matches < limit; ++i) search(reader.read_sheet(i));
  } else {
    for (const SheetHandle& sheet : reader.read_all()) search(sheet);
  }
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
  }
}

bool Matcher::test(std::string_view text) const { return literal_ ? literal_->found_in(text) : regex_->search(text); }

bool Matcher::matches(const CellRecord& cell) const {
  if (options_.formula) return test(searched_text(cell, true));
  const CellValue& value = cell.value();
  if (value.has_stored_text_form()) return test(value.stored_text_form());
  return test(TextForm(value).view());
}

search::CellList Matcher::find(const SnapshotIndex& index, uint64_t limit) const {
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
  auto matches = [&](std::size_t i) { return test(searched_text(index.cell(i).unlocked(), options_.formula)); };
  search::CellList found;
  if (limit == 1) {
    if (std::optional<std::size_t> first = parallel_find_first(index.size(), matches)) {
      found.push_back(index.cell(*first));
    }
    return found;
  }
  for (std::size_t i : parallel_filter(index.size(), matches)) {
    if (found.size() == limit) break;
    found.push_back(index.cell(i));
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
    if (!item.data && !read_file(item.shown, bytes)) {
      out.error = item.shown + ": " + std::strerror(errno);
      return out;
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
