#include "pelorix/xlsx/writer.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "pelorix/coordinate.h"
#include "pelorix/unicode.h"
#include "pelorix/xlsx/error.h"
#include "pelorix/xlsx/output_file.h"
#include "pelorix/xlsx/strings.h"

namespace pelorix::xlsx {
namespace {

// ---- Names and labels for messages

std::string sheet_label(const SheetData& sheet) { return "sheet '" + sheet.name + "'"; }

bool in_grid(uint32_t row, uint32_t column) {
  return row >= 1 && row <= kMaxRows && column >= 1 && column <= kMaxColumns;
}

std::string with_commas(uint64_t n) {
  std::string digits = std::to_string(n), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// "B3" for a place inside the grid.
std::string a1(uint32_t row, uint32_t column) { return column_letters(static_cast<uint16_t>(column)) + std::to_string(row); }

std::string cell_label(const SheetData& sheet, uint32_t row, uint32_t column) {
  return sheet_label(sheet) + ", cell " + a1(row, column);
}

[[noreturn]] void outside_grid(const SheetData& sheet, std::string_view what, uint32_t row, uint32_t column) {
  throw Error(sheet_label(sheet) + ": " + std::string(what) + " at row " + std::to_string(row) + ", column " +
              std::to_string(column) + " is outside the spreadsheet grid (rows 1 to " + with_commas(kMaxRows) +
              ", columns 1 to " + with_commas(kMaxColumns) + ")");
}

// Length in UTF-16 units, as spreadsheet programs count text.
std::size_t utf16_length(std::string_view utf8) {
  std::size_t n = 0;
  for (unsigned char c : utf8) {
    if ((c & 0xC0) != 0x80) ++n;  // a leading byte starts a character
    if (c >= 0xF0) ++n;           // beyond the basic plane: a surrogate pair
  }
  return n;
}

// The first character of `text` that XML cannot carry as written: a control character
// (but tab and line feed where `breaks` allows them; a carriage return would read back
// as a line feed), U+FFFE or U+FFFF.
std::optional<uint32_t> unwritable_character(std::string_view text, bool breaks) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 && !(breaks && (c == '\t' || c == '\n'))) return c;
    if (c == 0xEF && i + 2 < text.size() && text[i + 1] == '\xBF' && (text[i + 2] == '\xBE' || text[i + 2] == '\xBF')) {
      return text[i + 2] == '\xBE' ? 0xFFFE : 0xFFFF;
    }
  }
  return std::nullopt;
}

std::string code_point_label(uint32_t c) {
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", c);
  return text;
}

// `where` makes the label of the place, only when it is needed.
template <class Where>
void check_length(std::string_view text, Where&& where) {
  if (text.size() <= kMaxTextLength) return;  // no more units than bytes
  const std::size_t length = utf16_length(text);
  if (length > kMaxTextLength) {
    throw Error(where() + ": a text of " + with_commas(length) + " characters is longer than a cell holds (" +
                with_commas(kMaxTextLength) + ")");
  }
}

// A cell's text, written with the format's escapes: the file library takes C strings,
// so only a NUL is refused.
template <class Where>
void check_cell_text(std::string_view text, Where&& where) {
  if (std::memchr(text.data(), '\0', text.size())) throw Error(where() + ": a text cannot hold the character U+0000");
  check_length(text, where);
}

// A text the file holds as plain XML, where no escape applies (formulas, a formula's
// cached text, comments and their authors): `what` names it in the message.
template <class Where>
void check_plain_text(std::string_view text, std::string_view what, Where&& where) {
  if (const auto c = unwritable_character(text, true)) {
    throw Error(where() + ": " + std::string(what) + " cannot hold the character " + code_point_label(*c));
  }
}

// ---- The shapes every check and the renderer agree on

// A merged range with its corners in order; ranges of a single cell merge nothing
// and are left out, a range given twice is written once.
std::vector<MergeData> merges_to_write(const SheetData& sheet) {
  std::vector<MergeData> out;
  std::set<std::array<uint32_t, 4>> seen;
  for (const MergeData& m : sheet.merges) {
    MergeData n{std::min(m.start_row, m.end_row), std::max(m.start_row, m.end_row), std::min(m.start_col, m.end_col),
                std::max(m.start_col, m.end_col)};
    if (n.start_row == n.end_row && n.start_col == n.end_col) continue;
    if (seen.insert({n.start_row, n.end_row, n.start_col, n.end_col}).second) out.push_back(n);
  }
  return out;
}

