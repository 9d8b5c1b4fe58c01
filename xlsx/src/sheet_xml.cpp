/*
 * Renders the XML of a worksheet and of its comments from SheetData: the cell table plus the
 * dimension, view, format, column and merge elements, the comments part and its VML drawing. Cells
 * stream through SheetDataStream, which writes row elements as rows change and holds each rendered
 * cell back until the next cell shows it is not at the same place. It hands the text to a sink in
 * pieces of about piece_size bytes, and finish must be called last to close the table. Cell XML is
 * written through Out with raw pointers into reserved room, and one byte table drives escaping for
 * both element content and attributes.
 */
#include "pelorix/xlsx/sheet_xml.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <set>

#include "pelorix/xlsx/dates.h"
#include "pelorix/xlsx/strings.h"

namespace pelorix::xlsx {
namespace {

// The format's own default sizes: a row of 15 points, a column of 8.43 characters.
constexpr double kFormatRowHeight = 15;
// columns_xml writes filler col elements only when the sheet's default width differs from this
// one.
constexpr double kFormatColumnWidth = 8.43;

// A growing buffer written through a pointer: a cell costs a few stores, not a call
// to append per field.
class Out {
 public:
  // Out keeps its own end `size_` apart from the string's size. room() may grow the string past
  // that end, and only commit() or put() moves it.
  explicit Out(std::string& s) : s_(s), size_(s.size()) {}
  // Cuts off bytes that were reserved but not committed. Anything appended straight to the string
  // while an Out over it is alive lands after the reserved bytes and is cut here.
  ~Out() { s_.resize(size_); }
  // The pointer returned stays valid only until the next room() or put(). Write through it, then
  // commit() the end before making any other call.
  char* room(std::size_t n) {
    if (size_ + n > s_.size()) s_.resize(size_ + n);  // the string's capacity grows geometrically
    return s_.data() + size_;
  }
  void commit(char* end) { size_ = static_cast<std::size_t>(end - s_.data()); }
  void put(std::string_view text) {
    if (text.empty()) return;  // an empty view may hold no pointer, which memcpy takes
    char* p = room(text.size());
    std::memcpy(p, text.data(), text.size());
    size_ += text.size();
  }

 private:
  std::string& s_;
  std::size_t size_;
};

// The caller must already have room for `text`.
char* put(char* p, std::string_view text) {
  if (text.empty()) return p;  // an empty view may hold no pointer, which memcpy takes
  std::memcpy(p, text.data(), text.size());
  return p + text.size();
}
// A uint32_t has at most ten digits.
char* put_uint(char* p, uint32_t v) { return std::to_chars(p, p + 10, v).ptr; }
char* put_double(char* p, double v) { return std::to_chars(p, p + 32, v).ptr; }
// A cell's number as spreadsheet programs write it: a whole number of up to 15 digits
// in full (100000, where the shortest form is 1e+05 and every reader would then take
// a column of them for floats), any other in the shortest form that reads back to
// the same double.
char* put_number(char* p, double v) {
  // For example, 3000000 is written "3000000" and not "3e+06". Zero and whole numbers of 1e15 or
  // more take the shortest form; the bound also keeps the cast inside int64_t.
  if (v != 0 && std::fabs(v) < 1e15 && v == std::trunc(v)) return std::to_chars(p, p + 32, static_cast<int64_t>(v)).ptr;
  return put_double(p, v);
}

// "B3": at most three letters and seven digits.
char* put_reference(char* p, uint32_t row, uint32_t column) {
  // Column letters use base 26 with no zero digit. Column 28 gives 'B', then (28 - 1) / 26 = 1
  // gives 'A', and the letters are written in reverse, so row 3 gives "AB3".
  char letters[3];
  int n = 0;
  for (uint32_t c = column; c > 0; c = (c - 1) / 26) letters[n++] = static_cast<char>('A' + (c - 1) % 26);
  while (n) *p++ = letters[--n];
  return put_uint(p, row);
}

// 16 bytes hold three letters and a ten-digit row.
std::string reference(uint32_t row, uint32_t column) {
  char text[16];
  return std::string(text, put_reference(text, row, column));
}

// Which bytes XML escapes in element content (1) and also in an attribute (2).
constexpr std::array<uint8_t, 256> kEscapes = [] {
  std::array<uint8_t, 256> t{};
  t['&'] = t['<'] = t['>'] = 1;
  // An attribute value also escapes its closing quote, along with tab, line feed and carriage
  // return, which attribute normalization would otherwise turn into spaces.
  t['"'] = t['\t'] = t['\n'] = t['\r'] = 2;
  return t;
}();

template <int Level>
void append_escaped(std::string& out, std::string_view text) {
  // Runs of bytes that need no escape are appended in one call, from `done` up to the byte being
  // escaped.
  std::size_t done = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const uint8_t kind = kEscapes[static_cast<unsigned char>(text[i])];
    if (kind == 0 || kind > Level) continue;
    out.append(text.data() + done, i - done);
    switch (text[i]) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\t': out += "&#9;"; break;
      case '\n': out += "&#10;"; break;
      // Only '\r' can reach this branch.
      default: out += "&#13;"; break;
    }
    done = i + 1;
  }
  out.append(text.data() + done, text.size() - done);
}

