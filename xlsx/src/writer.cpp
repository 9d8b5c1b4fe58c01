#include "pelorix/xlsx/writer.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "pelorix/base/parallel.h"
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

// A cell's text, written with the format's escapes: only a NUL is refused, as
// spreadsheet programs end a text there.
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


// ---- The plan of a file: checks, and the cell formats the cells use

bool is_hidden_state(const std::string& state) { return state == "hidden" || state == "veryHidden"; }

// The format's own defaults, for the one sheet of a book that has none.
SheetData default_sheet() {
  SheetData sheet;
  sheet.name = "Sheet1";
  sheet.state = "visible";
  sheet.default_height = 15;
  sheet.default_width = 8.43;
  return sheet;
}

// Every check of a sheet's cells, in sheet order; the cell formats made on first use,
// in that order, so that a book and its document make the same styles part.
class CellChecks {
 public:
  CellChecks(const WorkbookData& book, const StyleTable& styles, StyleSheet& sheet, bool unstyled_dates)
      : book_(book), styles_(styles), style_sheet_(sheet), unstyled_dates_(unstyled_dates), found_(book.style_ids.size()),
        plain_(book.style_ids.size(), BookXfs::kNoXf), date_time_(book.style_ids.size(), BookXfs::kNoXf) {
    for (std::size_t i = 0; i < found_.size(); ++i) found_[i] = styles.find(book.style_ids[i]);
  }

  void check(const SheetData& sheet) {
    const CellData* previous = nullptr;
    for (const CellData& c : sheet.cells) {
      validate_cell(book_, sheet, c);
      // Two cells at one place may follow each other (the later one stays).
      if (previous && (c.row < previous->row || (c.row == previous->row && c.column < previous->column))) {
        throw Error(cell_label(sheet, c.row, c.column) + ": cells must come in sheet order");
      }
      previous = &c;
      const bool date = c.kind == CellKind::DateTime;
      if (c.style == kNoStyle) {
        if (date && unstyled_dates_ && unstyled_date_time_ == BookXfs::kNoXf) {
          unstyled_date_time_ = style_sheet_.xf(nullptr, true);
        }
        continue;
      }
      const Style* style = c.style < found_.size() ? found_[c.style] : nullptr;
      if (!style) {
        throw Error(cell_label(sheet, c.row, c.column) + ": style '" + book_.style_ids.at(c.style) + "' is not in styles");
      }
      uint32_t& xf = (date ? date_time_ : plain_)[c.style];
      if (xf == BookXfs::kNoXf) xf = style_sheet_.xf(style, date);
    }
  }

  void take(CheckedBook& out) && {
    out.plain = std::move(plain_);
    out.date_time = std::move(date_time_);
    out.unstyled_date_time = unstyled_date_time_;
  }

 private:
  const WorkbookData& book_;
  const StyleTable& styles_;
  StyleSheet& style_sheet_;
  bool unstyled_dates_;
  std::vector<const Style*> found_;
  std::vector<uint32_t> plain_, date_time_;
  uint32_t unstyled_date_time_ = BookXfs::kNoXf;
};

// ---- The parts

constexpr std::string_view kXmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr std::string_view kMainNamespace = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view kRelationships = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view kPackageRelationships = "http://schemas.openxmlformats.org/package/2006/relationships";

std::string relationships(const std::vector<std::pair<std::string, std::string>>& type_and_target) {
  std::string out = std::string(kXmlHead) + "<Relationships xmlns=\"" + std::string(kPackageRelationships) + "\">";
  for (std::size_t i = 0; i < type_and_target.size(); ++i) {
    out += "<Relationship Id=\"rId" + std::to_string(i + 1) + "\" Type=\"" + type_and_target[i].first +
           "\" Target=\"" + type_and_target[i].second + "\"/>";
  }
  return out + "</Relationships>";
}

std::string officedocument_type(std::string_view name) { return std::string(kRelationships) + "/" + std::string(name); }

struct SheetPlan {
  const SheetData* sheet;
  bool hidden;
  bool selected;
  std::size_t comments_number;  // from 1; 0 without comments
  std::vector<CommentData> comments;
};

std::string worksheet_xml(const WorkbookData& book, const SheetPlan& plan, const CellXfs& xfs) {
  const SheetData& sheet = *plan.sheet;
  std::string out;
  out.reserve(sheet.cells.size() * 40 + 4096);
  out += kXmlHead;
  out += "<worksheet xmlns=\"" + std::string(kMainNamespace) + "\" xmlns:r=\"" + std::string(kRelationships) + "\">";
  // The dimension is known once the cells are written: room is kept for the longest,
  // the rest of it left as white space between elements.
  const std::size_t dimension_at = out.size();
  out.append(dimension_xml({1, kMaxRows, 1, kMaxColumns}).size(), ' ');
  out += sheet_views_xml(plan.selected);
  out += sheet_format_xml(sheet);
  out += columns_xml(sheet);
  const std::string dimension = dimension_xml(append_sheet_data(book, sheet, xfs, out));
  out.replace(dimension_at, dimension.size(), dimension);
  out += merge_cells_xml(sheet);
  out += "<pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" footer=\"0.3\"/>";
  if (plan.comments_number) out += legacy_drawing_xml("rId1");
  return out + "</worksheet>";
}

