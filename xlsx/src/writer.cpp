/*
 * Writes a workbook as an xlsx zip archive, checking sheet names, sheet settings, comments and
 * cells before their bytes are written. WorkbookFile::Impl reserves the workbook-wide parts at the
 * front of the archive, then takes each sheet through begin_sheet, add_cells and end_sheet:
 * CellChecks checks the cells and turns their style indices into cell-format numbers,
 * SheetDataStream writes them, and the tail and comment parts follow. finish then fills in every
 * worksheet head, since each needs the used range that is known only after the cells, writes the
 * reserved parts and hands the archive to a sink. Calls must follow that order, one sheet at a
 * time, ending in a single commit or finish; write_workbook writes to a path and render_workbook
 * returns the bytes.
 */
#include "pelorix/xlsx/writer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "pelorix/coordinate.h"
#include "pelorix/unicode.h"
#include "pelorix/xlsx/error.h"
#include "pelorix/xlsx/output_file.h"
#include "pelorix/xlsx/sheet_xml.h"
#include "pelorix/xlsx/style_sheet.h"
#include "pelorix/xlsx/zip_writer.h"

namespace pelorix::xlsx {
namespace {

// ---- Names and labels for messages

std::string sheet_label(const SheetData& sheet) { return "sheet '" + sheet.name + "'"; }

// True only for a 1-based row and column within the grid limits; row or column 0 is outside.
bool in_grid(uint32_t row, uint32_t column) {
  return row >= 1 && row <= kMaxRows && column >= 1 && column <= kMaxColumns;
}

// Puts a comma before each group of three digits counted from the right: for 1234567 (seven
// digits) commas go before index 1 and index 4, giving "1,234,567".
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

// Used only for places already checked to be in the grid, so the cast inside a1 cannot cut the
// column.
std::string cell_label(const SheetData& sheet, uint32_t row, uint32_t column) {
  return sheet_label(sheet) + ", cell " + a1(row, column);
}

// Always throws; the message repeats the grid limits so the caller sees the allowed range.
[[noreturn]] void outside_grid(const SheetData& sheet, std::string_view what, uint32_t row, uint32_t column) {
  throw Error(sheet_label(sheet) + ": " + std::string(what) + " at row " + std::to_string(row) + ", column " +
              std::to_string(column) + " is outside the spreadsheet grid (rows 1 to " + with_commas(kMaxRows) +
              ", columns 1 to " + with_commas(kMaxColumns) + ")");
}

// Length in UTF-16 units, as spreadsheet programs count text.
std::size_t utf16_length(std::string_view utf8) {
  // Counts every byte that is not a continuation byte, plus one more for each four-byte lead: "é😀"
  // is 2 + 4 bytes and counts 1 + 2 = 3 units.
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
  // A byte-by-byte scan: bytes from 0x80 up are never below 0x20, so only ASCII controls are
  // caught here, and U+FFFE and U+FFFF are found by their three-byte UTF-8 form.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 && !(breaks && (c == '\t' || c == '\n'))) return c;
    // The bounds test keeps both following bytes inside the text before they are read.
    if (c == 0xEF && i + 2 < text.size() && text[i + 1] == '\xBF' && (text[i + 2] == '\xBE' || text[i + 2] == '\xBF')) {
      return text[i + 2] == '\xBE' ? 0xFFFE : 0xFFFF;
    }
  }
  return std::nullopt;
}

std::string code_point_label(uint32_t c) {
  // Sixteen bytes hold "U+" plus the hex digits of any 32-bit value and the terminator.
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", c);
  return text;
}

// `where` makes the label of the place, only when it is needed.
template <class Where>
void check_length(std::string_view text, Where&& where) {
  // Each UTF-16 unit takes at least one byte, so a byte count within the limit proves the length
  // without decoding; only longer texts are counted.
  if (text.size() <= kMaxTextLength) return;  // no more units than bytes
  const std::size_t length = utf16_length(text);
  if (length > kMaxTextLength) {
    throw Error(where() + ": a text of " + with_commas(length) + " characters is longer than a cell holds (" +
                with_commas(kMaxTextLength) + ")");
  }
}

// A cell's text, written with the format's escapes: only a NUL is refused, as
// spreadsheet programs end a text there.
template <class Where>
void check_cell_text(std::string_view text, Where&& where) {
  // memchr finds a NUL anywhere in the view, which a string_view can hold even though C strings
  // cannot.
  if (std::memchr(text.data(), '\0', text.size())) throw Error(where() + ": a text cannot hold the character U+0000");
  check_length(text, where);
}

// A text the file holds as plain XML, where no escape applies (formulas, a formula's
// cached text, comments and their authors): `what` names it in the message.
template <class Where>
void check_plain_text(std::string_view text, std::string_view what, Where&& where) {
  // Tab and line feed are let through here, as these texts may hold line breaks.
  if (const auto c = unwritable_character(text, true)) {
    throw Error(where() + ": " + std::string(what) + " cannot hold the character " + code_point_label(*c));
  }
}

// ---- Checks

void validate_sheet_names(const std::vector<std::string>& names) {
  // Holds the case-folded names in the order of `names`, so index i in a match leads back to the
  // first spelling for the message.
  std::vector<std::string> seen;
  for (const std::string& name : names) {
    const std::string label = "sheet name '" + name + "'";
    // Tested first, so front() and back() further down always have a character to read.
    if (name.empty()) throw Error("a sheet name must not be empty");
    if (utf16_length(name) > kMaxSheetNameLength) {
      throw Error(label + " is longer than " + std::to_string(kMaxSheetNameLength) + " characters");
    }
    if (const auto c = unwritable_character(name, false)) {
      throw Error(label + " contains the character " + code_point_label(*c) +
                  "; a sheet name cannot hold control characters, U+FFFE or U+FFFF");
    }
    // The message names the first offending character found.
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

// NaN and infinities fail isfinite; -0 passes, as it does not compare below 0.
void check_size(const SheetData& sheet, std::string_view what, double size) {
  if (!std::isfinite(size) || size < 0) {
    char text[64];
    // %g keeps the shown value short, such as "nan", "-inf" or "-1.5".
    std::snprintf(text, sizeof text, "%g", size);
    throw Error(sheet_label(sheet) + ": " + std::string(what) + " " + text + " is not a size (a finite number from 0)");
  }
}

void validate_merges(const SheetData& sheet) {
  // Checks the merges in the form they will be written; each corner is checked on its own so the
  // message names the corner that is out.
  const std::vector<MergeData> merges = merges_to_write(sheet);
  for (const MergeData& m : merges) {
    if (!in_grid(m.start_row, m.start_col)) outside_grid(sheet, "a merged range", m.start_row, m.start_col);
    if (!in_grid(m.end_row, m.end_col)) outside_grid(sheet, "a merged range", m.end_row, m.end_col);
  }
  // Overlapping ranges make a file that spreadsheet programs refuse. Ranges sorted
  // by their first row are compared with the earlier ones that still reach that row.
  std::vector<const MergeData*> by_row, reaching;
  for (const MergeData& m : merges) by_row.push_back(&m);
  // stable_sort keeps the given order among ranges that start on the same row, so the pair named
  // in a message is found the same way each run.
  std::stable_sort(by_row.begin(), by_row.end(), [](auto* a, auto* b) { return a->start_row < b->start_row; });
  for (const MergeData* m : by_row) {
    // Since ranges come in order of first row, one that ends above this range's first row can
    // reach no later range either and is dropped for good: after A1:B2, a range starting on row 3
    // drops it.
    std::erase_if(reaching, [&](const MergeData* o) { return o->end_row < m->start_row; });
    for (const MergeData* o : reaching) {
      // Rows already overlap here, as o starts no later than m and reaches m's first row, so only
      // the column spans need comparing: A1:B3 and B2:C2 share column B and are refused.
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
  // Order of checks sets which error is reported first: default sizes, merges, row heights, column
  // widths, then comments.
  check_size(sheet, "the default row height", sheet.default_height);
  check_size(sheet, "the default column width", sheet.default_width);
  validate_merges(sheet);
  for (const RowData& r : sheet.rows) {
    // Only the row is out here; column 1 fills the message's column.
    if (r.row < 1 || r.row > kMaxRows) outside_grid(sheet, "a row height", r.row, 1);
    check_size(sheet, "the height of row " + std::to_string(r.row), r.height);
  }
  for (const ColumnData& c : sheet.columns) {
    if (c.column < 1 || c.column > kMaxColumns) outside_grid(sheet, "a column width", 1, c.column);
    check_size(sheet, "the width of column " + column_letters(static_cast<uint16_t>(c.column)), c.width);
  }
  for (const CommentData& c : comments) {
    if (!in_grid(c.row, c.column)) outside_grid(sheet, "a comment", c.row, c.column);
    // The label is built only if a check fails.
    auto where = [&] { return cell_label(sheet, c.row, c.column) + " (comment)"; };
    check_length(c.text, where);
    // Comment text and author are written without escapes, so control characters and U+FFFE or
    // U+FFFF are refused in both.
    check_plain_text(c.text, "a comment", where);
    check_plain_text(c.author, "an author", where);
  }
}

// Whether a date-time lies before the first day `system` holds: a day before 1900 in
// the 1900 system (but for a loaded time of day, on 1899-12-31), before 1904-01-01 in
// the 1904 system.
bool before_system(const CellData& cell, DateSystem system) {
  const DateTime& dt = cell.date_time;
  // A new cell in the 1900 system needs only its year checked; a loaded cell is compared with the
  // system's first day.
  if (system == DateSystem::k1900 && !cell.as_loaded) return dt.year < 1900;
  const CivilDay first = earliest_date(system);
  // Compares year, then month, then day, so 1903-12-31 falls before 1904-01-01 and 1904-01-01 does
  // not.
  if (dt.year != first.year) return dt.year < first.year;
  return dt.month != first.month ? dt.month < first.month : dt.day < first.day;
}

// A cell, but for its style (checked when its format is made). A loaded cell is
// written back as the file held it: a text with any character (escaped), a time of
// day.
void validate_cell(const WorkbookData& book, const SheetData& sheet, const CellData& cell, DateSystem system) {
  // Checked first, so the cell label built for any later message is a valid A1 name.
  if (!in_grid(cell.row, cell.column)) outside_grid(sheet, "a cell", cell.row, cell.column);
  auto where = [&] { return cell_label(sheet, cell.row, cell.column); };
  // A loaded text is written back escaped and so may hold any character, but still not exceed the
  // length limit; a new text also refuses NUL.
  if (cell.kind == CellKind::Text) {
    // A formula's cached text is written plain: readers take no escapes there.
    if (cell.has_formula) check_plain_text(book.text(cell.text), "the cached text of a formula", where);
    if (cell.as_loaded) check_length(book.text(cell.text), where);
    else check_cell_text(book.text(cell.text), where);
  }
  if (cell.has_formula) check_plain_text(book.text(cell.formula), "a formula", where);
  if (cell.kind == CellKind::Number && !std::isfinite(cell.number)) {
    throw Error(where() + ": the number " + (std::isnan(cell.number) ? "nan" : cell.number > 0 ? "inf" : "-inf") +
                " cannot be stored; a spreadsheet holds finite numbers only");
  }
  // The upper bound 9999 holds in both systems; the lower bound depends on the system and on
  // whether the cell was loaded.
  if (cell.kind == CellKind::DateTime && (cell.date_time.year > 9999 || before_system(cell, system))) {
    const char* range = system == DateSystem::k1904 ? " is outside 1904 to 9999, the dates a workbook in the 1904 date system holds"
                                                    : " is outside 1900 to 9999, the dates a spreadsheet holds";
    throw Error(where() + ": the date-time's year " + std::to_string(cell.date_time.year) + range);
  }
}


// ---- The plan of a file: checks, and the cell formats the cells use

bool is_hidden_state(const std::string& state) { return state == "hidden" || state == "veryHidden"; }

// The format's own defaults, for the one sheet of a book that has none.
SheetData default_sheet() {
  // Used by finish when no sheet was added, so the archive still holds one worksheet.
  SheetData sheet;
  sheet.name = "Sheet1";
  sheet.state = "visible";
  sheet.default_height = 15;
  sheet.default_width = 8.43;
  return sheet;
}

// ---- The parts

constexpr std::string_view kXmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr std::string_view kMainNamespace = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view kRelationships = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view kPackageRelationships = "http://schemas.openxmlformats.org/package/2006/relationships";

// Ids run rId1, rId2, … in vector order, and other parts rely on this: the workbook's r:id of
// sheet i is rId(i+1), and a sheet's legacy drawing is rId1 because the VML drawing is listed
// first.
std::string relationships(const std::vector<std::pair<std::string, std::string>>& type_and_target) {
  std::string out = std::string(kXmlHead) + "<Relationships xmlns=\"" + std::string(kPackageRelationships) + "\">";
  for (std::size_t i = 0; i < type_and_target.size(); ++i) {
    out += "<Relationship Id=\"rId" + std::to_string(i + 1) + "\" Type=\"" + type_and_target[i].first +
           "\" Target=\"" + type_and_target[i].second + "\"/>";
  }
  return out + "</Relationships>";
}

std::string officedocument_type(std::string_view name) { return std::string(kRelationships) + "/" + std::string(name); }

// One per sheet, built in begin_sheet, completed in end_sheet and used again in finish.
struct SheetPlan {
  SheetData meta;  // everything but the cells
  bool hidden = false;
  bool selected = false;
  // head is a piece reserved in the zip part before any cell, filled with worksheet_head once the
  // used range is known.
  std::size_t part = 0, head = 0;  // the worksheet's part and the place of its head
  UsedRange used;
  // Numbers count only sheets with comments, so sheet 3 may own comments1.xml.
  std::size_t comments_number = 0;  // from 1; 0 without comments
  std::vector<CommentData> comments;
};

// The worksheet up to its cells, once they are known (the dimension).
std::string worksheet_head(const SheetPlan& plan) {
  // Needs plan.used and plan.selected, which are set only after all cells and all sheets, hence
  // its late writing through set_piece.
  return std::string(kXmlHead) + "<worksheet xmlns=\"" + std::string(kMainNamespace) + "\" xmlns:r=\"" +
         std::string(kRelationships) + "\">" + dimension_xml(plan.used) + sheet_views_xml(plan.selected) +
         sheet_format_xml(plan.meta) + columns_xml(plan.meta);
}

std::string worksheet_tail(const SheetPlan& plan) {
  // Elements follow the order the worksheet schema requires: merges, then page margins, then the
  // legacy drawing.
  std::string out = merge_cells_xml(plan.meta);
  out += "<pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" footer=\"0.3\"/>";
  if (plan.comments_number) out += legacy_drawing_xml("rId1");
  return out + "</worksheet>";
}

std::string workbook_xml(const std::vector<SheetPlan>& plans, DateSystem dates) {
  // finish marks exactly one plan selected before this runs, so its index becomes the active tab.
  std::size_t active = 0;
  for (std::size_t i = 0; i < plans.size(); ++i) {
    if (plans[i].selected) active = i;
  }
  std::string out = std::string(kXmlHead) + "<workbook xmlns=\"" + std::string(kMainNamespace) + "\" xmlns:r=\"" +
                    std::string(kRelationships) + "\">" +
                    (dates == DateSystem::k1904 ? "<workbookPr date1904=\"1\"/>" : "<workbookPr/>") +
                    "<bookViews><workbookView activeTab=\"" +
                    std::to_string(active) + "\"/></bookViews><sheets>";
  for (std::size_t i = 0; i < plans.size(); ++i) {
    out += "<sheet name=\"";
    append_xml_attribute(out, plans[i].meta.name);
    out += "\" sheetId=\"" + std::to_string(i + 1) + "\"";
    // Both "hidden" and "veryHidden" states are written as hidden.
    if (plans[i].hidden) out += " state=\"hidden\"";
    out += " r:id=\"rId" + std::to_string(i + 1) + "\"/>";
  }
  // fullCalcOnLoad asks the reading program to recalculate the formulas on opening.
  return out + "</sheets><calcPr calcId=\"124519\" fullCalcOnLoad=\"1\"/></workbook>";
}

std::string content_types_xml(const std::vector<SheetPlan>& plans) {
  auto override_part = [](const std::string& part, std::string_view type) {
    return "<Override PartName=\"" + part + "\" ContentType=\"application/vnd.openxmlformats-" + std::string(type) +
           "\"/>";
  };
  std::string out = std::string(kXmlHead) +
                    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                    "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                    "<Default Extension=\"vml\" ContentType=\"application/vnd.openxmlformats-officedocument.vmlDrawing\"/>";
  // Each part written is declared here; the VML drawings are covered by the Default for their
  // extension.
  out += override_part("/xl/workbook.xml", "officedocument.spreadsheetml.sheet.main+xml");
  for (std::size_t i = 0; i < plans.size(); ++i) {
    out += override_part("/xl/worksheets/sheet" + std::to_string(i + 1) + ".xml",
                         "officedocument.spreadsheetml.worksheet+xml");
  }
  // Comment parts are named by their own numbering, not by the sheet's position.
  for (const SheetPlan& plan : plans) {
    if (plan.comments_number) {
      out += override_part("/xl/comments" + std::to_string(plan.comments_number) + ".xml",
                           "officedocument.spreadsheetml.comments+xml");
    }
  }
  out += override_part("/xl/styles.xml", "officedocument.spreadsheetml.styles+xml");
  out += override_part("/docProps/core.xml", "package.core-properties+xml");
  out += override_part("/docProps/app.xml", "officedocument.extended-properties+xml");
  return out + "</Types>";
}

std::string core_xml() {
  // The time of writing, in UTC, is stored as both created and modified, so two runs give
  // different bytes; gmtime_r is the POSIX thread-safe form.
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return std::string(kXmlHead) +
         "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
         "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
         "xmlns:dcmitype=\"http://purl.org/dc/dcmitype/\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
         "<dcterms:created xsi:type=\"dcterms:W3CDTF\">" + when + "</dcterms:created>"
         "<dcterms:modified xsi:type=\"dcterms:W3CDTF\">" + when + "</dcterms:modified></cp:coreProperties>";
}

std::string app_xml() {
  return std::string(kXmlHead) +
         "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\" "
         "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\">"
         "<Application>pelorix</Application><DocSecurity>0</DocSecurity><ScaleCrop>false</ScaleCrop></Properties>";
}


}  // namespace

// Lets callers check names and sheets ahead of writing with the same rules the writer uses.
void check_sheet_names(const std::vector<std::string>& names) { validate_sheet_names(names); }

// Returns the comments it checked, so the caller keeps them rather than computing them again.
std::vector<CommentData> check_sheet(const SheetData& sheet) {
  std::vector<CommentData> comments = comments_to_write(sheet);
  validate_sheet(sheet, comments);
  return comments;
}

// last_row_ and last_column_ persist in the object, so order is enforced across successive spans
// of one sheet, and each cell format is made at most once per style and kind.
void CellChecks::check(const WorkbookData& data, const SheetData& sheet, std::span<const CellData> cells) {
  for (const CellData& c : cells) {
    validate_cell(data, sheet, c, dates_);
    // Two cells at one place may follow each other (the later one stays).
    if (any_ && (c.row < last_row_ || (c.row == last_row_ && c.column < last_column_))) {
      throw Error(cell_label(sheet, c.row, c.column) + ": cells must come in sheet order");
    }
    any_ = true;
    last_row_ = c.row;
    last_column_ = c.column;
    const bool date = c.kind == CellKind::DateTime;
    // Unstyled cells other than dates use format 0; an unstyled date gets one date format, made on
    // the first such cell when unstyled_dates_ is set.
    if (c.style == kNoStyle) {
      if (date && unstyled_dates_ && unstyled_date_time_ == 0) unstyled_date_time_ = style_sheet_.xf(nullptr, true);
      continue;
    }
    // Grows the three tables to the full number of style ids at once, so later indices below that
    // size need no more resizing.
    if (c.style >= plain_.size()) {
      plain_.resize(data.style_ids.size(), 0);
      date_time_.resize(data.style_ids.size(), 0);
      found_.resize(data.style_ids.size(), nullptr);
    }
    // 0 marks a format not yet made; assigning through the reference stores the result for later
    // cells of this style and kind.
    uint32_t& xf = (date ? date_time_ : plain_)[c.style];
    if (xf != 0) continue;
    // found_ keeps the looked-up style per index, shared by plain and date formats, so each id is
    // looked up once.
    const Style* style = found_[c.style] ? found_[c.style] : (found_[c.style] = styles_.find(data.style_ids[c.style]));
    if (!style) {
      throw Error(cell_label(sheet, c.row, c.column) + ": style '" + data.style_ids[c.style] + "' is not in styles");
    }
    xf = style_sheet_.xf(style, date);  // never 0: the default format is taken
  }
}

// Gives the format number check chose for this cell; it relies on check having already seen the
// same cell's style and kind.
uint32_t CellChecks::xf(const CellData& c) const {
  const bool date = c.kind == CellKind::DateTime;
  if (c.style == kNoStyle) return date ? unstyled_date_time_ : 0;
  return (date ? date_time_ : plain_)[c.style];
}

class WorkbookFile::Impl {
 public:
  // Without a path, the file is made in memory (finish).
  Impl(const std::string* path, const StyleTable& styles, std::vector<std::string> names, DateSystem dates)
      : names_((validate_sheet_names(names), std::move(names))), checks_(styles, style_sheet_) {
    checks_.set_date_system(dates);
    // Only a path gives a file; commit writes to it, and in-memory use goes through finish alone.
    if (path) file_.emplace(*path);
    // The parts made at the end come first in the archive, as readers expect.
    for (const char* name : {"[Content_Types].xml", "_rels/.rels", "docProps/app.xml", "docProps/core.xml",
                             "xl/workbook.xml", "xl/_rels/workbook.xml.rels", "xl/styles.xml"}) {
      // late_parts_ keeps these in this order, and finish's late array must list its contents in
      // the same order.
      late_parts_.push_back(zip_.begin_part(name));
    }
  }

  void begin_sheet(const SheetData& sheet) {
    // Each sheet takes its name from the list given up front, in order.
    if (plans_.size() >= names_.size()) throw Error("more sheets than names were given");
    SheetPlan& plan = plans_.emplace_back();
    // The name comes from the checked list, not from sheet.name.
    plan.meta = without_cells(sheet);
    plan.meta.name = names_[plans_.size() - 1];
    plan.hidden = is_hidden_state(sheet.state);
    // The sheet's settings and comments are checked before its part is begun, so a failing sheet
    // adds no part.
    plan.comments = check_sheet(plan.meta);
    plan.part = zip_.begin_part("xl/worksheets/sheet" + std::to_string(plans_.size()) + ".xml");
    // Reserved before any cell piece, so the head lands at the start of the part when filled in.
    plan.head = zip_.reserve_piece(plan.part);
    checks_.begin_sheet();
    // Pieces from the stream go straight into this sheet's zip part.
    cells_.emplace(plan.meta, checks_, [this, part = plan.part](std::string&& piece) {
      zip_.add_piece(part, std::move(piece));
    }, ZipWriter::kPieceSize, checks_.date_system());
  }

  void add_cells(const WorkbookData& data, std::span<const CellData> cells) {
    // The whole span is checked before any of it is streamed, so a failing span writes none of its
    // cells.
    checks_.check(data, plans_.back().meta, cells);
    cells_->add(data, cells);
  }

  void end_sheet() {
    SheetPlan& plan = plans_.back();
    // finish gives the used range needed by the head; the stream is dropped so the next sheet can
    // start one.
    plan.used = cells_->finish();
    cells_.reset();
    // Only sheets with comments get a number, counting from 1.
    if (!plan.comments.empty()) plan.comments_number = ++with_comments_;
    zip_.add_piece(plan.part, worksheet_tail(plan));
    if (const std::size_t n = plan.comments_number) {
      const std::string number = std::to_string(n);
      // The relationships file follows the sheet's position, matching its part name.
      const std::string sheet = "sheet" + std::to_string(plans_.size()) + ".xml";
      zip_.add("xl/worksheets/_rels/" + sheet + ".rels",
               relationships({{officedocument_type("vmlDrawing"), "../drawings/vmlDrawing" + number + ".vml"},
                              {officedocument_type("comments"), "../comments" + number + ".xml"}}));
      zip_.add("xl/comments" + number + ".xml", comments_xml(plan.comments));
      zip_.add("xl/drawings/vmlDrawing" + number + ".vml", comments_vml(plan.comments, n));
    }
  }

  void commit() {
    // The zip's bytes go to the file, which is then committed.
    finish([&](std::string_view bytes) { file_->write(bytes); });
    file_->commit();
  }

  void finish(const std::function<void(std::string_view)>& sink) {
    // names_ is replaced so begin_sheet's check of the name count passes for the default sheet.
    if (plans_.empty()) {  // a file holds one sheet at least
      const SheetData sheet = default_sheet();
      names_ = {sheet.name};
      begin_sheet(sheet);
      end_sheet();
    }
    // A file needs one visible sheet: when every sheet is hidden the first one shows.
    // The first visible sheet is the one shown on opening.
    if (std::all_of(plans_.begin(), plans_.end(), [](const SheetPlan& p) { return p.hidden; })) plans_[0].hidden = false;
    std::find_if(plans_.begin(), plans_.end(), [](const SheetPlan& p) { return !p.hidden; })->selected = true;
    // Every head is written now, once selected and used are known for all sheets.
    for (const SheetPlan& plan : plans_) zip_.set_piece(plan.part, plan.head, worksheet_head(plan));

    std::vector<std::pair<std::string, std::string>> book_relationships;
    for (std::size_t i = 0; i < plans_.size(); ++i) {
      book_relationships.push_back({officedocument_type("worksheet"), "worksheets/sheet" + std::to_string(i + 1) + ".xml"});
    }
    // Styles come after all sheets, taking rId(n+1) after the n worksheet relationships.
    book_relationships.push_back({officedocument_type("styles"), "styles.xml"});
    // Same order as the part names reserved in the constructor.
    const std::string late[] = {
        content_types_xml(plans_),
        relationships({{officedocument_type("officeDocument"), "xl/workbook.xml"},
                       {std::string(kPackageRelationships) + "/metadata/core-properties", "docProps/core.xml"},
                       {officedocument_type("extended-properties"), "docProps/app.xml"}}),
        app_xml(),
        core_xml(),
        workbook_xml(plans_, checks_.date_system()),
        relationships(book_relationships),
        style_sheet_.document(),
    };
    // Fills each reserved part with its text, index by index.
    for (std::size_t i = 0; i < late_parts_.size(); ++i) zip_.add_piece(late_parts_[i], late[i]);
    zip_.finish(sink);
  }

 private:
  std::vector<std::string> names_;
  std::optional<ReplacementFile> file_;
  ZipWriter zip_;
  StyleSheet style_sheet_;
  CellChecks checks_;
  std::vector<std::size_t> late_parts_;
  std::vector<SheetPlan> plans_;
  std::size_t with_comments_ = 0;
  std::optional<SheetDataStream> cells_;
};

// Passes the address of the path so Impl makes a file; render_workbook passes nullptr.
WorkbookFile::WorkbookFile(const std::string& path, const StyleTable& styles, const std::vector<std::string>& names,
                           DateSystem dates)
    : impl_(std::make_unique<Impl>(&path, styles, names, dates)) {}
WorkbookFile::~WorkbookFile() = default;
void WorkbookFile::begin_sheet(const SheetData& sheet) { impl_->begin_sheet(sheet); }
void WorkbookFile::add_cells(const WorkbookData& data, std::span<const CellData> cells) {
  impl_->add_cells(data, cells);
}
void WorkbookFile::end_sheet() { impl_->end_sheet(); }
void WorkbookFile::commit() { impl_->commit(); }

namespace {

std::vector<std::string> names_of(const WorkbookData& book) {
  std::vector<std::string> names;
  for (const SheetData& sheet : book.sheets) names.push_back(sheet.name);
  return names;
}

DateSystem dates_of(const WorkbookData& book) {
  return book.dates_from_1904 ? DateSystem::k1904 : DateSystem::k1900;
}

// Works with both WorkbookFile and Impl; each sheet's cells go in as one span.
template <class File>
void add_sheets(const WorkbookData& book, File& file) {
  for (const SheetData& sheet : book.sheets) {
    file.begin_sheet(sheet);
    file.add_cells(book, sheet.cells);
    file.end_sheet();
  }
}

}  // namespace

// Any check that fails throws before commit, so commit runs only after every sheet was written.
void write_workbook(const WorkbookData& book, const StyleTable& styles, const std::string& path) {
  WorkbookFile file(path, styles, names_of(book), dates_of(book));
  add_sheets(book, file);
  file.commit();
}

std::string render_workbook(const WorkbookData& book, const StyleTable& styles) {
  // Uses Impl directly with no path, so nothing touches the disk, and finish appends the archive
  // bytes to the returned string.
  WorkbookFile::Impl file(nullptr, styles, names_of(book), dates_of(book));
  add_sheets(book, file);
  std::string out;
  file.finish([&](std::string_view bytes) { out.append(bytes); });
  return out;
}

}  // namespace pelorix::xlsx
