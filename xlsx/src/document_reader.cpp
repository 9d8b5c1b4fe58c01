/*
 * Reads a JSON export document into WorkbookData. Parser is a pull tokenizer over the text.
 * DocumentReader walks the expected shape with it: a top object whose "sheets" array holds sheet
 * objects, each with cells, dimensions and comments. Cell text, formulas and style ids go into
 * book_, which is also the running count used to label sheets in messages. Every malformed or
 * incomplete input throws Error, and members the reader does not know are skipped by the
 * non-recursive skip_value.
 */
#include "pelorix/xlsx/document_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "pelorix/base/utf8.h"
#include "pelorix/xlsx/error.h"

namespace pelorix::xlsx {
namespace {

// Holds both readings of a number. `fits` is set only when the text is integral and from_chars
// parsed it into int64, and `value` is then exactly that integer converted.
struct Number {
  double value = 0;
  bool integral = false;  // written without a point or an exponent
  int64_t integer = 0;    // when integral and within 64 bits
  bool fits = false;
};

// A pull parser over the document text. Every failure throws Error with the
// offset at fault.
class Parser {
 public:
  // begin_ is kept only so fail() can report the offset of p_.
  explicit Parser(std::string_view text) : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  [[noreturn]] void fail(std::string_view what) const {
    throw Error("not an export document: " + std::string(what) + " at offset " + std::to_string(p_ - begin_));
  }

  void skip_space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  char peek() {
    skip_space();
    // Yields '\0' at the end of the text, which no caller accepts as a token.
    return p_ == end_ ? '\0' : *p_;
  }
  void expect(char c) {
    if (peek() != c) fail(std::string("expected '") + c + "'");
    ++p_;
  }
  void finish() {
    // The p_ check also catches a NUL byte inside the text, which peek() reports the same way as
    // the end.
    if (peek() != '\0' || p_ != end_) fail("unexpected text after the document");
  }

  // Calls member(key) for each member; member consumes the value.
  template <class F>
  void object(F&& member) {
    expect('{');
    // An empty object never calls `member`.
    if (peek() == '}') {
      ++p_;
      return;
    }
    std::string key;
    while (true) {
      member_name(key);
      // `member` must consume exactly one value; the loop then expects ',' or '}'.
      member(std::string_view(key));
      const char c = peek();
      ++p_;
      if (c == '}') return;
      if (c != ',') {
        // Steps back so the offset in the message points at the unexpected character.
        --p_;
        fail("expected ',' or '}'");
      }
    }
  }

  template <class F>
  void array(F&& item) {
    expect('[');
    if (peek() == ']') {
      ++p_;
      return;
    }
    while (true) {
      item();
      const char c = peek();
      ++p_;
      if (c == ']') return;
      if (c != ',') {
        --p_;
        fail("expected ',' or ']'");
      }
    }
  }

  bool is_null() {
    // Consumes "null" only on a match; otherwise only leading space is skipped.
    if (peek() == 'n' && literal("null")) return true;
    return false;
  }

  void string_into(std::string& out) {
    if (peek() != '"') fail("expected a string");
    ++p_;
    while (true) {
      const char* run = p_;
      while (p_ != end_ && *p_ != '"' && *p_ != '\\' && static_cast<unsigned char>(*p_) >= 0x20) ++p_;
      out.append(run, p_);
      if (p_ == end_) fail("unterminated string");
      if (*p_ == '"') {
        ++p_;
        return;
      }
      if (*p_ != '\\') fail("control character in a string");
      ++p_;
      if (p_ == end_) fail("unterminated string");
      const char e = *p_++;
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': append_utf8(out, code_point()); break;
        default: fail("invalid escape in a string");
      }
    }
  }

  std::string string() {
    std::string s;
    string_into(s);
    return s;
  }

  bool boolean() {
    const char c = peek();
    if (c == 't' && literal("true")) return true;
    if (c == 'f' && literal("false")) return false;
    fail("expected true or false");
  }