// Element content through the pointer buffer; `p` has room for 5 bytes per byte.
char* put_escaped(char* p, std::string_view text) {
  // Only level 1 bytes are escaped here, so "a<b" becomes "a&lt;b" while quotes and whitespace
  // stay raw.
  for (const char c : text) {
    if (kEscapes[static_cast<unsigned char>(c)] != 1) {
      *p++ = c;
      continue;
    }
    p = put(p, c == '&' ? std::string_view("&amp;") : c == '<' ? std::string_view("&lt;") : std::string_view("&gt;"));
  }
  return p;
}

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n'; }

}  // namespace

double stored_width(double width) {
  if (width <= 0) return 0;
  const double pixels = width < 1 ? static_cast<int>(width * 12 + 0.5) : static_cast<int>(width * 7 + 0.5) + 5;
  return static_cast<int>(pixels / 7 * 256) / 256.0;
}

// Unlike put_number, this always uses the shortest form, so 100000 gives "1e+05". It serves for
// row heights and column widths.
std::string number_text(double v) {
  char text[32];
  return std::string(text, put_double(text, v));
}

// ---- The cells

// The cell last rendered waits in `pending_` until the next one shows it is not
// replaced by a later cell at the same place.
SheetDataStream::SheetDataStream(const SheetData& sheet, const CellXfs& xfs, Sink sink, std::size_t piece_size,
                                 DateSystem dates)
    : sheet_(sheet), xfs_(xfs), sink_(std::move(sink)), piece_size_(piece_size), dates_(dates) {
  // The opening tag starts the first piece, and finish() adds the closing one.
  out_ = "<sheetData>";
}

// The cell waiting in pending_ is moved into out_ only when this cell is at another place. At the
// same place it is dropped, so of two adjacent cells at one place the later wins. The flush comes
// before cell() can close the row, so a cell's XML always lands inside its own row element.
void SheetDataStream::add(const WorkbookData& data, std::span<const CellData> cells) {
  for (const CellData& c : cells) {
    const bool same_place = has_pending_ && c.row == pending_row_ && c.column == pending_column_;
    if (!same_place) out_ += pending_;
    pending_.clear();
    has_pending_ = false;
    cell(data, c);
    // A piece is cut between cells once it has reached piece_size_. The fresh buffer is reserved
    // an eighth past that size because pieces are cut only after crossing it.
    if (out_.size() >= piece_size_) {
      sink_(std::move(out_));
      out_.clear();
      out_.reserve(piece_size_ + piece_size_ / 8);
    }
  }
}

// Call once, after the last add(). It writes the held cell and the empty elements of every sized
// or attributed row still left (UINT32_MAX lies past every row), closes the table and sends the
// last piece however small it is.
UsedRange SheetDataStream::finish() {
  out_ += pending_;
  pending_.clear();
  sizes_up_to(UINT32_MAX);
  out_ += "</sheetData>";
  sink_(std::move(out_));
  out_.clear();
  return used_;
}

