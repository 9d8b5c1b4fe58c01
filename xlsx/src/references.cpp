/*
 * Parses A1-style cell and range references and rewrites the references inside a formula, shifted
 * by a row and column offset. parse_side reads one side of a reference into a Part, move shifts
 * its relative coordinates and checks them against the grid, and append writes the Part back out.
 * append_moved_formula scans the formula once: quoted text, bracketed runs and words that are not
 * references are copied as they are, and each reference goes through that read, move and write
 * cycle.
 */
#include "pelorix/xlsx/references.h"

#include <charconv>

namespace pelorix::xlsx {
namespace {

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Characters that continue a name, number or reference.
bool is_word(char c) {
  // Bytes from 0x80 up count as word characters, so a reference glued to a UTF-8 letter is taken
  // as part of a longer name.
  return is_letter(c) || is_digit(c) || c == '_' || c == '.' || c == '\\' || static_cast<unsigned char>(c) >= 0x80;
}

// One side of a reference: a column, a row, or both, each maybe absolute.
struct Part {
  bool has_column = false, has_row = false;
  bool absolute_column = false, absolute_row = false;
  int64_t column = 0, row = 0;
  std::size_t end = 0;  // position after the part

  bool is_cell() const { return has_column && has_row; }
  bool same_kind(const Part& o) const { return has_column == o.has_column && has_row == o.has_row; }
};

// Starting at `i`, reads an optional '$', up to three letters, another optional '$' and up to
// seven digits. Letters are read without regard to case as a base-26 column with no zero digit, so
// "AB" is 1 * 26 + 2 = 28. A fourth letter, an eighth digit, a column past kMaxColumn or a row
// outside 1..kMaxRow fails the whole side. A '$' before a lone row marks that row absolute, so
// "$5" is absolute row 5.
std::optional<Part> parse_side(std::string_view s, std::size_t i) {
  Part p;
  bool dollar = i < s.size() && s[i] == '$';
  if (dollar) ++i;
  const std::size_t letters = i;
  while (i < s.size() && is_letter(s[i]) && i - letters <= 3) ++i;
  if (i - letters > 3) return std::nullopt;
  if (i > letters) {
    int64_t column = 0;
    // Clearing bit 0x20 makes 'b' count as 'B'.
    for (std::size_t k = letters; k < i; ++k) column = column * 26 + ((s[k] & ~0x20) - 'A' + 1);
    if (column > kMaxColumn) return std::nullopt;
    p.has_column = true;
    p.absolute_column = dollar;
    p.column = column;
    dollar = i < s.size() && s[i] == '$';
    if (dollar) ++i;
  }
  const std::size_t numbers = i;
  while (i < s.size() && is_digit(s[i]) && i - numbers <= 7) ++i;
  if (i - numbers > 7) return std::nullopt;
  if (i > numbers) {
    int64_t row = 0;
    for (std::size_t k = numbers; k < i; ++k) row = row * 10 + (s[k] - '0');
    if (row < 1 || row > kMaxRow) return std::nullopt;
    p.has_row = true;
    p.absolute_row = dollar;
    p.row = row;
  } else if (dollar) {
    return std::nullopt;  // "A$" with no row
  }
  if (!p.has_column && !p.has_row) return std::nullopt;
  p.end = i;
  return p;
}

// Moves the relative parts; false when the result leaves the grid.
bool move(Part& p, int64_t rows, int64_t columns) {
  // Absolute parts stay where they are: B$2 moved by 3 rows and 1 column becomes C$2.
  if (p.has_column && !p.absolute_column) p.column += columns;
  if (p.has_row && !p.absolute_row) p.row += rows;
  return (!p.has_column || (p.column >= 1 && p.column <= kMaxColumn)) &&
         (!p.has_row || (p.row >= 1 && p.row <= kMaxRow));
}

// Written in place: a long shared formula is copied into every cell of its range.
void append(std::string& out, const Part& p) {
  char text[2 + 3 + 7];  // "$XFD$1048576"
  char* at = text;
  if (p.has_column) {
    if (p.absolute_column) *at++ = '$';
    char letters[3];
    int n = 0;
    // For column 28, (28 - 1) % 26 gives 'B' and (28 - 1) / 26 = 1 then gives 'A'; the letters
    // come out last first and are written in reverse as "AB".
    for (auto column = static_cast<unsigned>(p.column); column != 0; column = (column - 1) / 26) {
      letters[n++] = static_cast<char>('A' + (column - 1) % 26);
    }
    while (n > 0) *at++ = letters[--n];
  }
  if (p.has_row) {
    if (p.absolute_row) *at++ = '$';
    at = std::to_chars(at, text + sizeof text, p.row).ptr;
  }
  out.append(text, static_cast<std::size_t>(at - text));
}

// A reference ends where no name or call continues it.
bool ends_reference(std::string_view s, std::size_t i) {
  // This is why "LOG10(" reads as a call and "A1_x" as one longer word.
  return i >= s.size() || !(is_word(s[i]) || s[i] == '(' || s[i] == '!' || s[i] == '$');
}

// Copies the quoted run that opens at `i` (closed by the same quote, doubled quotes
// standing for one) and returns the position after it.
std::size_t copy_quoted(std::string_view s, std::size_t i, std::string& out) {
  // An unclosed quote copies the rest of the formula. For 'It''s'!A1, the whole of 'It''s' is
  // copied and the position of '!' is returned.
  const char quote = s[i];
  std::size_t k = i + 1;
  for (; k < s.size(); ++k) {
    if (s[k] != quote) continue;
    if (k + 1 < s.size() && s[k + 1] == quote) {
      ++k;
      continue;
    }
    break;
  }
  const std::size_t end = k < s.size() ? k + 1 : s.size();
  out.append(s.substr(i, end - i));
  return end;
}

// Copies up to the ']' that brings the nesting back to zero, so [T[C]] stays whole and nothing
// inside it is moved. With no such ']', the rest of the formula is copied.
std::size_t copy_brackets(std::string_view s, std::size_t i, std::string& out) {
  int depth = 0;
  std::size_t k = i;
  for (; k < s.size(); ++k) {
    if (s[k] == '[') ++depth;
    else if (s[k] == ']' && --depth == 0) break;
  }
  const std::size_t end = k < s.size() ? k + 1 : s.size();
  out.append(s.substr(i, end - i));
  return end;
}

}  // namespace

std::optional<Coordinate> parse_cell_reference(std::string_view text) {
  // Accepts only a plain reference such as "B3" that covers the whole text. A '$' on either part,
  // a column or row alone, or trailing text returns nothing.
  if (text.empty() || text[0] == '$') return std::nullopt;
  auto p = parse_side(text, 0);
  if (!p || !p->is_cell() || p->absolute_row || p->end != text.size()) return std::nullopt;
  return Coordinate{static_cast<uint32_t>(p->row), static_cast<uint16_t>(p->column)};
}

// Without a colon the single cell is both corners. The corners are kept in the order written, and
// an empty side such as "B3:" fails.
std::optional<MergedRange> parse_range_reference(std::string_view text) {
  const auto colon = text.find(':');
  auto first = parse_cell_reference(text.substr(0, colon));
  auto last = colon == std::string_view::npos ? first : parse_cell_reference(text.substr(colon + 1));
  if (!first || !last) return std::nullopt;
  return MergedRange{first->row, last->row, first->column, last->column};
}

// For example, "A1+$B$2" moved by 2 rows and 1 column appends "B3+$B$2". A reference or range that
// any move pushes off the grid is written as "#REF!" in its place.
void append_moved_formula(std::string& out, std::string_view s, int64_t rows, int64_t columns) {
  out.reserve(out.size() + s.size() + 8);
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '"' || c == '\'') {
      i = copy_quoted(s, i, out);
      continue;
    }
    if (c == '[') {
      i = copy_brackets(s, i, out);
      continue;
    }
    if (!(is_word(c) || c == '$')) {
      out += c;
      ++i;
      continue;
    }
    // A word: a reference when it starts here (not inside a longer name) and parses.
    if (i == 0 || !(is_word(s[i - 1]) || s[i - 1] == '$')) {
      if (auto first = parse_side(s, i)) {
        std::optional<Part> second;
        if (first->end < s.size() && s[first->end] == ':') second = parse_side(s, first->end + 1);
        // A range needs two sides of one kind, such as A1:B2, A:C or 1:3. A lone column or row is
        // not a reference and falls through to be copied as a word.
        if (second && second->same_kind(*first) && ends_reference(s, second->end)) {
          Part a = *first, b = *second;
          if (move(a, rows, columns) && move(b, rows, columns)) {
            append(out, a);
            out += ':';
            append(out, b);
          } else {
            out += "#REF!";
          }
          i = second->end;
          continue;
        }
        if (first->is_cell() && ends_reference(s, first->end)) {
          Part a = *first;
          if (move(a, rows, columns)) append(out, a);
          else out += "#REF!";
          i = first->end;
          continue;
        }
      }
    }
    // SUM, Sheet1 and the LOG10 of "LOG10(" are each copied as one run, so no tail of them is read
    // as a reference.
    const std::size_t start = i;
    while (i < s.size() && (is_word(s[i]) || s[i] == '$')) ++i;
    out.append(s.substr(start, i - start));
  }
}

}  // namespace pelorix::xlsx