std::string workbook_xml(const std::vector<SheetPlan>& plans) {
  std::size_t active = 0;
  for (std::size_t i = 0; i < plans.size(); ++i) {
    if (plans[i].selected) active = i;
  }
  std::string out = std::string(kXmlHead) + "<workbook xmlns=\"" + std::string(kMainNamespace) + "\" xmlns:r=\"" +
                    std::string(kRelationships) + "\"><workbookPr/><bookViews><workbookView activeTab=\"" +
                    std::to_string(active) + "\"/></bookViews><sheets>";
  for (std::size_t i = 0; i < plans.size(); ++i) {
    out += "<sheet name=\"";
    append_xml_attribute(out, plans[i].sheet->name);
    out += "\" sheetId=\"" + std::to_string(i + 1) + "\"";
    if (plans[i].hidden) out += " state=\"hidden\"";
    out += " r:id=\"rId" + std::to_string(i + 1) + "\"/>";
  }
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
  out += override_part("/xl/workbook.xml", "officedocument.spreadsheetml.sheet.main+xml");
  for (std::size_t i = 0; i < plans.size(); ++i) {
    out += override_part("/xl/worksheets/sheet" + std::to_string(i + 1) + ".xml",
                         "officedocument.spreadsheetml.worksheet+xml");
  }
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

void check_sheet_names(const std::vector<std::string>& names) { validate_sheet_names(names); }

CheckedBook check_book(const WorkbookData& book, const StyleTable& styles, StyleSheet& style_sheet,
                       bool unstyled_dates) {
  CheckedBook out;
  CellChecks checks(book, styles, style_sheet, unstyled_dates);
  for (const SheetData& sheet : book.sheets) {
    out.comments.push_back(comments_to_write(sheet));
    validate_sheet(sheet, out.comments.back());
    checks.check(sheet);
  }
  std::move(checks).take(out);
  return out;
}

std::string render_workbook(const WorkbookData& book, const StyleTable& styles) {
  const SheetData fallback = default_sheet();
  std::vector<const SheetData*> sheets;
  for (const SheetData& sheet : book.sheets) sheets.push_back(&sheet);
  if (sheets.empty()) sheets.push_back(&fallback);  // a file holds one sheet at least
  std::vector<std::string> names;
  for (const SheetData* sheet : sheets) names.push_back(sheet->name);
  validate_sheet_names(names);

  StyleSheet style_sheet;
  CheckedBook checked = check_book(book, styles, style_sheet);
  if (book.sheets.empty()) checked.comments.emplace_back();
  std::vector<SheetPlan> plans;
  std::size_t with_comments = 0;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    SheetPlan& plan = plans.emplace_back(SheetPlan{sheets[i], is_hidden_state(sheets[i]->state), false, 0, {}});
    plan.comments = std::move(checked.comments[i]);
    if (!plan.comments.empty()) plan.comments_number = ++with_comments;
  }
  const BookXfs xfs = checked.xfs();
  // A file needs one visible sheet: when every sheet is hidden the first one shows.
  // The first visible sheet is the one shown on opening.
  if (std::all_of(plans.begin(), plans.end(), [](const SheetPlan& p) { return p.hidden; })) plans[0].hidden = false;
  std::find_if(plans.begin(), plans.end(), [](const SheetPlan& p) { return !p.hidden; })->selected = true;

  std::vector<std::string> worksheets(plans.size());
  parallel_for_each_task(plans.size(), [&](std::size_t i) { worksheets[i] = worksheet_xml(book, plans[i], xfs); });

  ZipWriter zip;
  zip.add("[Content_Types].xml", content_types_xml(plans));
  zip.add("_rels/.rels", relationships({{officedocument_type("officeDocument"), "xl/workbook.xml"},
                                        {std::string(kPackageRelationships) + "/metadata/core-properties",
                                         "docProps/core.xml"},
                                        {officedocument_type("extended-properties"), "docProps/app.xml"}}));
  zip.add("docProps/app.xml", app_xml());
  zip.add("docProps/core.xml", core_xml());
  zip.add("xl/workbook.xml", workbook_xml(plans));
  std::vector<std::pair<std::string, std::string>> book_relationships;
  for (std::size_t i = 0; i < plans.size(); ++i) {
    book_relationships.push_back({officedocument_type("worksheet"), "worksheets/sheet" + std::to_string(i + 1) + ".xml"});
  }
  book_relationships.push_back({officedocument_type("styles"), "styles.xml"});
  zip.add("xl/_rels/workbook.xml.rels", relationships(book_relationships));
  zip.add("xl/styles.xml", style_sheet.document());
  for (std::size_t i = 0; i < plans.size(); ++i) {
    const std::string sheet = "sheet" + std::to_string(i + 1) + ".xml";
    zip.add("xl/worksheets/" + sheet, std::move(worksheets[i]));
    if (const std::size_t n = plans[i].comments_number) {
      const std::string number = std::to_string(n);
      zip.add("xl/worksheets/_rels/" + sheet + ".rels",
              relationships({{officedocument_type("vmlDrawing"), "../drawings/vmlDrawing" + number + ".vml"},
                             {officedocument_type("comments"), "../comments" + number + ".xml"}}));
      zip.add("xl/comments" + number + ".xml", comments_xml(plans[i].comments));
      zip.add("xl/drawings/vmlDrawing" + number + ".vml", comments_vml(plans[i].comments, n));
    }
  }
  return zip.finish();
}

void write_workbook(const WorkbookData& book, const StyleTable& styles, const std::string& path) {
  const std::string bytes = render_workbook(book, styles);
  ReplacementFile file(path);
  file.write(bytes);
  file.commit();
}

}  // namespace pelorix::xlsx
