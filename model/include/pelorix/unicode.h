// The Unicode rules the core and the file formats need: UTF-8 encoding, full
// upper-case mapping and White_Space.
#pragma once

#include <string>
#include <string_view>

namespace pelorix {

// Appends code point `cp` (at most U+10FFFF) to `out` as UTF-8.
void append_utf8(std::string& out, char32_t cp);

// Upper-cases UTF-8 text with the full Unicode case mapping ("ß" -> "SS",
// "ﬁ" -> "FI"), as Python's str.upper() does. Invalid UTF-8 bytes are copied as they are.
std::string to_upper_full(std::string_view utf8);

// Strips leading and trailing characters with the Unicode White_Space property
// (U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000). Allocates nothing.
std::string_view trim_white_space(std::string_view utf8);

// Well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF: the rule
// of expat and of Python's strict decoder), checked piece by piece: a sequence may
// straddle two pieces.
class Utf8Check {
 public:
  bool ok(std::string_view piece);  // false at the first byte that breaks the rule
  bool complete() const { return pending_ == 0; }  // no sequence left cut short

 private:
  int pending_ = 0;
  unsigned char low_ = 0x80, high_ = 0xBF;
};

// Whether `bytes` is well-formed UTF-8, whole.
inline bool is_valid_utf8(std::string_view bytes) {
  Utf8Check check;
  return check.ok(bytes) && check.complete();
}

}  // namespace pelorix