// The row elements of sized rows, and of rows with attributes, before `row`, with no
// cells.
void SheetDataStream::sizes_up_to(uint32_t row) {
  // Closing the open row first keeps row elements from nesting.
  if (row_open_) out_ += "</row>";
  row_open_ = false;
  const auto& sized = sheet_.rows;
  const std::span<const uint32_t> attributed = xfs_.rows_with_attributes();
  while (true) {
    // Takes the smaller next row of the two lists each time, so a row that is both sized and
    // attributed gets one element. For example, with sized rows 2 and 5 and cells in row 5, the
    // first cell of row 5 writes <row r="2" .../> here and stops at 5.
    const uint32_t next_sized = next_size_ < sized.size() ? sized[next_size_].row : UINT32_MAX;
    const uint32_t next_attributed = next_attributed_ < attributed.size() ? attributed[next_attributed_] : UINT32_MAX;
    const uint32_t next = std::min(next_sized, next_attributed);
    if (next >= row) return;
    const RowData* size = next_sized == next ? &sized[next_size_++] : nullptr;
    if (next_attributed == next) ++next_attributed_;
    // A row with cells was opened by cell(), which took its size, but an attributed row's entry is
    // still in its list and would be written a second time here.
    if (next == open_row_) continue;  // written with its cells
    open(next, size);
    out_ += "/>";
  }
}

// Leaves the start tag open: the caller adds "/>" for an empty row or ">" before cells. The end
// must be committed before out.put(), which reserves room again.
void SheetDataStream::open(uint32_t row, const RowData* size) {
  Out out(out_);
  char* p = out.room(128);
  p = put(p, "<row r=\"");
  p = put_uint(p, row);
  *p++ = '"';
  if (size) {
    p = put(p, " ht=\"");
    p = put_double(p, size->height);
    p = put(p, "\" customHeight=\"1\"");
    if (size->hidden) p = put(p, " hidden=\"1\"");
  }
  out.commit(p);
  out.put(xfs_.row_attributes(row));
  open_row_ = row;
}

void SheetDataStream::cell(const WorkbookData& data, const CellData& c) {
  const uint32_t xf = xfs_.xf(c);
  // A cell with no value, no style and no formula writes nothing and leaves the used range alone.
  if (c.kind == CellKind::Empty && xf == 0 && !c.has_formula) return;
  if (!row_open_ || open_row_ != c.row) {
    sizes_up_to(c.row);
    const auto& rows = sheet_.rows;
    // This row's size is taken here when it is next in line, so sizes_up_to never writes it again.
    const RowData* size = next_size_ < rows.size() && rows[next_size_].row == c.row ? &rows[next_size_++] : nullptr;
    open(c.row, size);
    out_ += '>';
    row_open_ = true;
  }
  used_.add(c.row, c.column);
  has_pending_ = true;
  pending_row_ = c.row;
  pending_column_ = c.column;
  // The cell is rendered into pending_, not out_, so that add() can still drop it.
  append_cell_xml(pending_, data, c, {xf, dates_, xfs_}, scratch_);
}