  // A number; NaN, Infinity and -Infinity as Python's json module writes them.
  Number number() {
    Number n;
    const char c = peek();
    // The non-finite literals leave `integral` and `fits` false, so count() rejects them.
    if (c == 'N' && literal("NaN")) return n.value = std::numeric_limits<double>::quiet_NaN(), n;
    if (c == 'I' && literal("Infinity")) return n.value = std::numeric_limits<double>::infinity(), n;
    // Looks one character past '-' so that "-Infinity" is not read as a sign with no digits.
    if (c == '-' && end_ - p_ > 1 && p_[1] == 'I') {
      ++p_;
      if (literal("Infinity")) return n.value = -std::numeric_limits<double>::infinity(), n;
      fail("expected a number");
    }
    const char* start = p_;
    // Leading zeros such as "007" are accepted.
    if (p_ != end_ && *p_ == '-') ++p_;
    const char* digits = p_;
    while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    if (p_ == digits) fail("expected a number");
    n.integral = true;
    if (p_ != end_ && *p_ == '.') {
      n.integral = false;
      ++p_;
      const char* fraction = p_;
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
      if (p_ == fraction) fail("expected digits after the point");
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      n.integral = false;
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      const char* exponent = p_;
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
      if (p_ == exponent) fail("expected digits in the exponent");
    }
    // Integers within int64 are kept exactly, e.g. 9007199254740993 in `integer` even though
    // `value` rounds.
    if (n.integral) n.fits = std::from_chars(start, p_, n.integer).ec == std::errc();
    if (n.fits) {
      n.value = static_cast<double>(n.integer);
    } else {
      const auto result = std::from_chars(start, p_, n.value);
      // A result outside double's range becomes an infinity of the written sign, e.g. 1e400 gives
      // +infinity instead of an error.
      if (result.ec == std::errc::result_out_of_range) {
        n.value = *start == '-' ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
      } else if (result.ec != std::errc()) {
        fail("expected a number");
      }
    }
    return n;
  }

  // Whole numbers within [0, 2^32): the row and column numbers of the document.
  uint32_t count(std::string_view what) {
    const Number n = number();
    // Rejects "3.0" and "3e0" as non-integral, as well as negatives, values past 2^32 - 1 and
    // integers too long for int64.
    if (!n.integral || !n.fits || n.integer < 0 || n.integer > std::numeric_limits<uint32_t>::max()) {
      fail(std::string(what) + " must be a whole number from 0 to 4294967295");
    }
    return static_cast<uint32_t>(n.integer);
  }

  // A size that may be null (a non-finite height or width is exported as null).
  double size() {
    if (is_null()) return std::numeric_limits<double>::quiet_NaN();
    return number().value;
  }

  // Any value, without recursion: an ignored member may nest deeper than the stack
  // would allow. `closers` holds the bracket each open container still awaits.
  void skip_value() {
    // `ignored` is reused for every skipped string and member name.
    std::string closers, ignored;
    while (true) {
      const char c = peek();  // at the start of a value
      if (c == '{' || c == '[') {
        ++p_;
        const char close = c == '{' ? '}' : ']';
        // For a non-empty container, the awaited closer is pushed, and an object's first member
        // name is read before looping back to parse its value.
        if (peek() != close) {
          closers.push_back(close);
          if (close == '}') member_name(ignored);
          continue;
        }
        // An empty container is a whole value at once.
        ++p_;
      } else {
        skip_scalar(c, ignored);
      }
      // Pops one level per closing bracket, e.g. after the 1 in "[[1]]" both ']' are consumed and
      // the loop returns.
      while (true) {  // after a whole value: close containers, or go on to the next item
        if (closers.empty()) return;
        const char next = peek();
        if (next == closers.back()) {
          ++p_;
          closers.pop_back();
        } else if (next == ',') {
          ++p_;
          // Inside an object, the next member's name is read before the loop parses its value.
          if (closers.back() == '}') member_name(ignored);
          break;
        } else {
          fail(closers.back() == '}' ? "expected ',' or '}'" : "expected ',' or ']'");
        }
      }
    }
  }

 private:
  // A member's name and its ':'.
  void member_name(std::string& key) {
    if (peek() != '"') fail("expected a member name");
    key.clear();
    string_into(key);
    expect(':');
  }

  void skip_scalar(char first, std::string& scratch) {
    switch (first) {
      case '"':
        scratch.clear();
        string_into(scratch);
        return;
      case 't':
      case 'f': boolean(); return;
      case 'n':
        if (!is_null()) fail("expected a value");
        return;
      // Anything else must be a number, so a stray character fails with "expected a number".
      default: number(); return;
    }
  }

