// The Unicode rules of the core's texts: full upper-case mapping and White_Space.
// UTF-8 itself (encoding, decoding, checking) is pelorix/base/utf8.h.
#pragma once

#include <string>
#include <string_view>

namespace pelorix {

// Upper-cases UTF-8 text with the full Unicode case mapping ("ß" -> "SS",
// "ﬁ" -> "FI"), as Python's str.upper() does. Invalid UTF-8 bytes are copied as they are.
std::string to_upper_full(std::string_view utf8);

// Strips leading and trailing characters with the Unicode White_Space property
// (U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000). Allocates nothing.
std::string_view trim_white_space(std::string_view utf8);

}  // namespace pelorix