// XML reads every line end as a line feed, so a comment's are written as one.
std::string with_line_feeds(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') out += text[i];
    else if (i + 1 == text.size() || text[i + 1] != '\n') out += '\n';
  }
  return out;
}

// A cell holds one comment: several at one cell are written as one, their texts
// joined by line breaks in the order they were added, with the first one's author.
std::vector<CommentData> comments_to_write(const SheetData& sheet) {
  std::vector<CommentData> sorted = sheet.comments;
  std::stable_sort(sorted.begin(), sorted.end(), [](const CommentData& a, const CommentData& b) {
    return a.row != b.row ? a.row < b.row : a.column < b.column;
  });
  std::vector<CommentData> out;
  for (CommentData& c : sorted) {
    c.text = with_line_feeds(c.text);
    if (!out.empty() && out.back().row == c.row && out.back().column == c.column) {
      out.back().text += '\n';
      out.back().text += c.text;
    } else {
      out.push_back(std::move(c));
    }
  }
  return out;
}

// A formula as the file library takes it: without its leading '='. Empty means none.
std::string_view formula_body(const WorkbookData& book, const CellData& cell) {
  if (!cell.has_formula) return {};
  std::string_view f = book.text(cell.formula);
  if (!f.empty() && f.front() == '=') f.remove_prefix(1);
  return f;
}

// ---- Checks

void validate_sheet_names(const std::vector<std::string>& names) {
  std::vector<std::string> seen;
  for (const std::string& name : names) {
    const std::string label = "sheet name '" + name + "'";
    if (name.empty()) throw Error("a sheet name must not be empty");
    if (utf16_length(name) > kMaxSheetNameLength) {
      throw Error(label + " is longer than " + std::to_string(kMaxSheetNameLength) + " characters");
    }
    if (const auto c = unwritable_character(name, false)) {
      throw Error(label + " contains the character " + code_point_label(*c) +
                  "; a sheet name cannot hold control characters, U+FFFE or U+FFFF");
    }
    if (const auto bad = name.find_first_of("[]:*?/\\"); bad != std::string::npos) {
      throw Error(label + " contains '" + name[bad] + "'; a sheet name cannot contain any of []:*?/\\");
    }
    if (name.front() == '\'' || name.back() == '\'') throw Error(label + " cannot begin or end with an apostrophe");
    // Spreadsheet programs tell sheet names apart without regard to case.
    std::string folded = to_upper_full(name);
    for (std::size_t i = 0; i < seen.size(); ++i) {
      if (seen[i] == folded) {
        throw Error(label + " is used twice (as '" + names[i] + "'); sheet names must differ in more than case");
      }
    }
    seen.push_back(std::move(folded));
  }
}

void check_size(const SheetData& sheet, std::string_view what, double size) {
  if (!std::isfinite(size) || size < 0) {
    char text[64];
    std::snprintf(text, sizeof text, "%g", size);
    throw Error(sheet_label(sheet) + ": " + std::string(what) + " " + text + " is not a size (a finite number from 0)");
  }
}

void validate_merges(const SheetData& sheet) {
  const std::vector<MergeData> merges = merges_to_write(sheet);
  for (const MergeData& m : merges) {
    if (!in_grid(m.start_row, m.start_col)) outside_grid(sheet, "a merged range", m.start_row, m.start_col);
    if (!in_grid(m.end_row, m.end_col)) outside_grid(sheet, "a merged range", m.end_row, m.end_col);
  }
  // Overlapping ranges make a file that spreadsheet programs refuse. Ranges sorted
  // by their first row are compared with the earlier ones that still reach that row.
  std::vector<const MergeData*> by_row, reaching;
  for (const MergeData& m : merges) by_row.push_back(&m);
  std::stable_sort(by_row.begin(), by_row.end(), [](auto* a, auto* b) { return a->start_row < b->start_row; });
  for (const MergeData* m : by_row) {
    std::erase_if(reaching, [&](const MergeData* o) { return o->end_row < m->start_row; });
    for (const MergeData* o : reaching) {
      if (o->start_col <= m->end_col && m->start_col <= o->end_col) {
        auto range = [](const MergeData& r) { return a1(r.start_row, r.start_col) + ":" + a1(r.end_row, r.end_col); };
        throw Error(sheet_label(sheet) + ": merged ranges " + range(*o) + " and " + range(*m) + " overlap");
      }
    }
    reaching.push_back(m);
  }
}