// Writes one <c> element: the reference, the style when it is not 0, a type from the cell kind,
// `kept_attributes` copied without escaping, then the formula and the value. A text cell with no
// formula is written as a shared-string index when how.xfs has one for the text. Otherwise it is
// written inline after encode_escapes, with `scratch` as that call's buffer.
void append_cell_xml(std::string& out_string, const WorkbookData& data, const CellData& c, const CellWriting& how,
                     std::string& scratch, std::string_view kept_attributes) {
  const uint32_t xf = how.xf;
  const bool has_formula = c.has_formula;
  std::string_view formula, text;
  if (has_formula) {
    formula = data.text(c.formula);
    // A stored leading '=' is not written into the formula element.
    if (!formula.empty() && formula.front() == '=') formula.remove_prefix(1);
  }
  std::optional<uint32_t> shared;
  bool error = c.kind == CellKind::Error;
  if (c.kind == CellKind::Text || error) {
    text = data.text(c.text);
    // A formula's cached error value reads back as text unless it is written as one.
    error |= has_formula && is_error_value(text);
    if (!has_formula && !error && !(shared = how.xfs.shared_string(text))) text = encode_escapes(text, scratch);
  }
  Out out(out_string);
  // Reserves a fixed allowance for tags and numbers, plus five bytes for each byte of text and
  // formula, the most that put_escaped writes ("&amp;").
  char* p = out.room(96 + kept_attributes.size() + 5 * (formula.size() + text.size()));
  p = put(p, "<c r=\"");
  p = put_reference(p, c.row, c.column);
  *p++ = '"';
  if (xf) {
    p = put(p, " s=\"");
    p = put_uint(p, xf);
    *p++ = '"';
  }
  // An error value is typed "e" whether or not a formula cached it.
  if (error) {
    p = put(p, " t=\"e\"");
  } else {
    switch (c.kind) {
      case CellKind::Bool: p = put(p, " t=\"b\""); break;
      case CellKind::Text:
        // A formula's text result is typed "str", a shared string "s", and any other text an
        // inline string.
        p = put(p, has_formula ? std::string_view(" t=\"str\"")
                   : shared    ? std::string_view(" t=\"s\"")
                               : std::string_view(" t=\"inlineStr\""));
        break;
      case CellKind::Empty:
        if (has_formula) p = put(p, " t=\"str\"");  // cached as an empty text
        break;
      default: break;
    }
  }
  p = put(p, kept_attributes);
  // For example, an empty cell with style 4 at B3 is written <c r="B3" s="4"/>.
  if (c.kind == CellKind::Empty && !has_formula) {
    out.commit(put(p, "/>"));
    return;
  }
  *p++ = '>';
  if (has_formula) {
    p = put(p, "<f>");
    p = put_escaped(p, formula);
    p = put(p, "</f>");
  }
  switch (c.kind) {
    case CellKind::Empty: p = put(p, "<v></v>"); break;
    case CellKind::Number:
      p = put(p, "<v>");
      p = put_number(p, c.number);
      p = put(p, "</v>");
      break;
    // Any nonzero number counts as true.
    case CellKind::Bool: p = put(p, c.number != 0 ? std::string_view("<v>1</v>") : std::string_view("<v>0</v>")); break;
    case CellKind::DateTime:
      p = put(p, "<v>");
      // A date is written as the serial that date_serial gives for the workbook's date system.
      p = put_number(p, date_serial(c.date_time, how.dates));
      p = put(p, "</v>");
      break;
    case CellKind::Error:
    case CellKind::Text:
      if (has_formula || error) {
        p = put(p, "<v>");
        p = put_escaped(p, text);
        p = put(p, "</v>");
      } else if (shared) {
        p = put(p, "<v>");
        p = put_uint(p, *shared);
        p = put(p, "</v>");
      } else {
        // Leading or trailing space, tab or line feed is marked with xml:space="preserve" so that
        // readers keep it.
        const bool preserve = !text.empty() && (is_xml_space(text.front()) || is_xml_space(text.back()));
        p = put(p, preserve ? std::string_view("<is><t xml:space=\"preserve\">") : std::string_view("<is><t>"));
        p = put_escaped(p, text);
        p = put(p, "</t></is>");
      }
      break;
  }
  out.commit(put(p, "</c>"));
}

namespace {

// ---- Comments

std::string comment_anchor(const CommentData& c) {
  // Columns and rows from 0: the box right of the cell, four rows tall.
  const uint32_t column = c.column - 1, row = c.row - 1;
  // The box starts one row above the cell, except when the cell is on the first row.
  const uint32_t top = row == 0 ? 0 : row - 1;
  // For example, a comment at B3 (column 1, row 2 from 0) gives "2, 15, 1, 10, 4, 15, 5, 16".
  return std::to_string(column + 1) + ", 15, " + std::to_string(top) + ", " + (row == 0 ? "2" : "10") + ", " +
         std::to_string(column + 3) + ", 15, " + std::to_string(top + 4) + ", 16";
}

}  // namespace

void UsedRange::add(uint32_t row, uint32_t column) {
  // A first_row of 0 marks an empty range, since rows count from 1. The first cell sets both
  // corners.
  if (first_row == 0) {
    first_row = last_row = row;
    first_column = last_column = column;
    return;
  }
  // For example, adding (3, 2) then (1, 5) gives rows 1 to 3 and columns 2 to 5.
  first_row = std::min(first_row, row);
  last_row = std::max(last_row, row);
  first_column = std::min(first_column, column);
  last_column = std::max(last_column, column);
}

void UsedRange::add(const UsedRange& other) {
  // Adding the two corners of a rectangle widens the range as much as adding all of its cells
  // would.
  if (other.first_row == 0) return;
  add(other.first_row, other.first_column);
  add(other.last_row, other.last_column);
}

void append_xml_text(std::string& out, std::string_view text) { append_escaped<1>(out, text); }
void append_xml_attribute(std::string& out, std::string_view text) { append_escaped<2>(out, text); }

std::string dimension_xml(const UsedRange& used) {
  // An empty sheet gets "A1", a single cell is written alone as in "B3", and a larger range as in
  // "B3:D9".
  std::string ref = used.first_row == 0 ? "A1" : reference(used.first_row, used.first_column);
  if (used.first_row != 0 && (used.first_row != used.last_row || used.first_column != used.last_column)) {
    ref += ':' + reference(used.last_row, used.last_column);
  }
  return "<dimension ref=\"" + ref + "\"/>";
}

