/*
 * Converts columns between numbers and letters, where 1 is "A", 26 is "Z" and 27 is "AA", and
 * renders A1 references.
 */
#include "pelorix/coordinate.h"

#include <algorithm>

namespace pelorix {

std::string debug_text(Coordinate c) {
  std::string out = "Coordinate { row: ";
  out += std::to_string(c.row);
  out += ", column: ";
  out += std::to_string(c.column);
  out += " }";
  return out;
}

// Bijective base 26: 28 gives d=27 ('B'), then n=1 gives 'A', reversed to "AB". Column 0 yields an
// empty string.
std::string column_letters(uint16_t column) {
  std::string letters;
  unsigned n = column;
  while (n != 0) {
    unsigned d = n - 1;
    letters.push_back(static_cast<char>('A' + d % 26));
    n = d / 26;
  }
  std::reverse(letters.begin(), letters.end());
  return letters;
}

// Accepts one to three uppercase letters only: "AB" gives 1*26+2=28.
std::optional<uint16_t> column_number(std::string_view letters) {
  if (letters.empty() || letters.size() > 3) return std::nullopt;
  unsigned n = 0;
  for (char ch : letters) {
    if (ch < 'A' || ch > 'Z') return std::nullopt;
    n = n * 26 + static_cast<unsigned>(ch - 'A' + 1);
  }
  return static_cast<uint16_t>(n);  // three letters give at most 18278
}

std::string a1_text(Coordinate c) {
  std::string out = column_letters(c.column);
  out += std::to_string(c.row);
  return out;
}

}  // namespace pelorix
