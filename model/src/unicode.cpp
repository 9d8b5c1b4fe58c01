/*
 * Upper-cases UTF-8 text and trims Unicode White_Space from both of its ends. to_upper_full copies
 * runs of ASCII through a byte-wise map. It decodes each other code point and looks it up first in
 * the table of evenly spaced runs, then in the table of code points that map to several. A code
 * point in neither table, and any byte that does not decode, is kept unchanged. White space is
 * matched on its UTF-8 bytes directly, without decoding.
 */
#include "pelorix/unicode.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "pelorix/base/utf8.h"

namespace pelorix {
namespace {

// A run covers count code points from first, stride apart, each mapping to itself plus delta:
// first 1000, count 3, stride 2 covers 1000, 1002 and 1004.
struct UpperRun {
  uint32_t first;
  int32_t delta;
  uint8_t count;
  uint8_t stride;
};

struct UpperSpecial {
  uint32_t from;
  // Up to three code points; a zero marks an unused slot and is skipped.
  char32_t to[3];
};

#include "unicode_upper_table.inc"

// Appends the upper case of a non-ASCII code point.
void append_upper(std::string& out, char32_t cp) {
  // upper_bound returns the first run starting above cp, so the run before it is the last one
  // starting at or below cp; kUpperRuns must be sorted by first.
  const auto run = std::upper_bound(std::begin(kUpperRuns), std::end(kUpperRuns), cp,
                                    [](char32_t c, const UpperRun& r) { return c < r.first; });
  if (run != std::begin(kUpperRuns)) {
    const UpperRun& r = *std::prev(run);
    const uint32_t offset = cp - r.first;
    // With the run above, cp 1003 gives offset 3, which is inside the run but not a multiple of 2,
    // so it falls through to the specials.
    if (offset < uint32_t{r.count} * r.stride && offset % r.stride == 0) {
      append_utf8(out, static_cast<char32_t>(static_cast<int32_t>(cp) + r.delta));
      return;
    }
  }
  // kUpperSpecials must be sorted by from for this search.
  const auto special = std::lower_bound(std::begin(kUpperSpecials), std::end(kUpperSpecials), cp,
                                        [](const UpperSpecial& s, char32_t c) { return s.from < c; });
  if (special != std::end(kUpperSpecials) && special->from == cp) {
    for (char32_t to : special->to) {
      if (to != 0) append_utf8(out, to);
    }
    return;
  }
  append_utf8(out, cp);
}

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c; }

// Length of the White_Space character that starts at s[i], or 0.
std::size_t white_space_at(std::string_view s, std::size_t i) {
  // b does not check bounds: callers pass i below s.size(), and each branch checks left before it
  // reads a later byte.
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const std::size_t left = s.size() - i;
  const unsigned char b0 = b(0);
  if ((b0 >= 0x09 && b0 <= 0x0D) || b0 == 0x20) return 1;
  if (b0 == 0xC2 && left >= 2) return (b(1) == 0x85 || b(1) == 0xA0) ? 2 : 0;
  if (left < 3) return 0;
  if (b0 == 0xE1) return (b(1) == 0x9A && b(2) == 0x80) ? 3 : 0;  // U+1680
  if (b0 == 0xE3) return (b(1) == 0x80 && b(2) == 0x80) ? 3 : 0;  // U+3000
  if (b0 == 0xE2 && b(1) == 0x80) {                              // U+2000..U+203F
    const unsigned char b2 = b(2);
    // Third bytes up to 0x8A are U+2000..U+200A; 0xA8, 0xA9 and 0xAF are U+2028, U+2029 and
    // U+202F.
    return (b2 <= 0x8A || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF) ? 3 : 0;
  }
  if (b0 == 0xE2 && b(1) == 0x81) return b(2) == 0x9F ? 3 : 0;  // U+205F
  return 0;
}

// Length of the White_Space character that ends s, or 0. Every such character
// starts with a lead byte, so a match cannot be the tail of another character.
std::size_t white_space_at_end(std::string_view s) {
  for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len) {
    // A match counts only when it reaches exactly to the end of s.
    if (white_space_at(s, s.size() - len) == len) return len;
  }
  return 0;
}

}  // namespace

std::string to_upper_full(std::string_view utf8) {
  std::string out;
  // The reserve is only a guess, because a special mapping can produce more bytes than it reads.
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    // ASCII stretch: one byte in, one byte out.
    std::size_t j = i;
    while (j < utf8.size() && static_cast<unsigned char>(utf8[j]) < 0x80) ++j;
    if (j > i) {
      const std::size_t at = out.size();
      out.append(utf8.data() + i, j - i);
      std::transform(out.begin() + static_cast<std::ptrdiff_t>(at), out.end(),
                     out.begin() + static_cast<std::ptrdiff_t>(at), ascii_upper);
      i = j;
      continue;
    }
    char32_t cp = 0;
    const auto* at = reinterpret_cast<const unsigned char*>(utf8.data()) + i;
    const std::size_t len = static_cast<std::size_t>(decode_utf8(at, at + (utf8.size() - i), cp));
    if (len == 0) {
      out.push_back(utf8[i++]);  // not UTF-8: keep the byte
      continue;
    }
    append_upper(out, cp);
    i += len;
  }
  return out;
}

std::string_view trim_white_space(std::string_view utf8) {
  while (!utf8.empty()) {
    const std::size_t len = white_space_at(utf8, 0);
    if (len == 0) break;
    utf8.remove_prefix(len);
  }
  while (!utf8.empty()) {
    const std::size_t len = white_space_at_end(utf8);
    if (len == 0) break;
    utf8.remove_suffix(len);
  }
  return utf8;
}

}  // namespace pelorix