// Everything of a sheet but its cells.
void validate_sheet(const SheetData& sheet, const std::vector<CommentData>& comments) {
  check_size(sheet, "the default row height", sheet.default_height);
  check_size(sheet, "the default column width", sheet.default_width);
  validate_merges(sheet);
  for (const RowData& r : sheet.rows) {
    if (r.row < 1 || r.row > kMaxRows) outside_grid(sheet, "a row height", r.row, 1);
    check_size(sheet, "the height of row " + std::to_string(r.row), r.height);
  }
  for (const ColumnData& c : sheet.columns) {
    if (c.column < 1 || c.column > kMaxColumns) outside_grid(sheet, "a column width", 1, c.column);
    check_size(sheet, "the width of column " + column_letters(static_cast<uint16_t>(c.column)), c.width);
  }
  for (const CommentData& c : comments) {
    if (!in_grid(c.row, c.column)) outside_grid(sheet, "a comment", c.row, c.column);
    auto where = [&] { return cell_label(sheet, c.row, c.column) + " (comment)"; };
    check_length(c.text, where);
    check_plain_text(c.text, "a comment", where);
    check_plain_text(c.author, "an author", where);
  }
}

// A cell, but for its style (checked when its format is made).
void validate_cell(const WorkbookData& book, const SheetData& sheet, const CellData& cell) {
  if (!in_grid(cell.row, cell.column)) outside_grid(sheet, "a cell", cell.row, cell.column);
  auto where = [&] { return cell_label(sheet, cell.row, cell.column); };
  if (cell.kind == CellKind::Text) {
    // A formula's cached text is written plain: readers take no escapes there.
    if (cell.has_formula) check_plain_text(book.text(cell.text), "the cached text of a formula", where);
    check_cell_text(book.text(cell.text), where);
  }
  if (cell.has_formula) check_plain_text(book.text(cell.formula), "a formula", where);
  if (cell.kind == CellKind::DateTime && (cell.date_time.year < 1900 || cell.date_time.year > 9999)) {
    throw Error(cell_label(sheet, cell.row, cell.column) + ": the date-time's year " +
                std::to_string(cell.date_time.year) + " is outside 1900 to 9999, the dates a spreadsheet holds");
  }
}

// ---- Values

// Days since 1899-12-31 as spreadsheets count them: with the day 1900-02-29 that
// never was, so serial 60 is that day and 61 is 1900-03-01.
double date_serial(const DateTime& dt) {
  // Days from the civil date (proleptic Gregorian), after H. Hinnant.
  auto days_from_civil = [](int y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int>(doe) - 719468;
  };
  int days = days_from_civil(dt.year, dt.month, dt.day) - days_from_civil(1899, 12, 30);
  if (days < 61) --days;  // before 1900-03-01: no phantom leap day yet
  const double seconds = dt.hour * 3600.0 + dt.minute * 60.0 + dt.second + dt.nanosecond / 1e9;
  return days + seconds / 86400.0;
}

constexpr const char* kDateTimeFormat = "yyyy-mm-dd hh:mm:ss";

// The file library's formats, made on first use: one per style id, and one per
// style id for date-times (the style with the default date-time number format when
// it has none of its own).
class Formats {
 public:
  Formats(lxw_workbook* workbook, const StyleTable& styles) : workbook_(workbook), styles_(styles) {}

  // nullptr for a cell without style that is not a date-time; nullptr in `missing`
  // (and no format) for a style id that is not in the table.
  lxw_format* get(const WorkbookData& data, uint32_t style, bool date_time, bool& missing) {
    missing = false;
    if (style == kNoStyle) {
      if (!date_time) return nullptr;
      if (!plain_date_) plain_date_ = make(nullptr, true);
      return plain_date_;
    }
    if (style >= made_.size()) made_.resize(data.style_ids.size());
    Made& m = made_[style];
    if (!m.resolved) {
      m.style = styles_.find(data.style_ids[style]);
      m.resolved = true;
    }
    if (!m.style) {
      missing = true;
      return nullptr;
    }
    lxw_format*& slot = date_time ? m.date_time : m.plain;
    if (!slot) slot = make(m.style, date_time);
    return slot;
  }

 private:
  struct Made {
    bool resolved = false;
    const Style* style = nullptr;
    lxw_format* plain = nullptr;
    lxw_format* date_time = nullptr;
  };