std::string sheet_views_xml(bool selected) {
  return selected ? "<sheetViews><sheetView tabSelected=\"1\" workbookViewId=\"0\"/></sheetViews>"
                  : "<sheetViews><sheetView workbookViewId=\"0\"/></sheetViews>";
}

std::string sheet_format_xml(const SheetData& sheet) {
  // The format's own default height is written bare. Any other height also gets customHeight, so
  // 20 gives defaultRowHeight="20" customHeight="1".
  if (sheet.default_height == kFormatRowHeight) return "<sheetFormatPr defaultRowHeight=\"15\"/>";
  return "<sheetFormatPr defaultRowHeight=\"" + number_text(sheet.default_height) + "\" customHeight=\"1\"/>";
}

// Writes one col element for each entry of sheet.columns, with its width, hidden flag and the kept
// attributes at that column. Gaps up to column 16384 are filled at the default width wherever that
// width is not 8.43 or a kept range has attributes. Fillers are cut at kept-range edges so each
// one carries a single set of attributes, and an empty result writes no <cols>.
std::string columns_xml(const SheetData& sheet, std::span<const ColumnAttributes> kept) {
  std::string out;
  auto column = [&](uint32_t first, uint32_t last, double width, bool hidden, std::string_view attributes) {
    out += "<col min=\"" + std::to_string(first) + "\" max=\"" + std::to_string(last) + "\" width=\"" +
           number_text(stored_width(width)) + "\"" + (hidden ? " hidden=\"1\"" : "") + " customWidth=\"1\"";
    out.append(attributes).append("/>");
  };
  std::size_t k = 0;  // the first kept range that may still hold a column to write
  // The kept range that holds column `c`, and the column after the run of columns that
  // share it (or share having none).
  auto kept_at = [&](uint32_t c, uint32_t end, uint32_t& stop) -> std::string_view {
    while (k < kept.size() && kept[k].max < c) ++k;
    if (k < kept.size() && kept[k].min <= c) {
      // Take one kept range 3..5 at the default width. Filling from column 1 stops at 3 with no
      // attributes and writes nothing, then writes 3..5 with the range's attributes, then runs to
      // `end` with nothing.
      stop = std::min(end, kept[k].max + 1);
      return kept[k].attributes;
    }
    stop = k < kept.size() ? std::min(end, kept[k].min) : end;
    return {};
  };
  const bool fill_default = sheet.default_width != kFormatColumnWidth;
  uint32_t next = 1;  // the first column not yet written
  auto fill_to = [&](uint32_t end) {  // [next, end) at the default width, where needed
    while (next < end) {
      uint32_t stop;
      const std::string_view attributes = kept_at(next, end, stop);
      if (fill_default || !attributes.empty()) column(next, stop - 1, sheet.default_width, false, attributes);
      next = stop;
    }
  };
  constexpr uint32_t kLastColumn = 16'384;
  for (const ColumnData& c : sheet.columns) {
    fill_to(c.column);
    uint32_t stop;
    // The explicit column takes the kept attributes at it; its `stop` goes unused.
    column(c.column, c.column, c.width, c.hidden, kept_at(c.column, c.column + 1, stop));
    next = c.column + 1;
  }
  fill_to(kLastColumn + 1);
  return out.empty() ? out : "<cols>" + out + "</cols>";
}

UsedRange append_sheet_data(const WorkbookData& data, const SheetData& sheet, const CellXfs& xfs, std::string& out) {
  // SIZE_MAX is never reached, so the whole table goes to the sink once, from finish().
  SheetDataStream stream(sheet, xfs, [&](std::string&& piece) { out += piece; }, SIZE_MAX);
  stream.add(data, sheet.cells);
  return stream.finish();
}

std::string merge_cells_xml(const SheetData& sheet) {
  const std::vector<MergeData> merges = merges_to_write(sheet);
  if (merges.empty()) return {};
  std::string out = "<mergeCells count=\"" + std::to_string(merges.size()) + "\">";
  for (const MergeData& m : merges) {
    out += "<mergeCell ref=\"" + reference(m.start_row, m.start_col) + ":" + reference(m.end_row, m.end_col) + "\"/>";
  }
  return out + "</mergeCells>";
}

std::string legacy_drawing_xml(std::string_view relationship_id) {
  std::string out = "<legacyDrawing r:id=\"";
  // The relationship id is escaped as an attribute value.
  append_xml_attribute(out, relationship_id);
  return out + "\"/>";
}

