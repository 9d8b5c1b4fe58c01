// The Unicode rules of the core's texts: full upper-case mapping and White_Space.
// UTF-8 itself (encoding, decoding, checking) is pelorix/base/utf8.h.
#pragma once

#include <string>
#include <string_view>

namespace pelorix {

inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

// Equality with the ASCII letters of both sides taken in either case (no other folding).
inline bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// Upper-cases UTF-8 text with the full Unicode case mapping ("ß" -> "SS",
// "ﬁ" -> "FI"), as Python's str.upper() does. Invalid UTF-8 bytes are copied as they are.
std::string to_upper_full(std::string_view utf8);

// Strips leading and trailing characters with the Unicode White_Space property
// (U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000). Allocates nothing.
std::string_view trim_white_space(std::string_view utf8);

}  // namespace pelorix