  lxw_format* make(const Style* s, bool date_time) {
    lxw_format* f = workbook_add_format(workbook_);
    if (!f) throw Error("out of memory for a cell format");
    if (date_time && (!s || !s->num_format)) format_set_num_format(f, kDateTimeFormat);
    if (!s) return f;
    if (s->font_name) format_set_font_name(f, s->font_name->c_str());
    if (s->font_size) format_set_font_size(f, *s->font_size);
    if (s->bold) format_set_bold(f);
    if (s->italic) format_set_italic(f);
    if (s->underline) format_set_underline(f, s->underline);
    if (s->font_color) format_set_font_color(f, *s->font_color);
    if (s->fill_color) {
      format_set_pattern(f, LXW_PATTERN_SOLID);
      format_set_bg_color(f, *s->fill_color);
    }
    if (s->borders[kTop]) format_set_top(f, s->borders[kTop]);
    if (s->borders[kBottom]) format_set_bottom(f, s->borders[kBottom]);
    if (s->borders[kLeft]) format_set_left(f, s->borders[kLeft]);
    if (s->borders[kRight]) format_set_right(f, s->borders[kRight]);
    if (s->border_color) format_set_border_color(f, *s->border_color);
    if (s->num_format) format_set_num_format(f, s->num_format->c_str());
    if (s->align) format_set_align(f, s->align);
    if (s->valign) format_set_align(f, s->valign);
    if (s->wrap) format_set_text_wrap(f);
    return f;
  }

  lxw_workbook* workbook_;
  const StyleTable& styles_;
  std::vector<Made> made_;
  lxw_format* plain_date_ = nullptr;
};

// ---- Rendering

void check(lxw_error err, const std::string& where) {
  if (err != LXW_NO_ERROR) throw Error(where + ": " + lxw_strerror(err));
}

// The file library leaves out the height of a row that equals its own default
// (15 points), whatever the sheet's default: the next float up is written as 15.
double row_height_to_write(double height) {
  return height == LXW_DEF_ROW_HEIGHT ? std::nextafter(height, 16.0) : height;
}

// One sheet of the file. The rows go out in order (the library keeps one row in
// memory): merged ranges and column widths first, then each row's size, comments
// and cells, the cells arriving in pieces.
class SheetWriter {
 public:
  SheetWriter(const SheetData& sheet, lxw_worksheet* ws, Formats& formats)
      : sheet_(sheet), ws_(ws), formats_(formats), comments_(comments_to_write(sheet)) {
    validate_sheet(sheet_, comments_);
    if (sheet_.default_height != LXW_DEF_ROW_HEIGHT) worksheet_set_default_row(ws_, sheet_.default_height, LXW_FALSE);
    columns();
    for (const MergeData& m : merges_to_write(sheet_)) {
      check(worksheet_merge_range(ws_, m.start_row - 1, static_cast<lxw_col_t>(m.start_col - 1), m.end_row - 1,
                                  static_cast<lxw_col_t>(m.end_col - 1), "", nullptr),
            sheet_label(sheet_) + ", merged range");
    }
  }

  void add(const WorkbookData& data, std::span<const CellData> cells) {
    for (const CellData& c : cells) {
      validate_cell(data, sheet_, c);
      // Two cells at one place may follow each other (the later one stays).
      if (any_cell_ && (c.row < last_row_ || (c.row == last_row_ && c.column < last_column_))) {
        throw Error(cell_label(sheet_, c.row, c.column) + ": cells must come in sheet order");
      }
      advance_to(c.row);
      cell(data, c);
      last_row_ = c.row;
      last_column_ = c.column;
      any_cell_ = true;
    }
  }

  void finish() { advance_to(UINT32_MAX); }

 private:
  // Sizes and comments of the rows up to `row`, this one included.
  void advance_to(uint32_t row) {
    const auto& rows = sheet_.rows;
    while (true) {
      uint32_t next = UINT32_MAX;
      if (ri_ < rows.size()) next = rows[ri_].row;
      if (ki_ < comments_.size()) next = std::min(next, comments_[ki_].row);
      if (next > row || next == UINT32_MAX) return;
      if (ri_ < rows.size() && rows[ri_].row == next) size_row(rows[ri_++]);
      for (; ki_ < comments_.size() && comments_[ki_].row == next; ++ki_) comment(comments_[ki_]);
    }
  }

