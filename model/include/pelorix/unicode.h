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

// Whether `bytes` is well-formed UTF-8: no overlong forms, no surrogates, nothing
// above U+10FFFF, no sequence cut short (the rule Python's strict decoder applies).
bool is_valid_utf8(std::string_view bytes);

}  // namespace pelorix