  bool literal(std::string_view word) {
    // A prefix match only: in "nullx" the "x" is left for the caller's next check.
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) return false;
    p_ += word.size();
    return true;
  }

  uint32_t hex4() {
    if (end_ - p_ < 4) fail("invalid \\u escape");
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = *p_++;
      const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) fail("invalid \\u escape");
      v = v << 4 | static_cast<uint32_t>(d);
    }
    return v;
  }

  uint32_t code_point() {
    const uint32_t first = hex4();
    // Code points outside the surrogate range are returned as they are.
    if (first < 0xD800 || first > 0xDFFF) return first;
    if (first > 0xDBFF || end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') fail("unpaired surrogate in a \\u escape");
    p_ += 2;
    const uint32_t second = hex4();
    if (second < 0xDC00 || second > 0xDFFF) fail("unpaired surrogate in a \\u escape");
    // For example, D83D then DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
    return 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00);
  }

  const char* begin_;
  const char* p_;
  const char* end_;
};

// "2024-01-05T10:20:30", optionally ".250" (1 to 9 digits): the document's date-times.
std::optional<DateTime> parse_date_time(std::string_view s) {
  // Checks a fixed layout by position: exactly 19 characters, or those plus '.' and 1 to 9 digits.
  // A zone or any other trailing text fails.
  auto digits = [&](std::size_t at, std::size_t n, int& out) {
    if (at + n > s.size()) return false;
    out = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      out = out * 10 + (s[i] - '0');
    }
    return true;
  };
  int year, month, day, hour, minute, second;
  if (s.size() < 19 || !digits(0, 4, year) || s[4] != '-' || !digits(5, 2, month) || s[7] != '-' ||
      !digits(8, 2, day) || s[10] != 'T' || !digits(11, 2, hour) || s[13] != ':' || !digits(14, 2, minute) ||
      s[16] != ':' || !digits(17, 2, second)) {
    return std::nullopt;
  }
  uint32_t nanosecond = 0;
  if (s.size() > 19) {
    // A size of 20 gives 0 places, a point with no digits, which is rejected.
    const std::size_t places = s.size() - 20;
    int fraction;
    if (s[19] != '.' || places < 1 || places > 9 || !digits(20, places, fraction)) return std::nullopt;
    nanosecond = static_cast<uint32_t>(fraction);
    // Scales the digits to nanoseconds, e.g. ".25" gives 25 × 10^7 = 250,000,000.
    for (std::size_t i = places; i < 9; ++i) nanosecond *= 10;
  }
  DateTime dt{static_cast<int16_t>(year), static_cast<uint8_t>(month), static_cast<uint8_t>(day),
              static_cast<uint8_t>(hour), static_cast<uint8_t>(minute), static_cast<uint8_t>(second), nanosecond};
  if (validate_date_time(dt) != DateTimeError::None) return std::nullopt;
  return dt;
}

class DocumentReader {
 public:
  explicit DocumentReader(std::string_view json) : in_(json) {}

  // The top level must be an object, and a "sheets" member is required. Other members are skipped,
  // and text after the object is rejected. A repeated "sheets" appends the sheets of both arrays.
  WorkbookData read() {
    if (in_.peek() != '{') in_.fail("expected an object with \"sheets\"");
    bool has_sheets = false;
    in_.object([&](std::string_view key) {
      if (key != "sheets") return in_.skip_value();
      has_sheets = true;
      in_.array([&] { book_.sheets.push_back(sheet()); });
    });
    if (!has_sheets) throw Error("not an export document: it has no \"sheets\"");
    in_.finish();
    // Moves book_ out, so read() gives a result only once.
    return std::move(book_);
  }

 private:
  [[noreturn]] void missing(std::string_view what, std::string_view key) const {
    throw Error("not an export document: " + std::string(what) + " has no \"" + std::string(key) + "\"");
  }

  // Sheets are pushed only after they are read, so the sheet being read is one past the count,
  // e.g. "sheet 3" after two.
  std::string sheet_label() const { return "sheet " + std::to_string(book_.sheets.size() + 1); }