  void columns() {
    lxw_row_col_options hidden{};
    hidden.hidden = LXW_TRUE;
    const bool fill_default = sheet_.default_width != LXW_DEF_COL_WIDTH;
    uint32_t next = 1;  // first column not yet given a width
    auto fill_to = [&](uint32_t end) {  // [next, end) at the default width
      if (fill_default && next < end) {
        check(worksheet_set_column(ws_, static_cast<lxw_col_t>(next - 1), static_cast<lxw_col_t>(end - 2),
                                   sheet_.default_width, nullptr),
              sheet_label(sheet_) + ", column widths");
      }
    };
    for (const ColumnData& c : sheet_.columns) {
      fill_to(c.column);
      const auto col = static_cast<lxw_col_t>(c.column - 1);
      check(worksheet_set_column_opt(ws_, col, col, c.width, nullptr, c.hidden ? &hidden : nullptr),
            sheet_label(sheet_) + ", column widths");
      next = c.column + 1;
    }
    fill_to(kMaxColumns + 1);
  }

  void size_row(const RowData& r) {
    lxw_row_col_options hidden{};
    hidden.hidden = LXW_TRUE;
    const lxw_error err =
        worksheet_set_row_opt(ws_, r.row - 1, row_height_to_write(r.height), nullptr, r.hidden ? &hidden : nullptr);
    if (err != LXW_NO_ERROR) check(err, sheet_label(sheet_) + ", row " + std::to_string(r.row));
  }

  void comment(const CommentData& c) {
    lxw_comment_options options{};
    if (!c.author.empty()) options.author = const_cast<char*>(c.author.c_str());
    check(worksheet_write_comment_opt(ws_, c.row - 1, static_cast<lxw_col_t>(c.column - 1), c.text.c_str(), &options),
          cell_label(sheet_, c.row, c.column) + " (comment)");
  }

  void cell(const WorkbookData& data, const CellData& c) {
    const lxw_row_t row = c.row - 1;
    const auto col = static_cast<lxw_col_t>(c.column - 1);
    bool missing;
    lxw_format* format = formats_.get(data, c.style, c.kind == CellKind::DateTime, missing);
    if (missing) {
      throw Error(cell_label(sheet_, c.row, c.column) + ": style '" + data.style_ids[c.style] + "' is not in styles");
    }
    const std::string_view formula = formula_body(data, c);
    lxw_error err = LXW_NO_ERROR;
    if (!formula.empty()) {
      // A formula goes with its cell's value as the cached result.
      formula_text_.assign(formula);
      const char* f = formula_text_.c_str();
      switch (c.kind) {
        case CellKind::Empty: err = worksheet_write_formula_str(ws_, row, col, f, format, ""); break;
        case CellKind::Text: err = worksheet_write_formula_str(ws_, row, col, f, format, data.c_text(c.text)); break;
        case CellKind::Number:
        case CellKind::Bool: err = worksheet_write_formula_num(ws_, row, col, f, format, c.number); break;
        case CellKind::DateTime:
          err = worksheet_write_formula_num(ws_, row, col, f, format, date_serial(c.date_time));
          break;
      }
    } else {
      switch (c.kind) {
        case CellKind::Empty:
          if (format) err = worksheet_write_blank(ws_, row, col, format);
          break;
        case CellKind::Text: err = worksheet_write_string(ws_, row, col, escaped(data, c), format); break;
        case CellKind::Number: err = worksheet_write_number(ws_, row, col, c.number, format); break;
        case CellKind::Bool: err = worksheet_write_boolean(ws_, row, col, c.number != 0, format); break;
        case CellKind::DateTime: err = worksheet_write_number(ws_, row, col, date_serial(c.date_time), format); break;
      }
    }
    if (err != LXW_NO_ERROR) check(err, cell_label(sheet_, c.row, c.column));
  }

  // The cell's text with the format's escapes, as a C string.
  const char* escaped(const WorkbookData& data, const CellData& c) {
    const std::string_view text = data.text(c.text);
    if (encode_escapes(text, escaped_text_).data() == text.data()) return data.c_text(c.text);
    return escaped_text_.c_str();
  }

  const SheetData& sheet_;
  lxw_worksheet* ws_;
  Formats& formats_;
  std::vector<CommentData> comments_;
  std::size_t ri_ = 0, ki_ = 0;
  uint32_t last_row_ = 0, last_column_ = 0;
  bool any_cell_ = false;
  std::string formula_text_;
  std::string escaped_text_;
};

// ---- The file

bool is_hidden_state(const std::string& state) { return state == "hidden" || state == "veryHidden"; }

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

}  // namespace