// Puts each merge's corners in order, so B3:A1 becomes A1:B3, and drops single-cell merges. A
// merge equal to an earlier one after ordering is kept once, at its first position.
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

namespace {

// XML reads every line end as a line feed, so a comment's are written as one.
std::string with_line_feeds(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A carriage return before a line feed is dropped, and a lone one becomes a line feed.
    if (text[i] != '\r') out += text[i];
    else if (i + 1 == text.size() || text[i + 1] != '\n') out += '\n';
  }
  return out;
}

}  // namespace

// The sort is stable, so comments at one cell keep their order. They are then joined into the
// first one's record with a line feed between their texts, under the first one's author.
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

std::string comments_xml(const std::vector<CommentData>& comments) {
  // Each author is listed once, in order of first appearance, and a comment's authorId is that
  // author's position in the list.
  std::vector<std::string_view> authors;
  for (const CommentData& c : comments) {
    if (std::find(authors.begin(), authors.end(), c.author) == authors.end()) authors.push_back(c.author);
  }
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<comments xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><authors>";
  for (std::string_view author : authors) {
    out += "<author>";
    append_xml_text(out, author);
    out += "</author>";
  }
  out += "</authors><commentList>";
  for (const CommentData& c : comments) {
    const auto author = std::find(authors.begin(), authors.end(), c.author) - authors.begin();
    // Every comment is written as a single run with fixed font settings.
    out += "<comment ref=\"" + reference(c.row, c.column) + "\" authorId=\"" + std::to_string(author) +
           "\"><text><r><rPr><sz val=\"8\"/><color indexed=\"81\"/><rFont val=\"Tahoma\"/><family val=\"2\"/></rPr>"
           "<t xml:space=\"preserve\">";
    append_xml_text(out, c.text);
    out += "</t></r></text></comment>";
  }
  return out + "</commentList></comments>";
}

// `number` sets the drawing's id block: shape ids are number * 1024 plus the comment's position
// counted from 1, so for number 1 they are _x0000_s1025, _x0000_s1026 and so on. The same position
// is the z-index. Each note is hidden, and its Row and Column count from 0.
std::string comments_vml(const std::vector<CommentData>& comments, std::size_t number) {
  std::string out =
      "<xml xmlns:v=\"urn:schemas-microsoft-com:vml\" xmlns:o=\"urn:schemas-microsoft-com:office:office\" "
      "xmlns:x=\"urn:schemas-microsoft-com:office:excel\">"
      "<o:shapelayout v:ext=\"edit\"><o:idmap v:ext=\"edit\" data=\"" +
      std::to_string(number) +
      "\"/></o:shapelayout>"
      "<v:shapetype id=\"_x0000_t202\" coordsize=\"21600,21600\" o:spt=\"202\" path=\"m,l,21600r21600,l21600,xe\">"
      "<v:stroke joinstyle=\"miter\"/><v:path gradientshapeok=\"t\" o:connecttype=\"rect\"/></v:shapetype>";
  std::size_t z = 0;
  for (const CommentData& c : comments) {
    const std::size_t shape = number * 1024 + ++z;
    out += "<v:shape id=\"_x0000_s" + std::to_string(shape) +
           "\" type=\"#_x0000_t202\" style=\"position:absolute;margin-left:59.25pt;margin-top:1.5pt;width:108pt;"
           "height:59.25pt;z-index:" +
           std::to_string(z) +
           ";visibility:hidden\" fillcolor=\"#ffffe1\" o:insetmode=\"auto\">"
           "<v:fill color2=\"#ffffe1\"/><v:shadow on=\"t\" color=\"black\" obscured=\"t\"/>"
           "<v:path o:connecttype=\"none\"/><v:textbox style=\"mso-direction-alt:auto\">"
           "<div style=\"text-align:left\"></div></v:textbox>"
           "<x:ClientData ObjectType=\"Note\"><x:MoveWithCells/><x:SizeWithCells/><x:Anchor>" +
           comment_anchor(c) + "</x:Anchor><x:AutoFill>False</x:AutoFill><x:Row>" + std::to_string(c.row - 1) +
           "</x:Row><x:Column>" + std::to_string(c.column - 1) + "</x:Column></x:ClientData></v:shape>";
  }
  return out + "</xml>";
}

}  // namespace pelorix::xlsx