  SheetData sheet() {
    SheetData s;
    // All these members are required except merge_cells.
    bool name = false, state = false, cells = false, rows = false, columns = false, comments = false;
    in_.object([&](std::string_view key) {
      if (key == "name") {
        s.name = in_.string();
        name = true;
      } else if (key == "sheet_state") {
        s.state = in_.string();
        state = true;
      } else if (key == "merge_cells") {
        in_.array([&] { s.merges.push_back(merge()); });
      } else if (key == "cells") {
        in_.array([&] { s.cells.push_back(cell()); });
        cells = true;
      } else if (key == "row_dimensions") {
        dimensions(s, true);
        rows = true;
      } else if (key == "column_dimensions") {
        dimensions(s, false);
        columns = true;
      } else if (key == "comments") {
        in_.array([&] { s.comments.push_back(comment()); });
        comments = true;
      } else {
        in_.skip_value();
      }
    });
    const std::string label = sheet_label();
    if (!name) missing(label, "name");
    if (!state) missing(label, "sheet_state");
    if (!cells) missing(label, "cells");
    if (!rows) missing(label, "row_dimensions");
    if (!columns) missing(label, "column_dimensions");
    if (!comments) missing(label, "comments");
    // The document lists cells in sheet order; one written otherwise is put in order.
    std::stable_sort(s.cells.begin(), s.cells.end(), [](const CellData& a, const CellData& b) {
      return a.row != b.row ? a.row < b.row : a.column < b.column;
    });
    return s;
  }

  MergeData merge() {
    uint32_t v[4];
    std::size_t n = 0;
    in_.array([&] {
      // Fails on the fifth number at once, rather than after the array ends.
      if (n == 4) in_.fail("a merged range has four numbers");
      v[n] = in_.count("a merged range's numbers");
      ++n;
    });
    if (n != 4) in_.fail("a merged range has four numbers");
    return {v[0], v[1], v[2], v[3]};
  }

  CellData cell() {
    CellData c;
    bool row = false, column = false, value = false, data_type_seen = false;
    bool text_value = false;
    std::string data_type;
    in_.object([&](std::string_view key) {
      if (key == "row") {
        c.row = in_.count("a cell's row");
        row = true;
      } else if (key == "column") {
        c.column = in_.count("a cell's column");
        column = true;
      } else if (key == "value") {
        value = true;
        // The kind is settled only after all members are read, since data_type may come after
        // value.
        text_value = read_value(c);
      } else if (key == "formula") {
        c.has_formula = true;
        // scratch_ is one buffer reused for each string that is only handed on to book_.
        scratch_.clear();
        in_.string_into(scratch_);
        c.formula = book_.add_text(scratch_);
      } else if (key == "data_type") {
        data_type = in_.string();
        data_type_seen = true;
      } else if (key == "style_id") {
        scratch_.clear();
        in_.string_into(scratch_);
        c.style = book_.style_index(scratch_);
      } else {
        in_.skip_value();  // hidden_value is not rendered
      }
    });
    const std::string label = "a cell of " + sheet_label();
    if (!row) missing(label, "row");
    if (!column) missing(label, "column");
    if (!value) missing(label, "value");
    if (!data_type_seen) missing(label, "data_type");
    // An error-typed string that is_error_value accepts becomes an Error cell. Any other string
    // cell not typed "s" becomes DateTime if it matches parse_date_time's layout, and otherwise
    // stays Text.
    if (text_value && data_type == "e" && is_error_value(book_.text(c.text))) {
      c.kind = CellKind::Error;  // as a book's cell of that data type
    } else if (text_value && data_type != "s") {
      if (auto dt = parse_date_time(book_.text(c.text))) {
        c.kind = CellKind::DateTime;
        c.date_time = *dt;
      }
    }
    return c;
  }

  // Reads "value" into `c`; true for a string (text, or a date-time by its layout).
  bool read_value(CellData& c) {
    switch (in_.peek()) {
      case 'n':
        if (!in_.is_null()) in_.fail("expected a value");
        c.kind = CellKind::Empty;
        return false;
      case 't':
      case 'f':
        c.kind = CellKind::Bool;
        // A boolean is kept as 1 or 0 in `number`.
        c.number = in_.boolean() ? 1 : 0;
        return false;
      case '"':
        scratch_.clear();
        in_.string_into(scratch_);
        c.kind = CellKind::Text;
        c.text = book_.add_text(scratch_);
        return true;
      default: {
        const Number n = in_.number();
        c.number = n.value;
        // NaN and the infinities make the cell Empty, though `number` still holds the value.
        c.kind = std::isfinite(n.value) ? CellKind::Number : CellKind::Empty;
        return false;
      }
    }
  }