class WorkbookFile::Impl {
 public:
  Impl(const std::string& path, const StyleTable& styles, const std::vector<std::string>& names)
      : path_(path), names_((validate_sheet_names(names), names)), file_(path), folder_(path_) {
    folder_.check_room();
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;  // rows go out in order, each written once
    options.tmpdir = const_cast<char*>(folder_.path().c_str());  // folder_ outlives the workbook
    workbook_ = workbook_new_opt(staging_.path().c_str(), &options);
    if (!workbook_) fail_write(path_, "the workbook could not be created");
    formats_.emplace(workbook_, styles);
  }

  ~Impl() {
    if (!workbook_) return;
    // Not committed: the library closes a sheet's temporary file only when it
    // finishes the file, so the sheets begun are closed here.
    for (const Added& s : sheets_) {
      if (s.ws->optimize_tmpfile) std::fclose(std::exchange(s.ws->optimize_tmpfile, nullptr));
    }
    lxw_workbook_free(workbook_);
  }

  void begin_sheet(const SheetData& sheet) {
    if (sheets_.size() >= names_.size()) throw Error("more sheets than names were given");
    folder_.check_room();
    lxw_worksheet* ws = workbook_add_worksheet(workbook_, names_[sheets_.size()].c_str());
    if (!ws) throw Error(sheet_label(sheet) + ": the sheet could not be added");
    sheets_.push_back({ws, is_hidden_state(sheet.state)});
    meta_ = without_cells(sheet);
    meta_.name = names_[sheets_.size() - 1];
    writer_.emplace(meta_, ws, *formats_);
  }

  void add_cells(const WorkbookData& data, std::span<const CellData> cells) { writer_->add(data, cells); }

  void end_sheet() {
    writer_->finish();
    writer_.reset();
    folder_.check_written(sheets_.back().ws->optimize_tmpfile);
  }

  void commit() {
    // A file needs one visible sheet: when every sheet is hidden the first one shows.
    const bool all_hidden = std::all_of(sheets_.begin(), sheets_.end(), [](const Added& s) { return s.hidden; });
    lxw_worksheet* first_visible = nullptr;
    for (std::size_t i = 0; i < sheets_.size(); ++i) {
      if (sheets_[i].hidden && !(all_hidden && i == 0)) worksheet_hide(sheets_[i].ws);
      else if (!first_visible) first_visible = sheets_[i].ws;
    }
    if (first_visible) worksheet_activate(first_visible);  // the sheet shown on opening
    folder_.check_room();
    std::vector<std::FILE*> rows;
    for (const Added& s : sheets_) rows.push_back(s.ws->optimize_tmpfile);
    folder_.check_room_to_assemble(rows);
    const lxw_error err = workbook_close(std::exchange(workbook_, nullptr));  // frees the workbook either way
    if (err != LXW_NO_ERROR) fail_write(path_, lxw_strerror(err));
    folder_.check_parts(staging_.fd());
    file_.copy_from(staging_.fd());
    file_.commit();
  }

 private:
  struct Added {
    lxw_worksheet* ws;
    bool hidden;
  };
  std::string path_;
  std::vector<std::string> names_;
  ReplacementFile file_;
  StagingFile staging_;
  TemporaryFolder folder_;
  lxw_workbook* workbook_ = nullptr;
  std::optional<Formats> formats_;
  std::vector<Added> sheets_;
  SheetData meta_{};
  std::optional<SheetWriter> writer_;
};

WorkbookFile::WorkbookFile(const std::string& path, const StyleTable& styles, const std::vector<std::string>& names)
    : impl_(std::make_unique<Impl>(path, styles, names)) {}
WorkbookFile::~WorkbookFile() = default;
void WorkbookFile::begin_sheet(const SheetData& sheet) { impl_->begin_sheet(sheet); }
void WorkbookFile::add_cells(const WorkbookData& data, std::span<const CellData> cells) {
  impl_->add_cells(data, cells);
}
void WorkbookFile::end_sheet() { impl_->end_sheet(); }
void WorkbookFile::commit() { impl_->commit(); }

void write_workbook(const WorkbookData& book, const StyleTable& styles, const std::string& path) {
  std::vector<std::string> names;
  for (const SheetData& sheet : book.sheets) names.push_back(sheet.name);
  WorkbookFile file(path, styles, names);
  for (const SheetData& sheet : book.sheets) {
    file.begin_sheet(sheet);
    file.add_cells(book, sheet.cells);
    file.end_sheet();
  }
  file.commit();
}

}  // namespace pelorix::xlsx