  void dimensions(SheetData& s, bool rows) {
    // `rows` selects between the row and column keys and targets. The default size is required,
    // and entries are optional.
    const std::string_view entries_key = rows ? "rows" : "columns";
    const std::string_view default_key = rows ? "default_height" : "default_width";
    bool has_default = false;
    in_.object([&](std::string_view key) {
      if (key == entries_key) {
        // The entries' keys are ignored; each entry's number comes from its own row_num or
        // col_num.
        in_.object([&](std::string_view) { rows ? s.rows.push_back(row_entry()) : s.columns.push_back(column_entry()); });
      } else if (key == default_key) {
        (rows ? s.default_height : s.default_width) = in_.size();
        has_default = true;
      } else {
        in_.skip_value();
      }
    });
    if (!has_default) missing(std::string(rows ? "the row dimensions" : "the column dimensions") + " of " + sheet_label(), default_key);
    // One entry per number, the last one given winning, as in a map.
    auto by_number = [](const auto& a, const auto& b) { return number_of(a) < number_of(b); };
    // After the stable sort, unique over reverse iterators keeps the last entry of each number and
    // moves the kept ones to the back. The erase then drops the front. For example, 3a, 1, 3b
    // becomes 1, 3b.
    auto dedupe = [&](auto& v) {
      std::stable_sort(v.begin(), v.end(), by_number);
      auto last = std::unique(v.rbegin(), v.rend(), [](const auto& a, const auto& b) { return number_of(a) == number_of(b); });
      v.erase(v.begin(), last.base());
    };
    if (rows) dedupe(s.rows);
    else dedupe(s.columns);
  }
  static uint32_t number_of(const RowData& r) { return r.row; }
  static uint32_t number_of(const ColumnData& c) { return c.column; }

  RowData row_entry() {
    RowData r{0, 0, false};
    bool number = false, size = false, hidden = false;
    in_.object([&](std::string_view key) {
      if (key == "row_num") r.row = in_.count("a row number"), number = true;
      else if (key == "height") r.height = in_.size(), size = true;
      else if (key == "hidden") r.hidden = in_.boolean(), hidden = true;
      else in_.skip_value();
    });
    const std::string label = "a row entry of " + sheet_label();
    if (!number) missing(label, "row_num");
    if (!size) missing(label, "height");
    if (!hidden) missing(label, "hidden");
    return r;
  }

  ColumnData column_entry() {
    ColumnData c{0, 0, false};
    bool number = false, size = false, hidden = false;
    in_.object([&](std::string_view key) {
      if (key == "col_num") c.column = in_.count("a column number"), number = true;
      else if (key == "width") c.width = in_.size(), size = true;
      else if (key == "hidden") c.hidden = in_.boolean(), hidden = true;
      else in_.skip_value();
    });
    const std::string label = "a column entry of " + sheet_label();
    if (!number) missing(label, "col_num");
    if (!size) missing(label, "width");
    if (!hidden) missing(label, "hidden");
    return c;
  }

  CommentData comment() {
    CommentData c{0, 0, {}, {}};
    bool row = false, column = false, author = false, text = false;
    in_.object([&](std::string_view key) {
      if (key == "row") c.row = in_.count("a comment's row"), row = true;
      else if (key == "column") c.column = in_.count("a comment's column"), column = true;
      else if (key == "author") c.author = in_.string(), author = true;
      else if (key == "text") c.text = in_.string(), text = true;
      else in_.skip_value();
    });
    const std::string label = "a comment of " + sheet_label();
    if (!row) missing(label, "row");
    if (!column) missing(label, "column");
    if (!author) missing(label, "author");
    if (!text) missing(label, "text");
    return c;
  }

  // The parser, the workbook being built, and a string buffer reused across members.
  Parser in_;
  WorkbookData book_;
  std::string scratch_;
};

}  // namespace

// Each call builds a fresh reader, since read() moves its result out.
WorkbookData read_document(std::string_view json) { return DocumentReader(json).read(); }

}  // namespace pelorix::xlsx
