#include "pelorix/unicode.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace pelorix {
namespace {

struct UpperRun {
  uint32_t first;
  int32_t delta;
  uint8_t count;
  uint8_t stride;
};

struct UpperSpecial {
  uint32_t from;
  char32_t to[3];
};

#include "unicode_upper_table.inc"

// Decodes one well-formed UTF-8 sequence at s[i]; returns its length, or 0 when the
// bytes there are not one (overlong, surrogate, beyond U+10FFFF, truncated).
std::size_t decode(std::string_view s, std::size_t i, char32_t& cp) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  const std::size_t left = s.size() - i;
  const auto cont = [&](std::size_t k) { return (byte(i + k) & 0xC0) == 0x80; };
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (left < 2 || !cont(1)) return 0;
    cp = (char32_t{b0} & 0x1F) << 6 | (byte(i + 1) & 0x3F);
    return 2;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (left < 3 || !cont(1) || !cont(2)) return 0;
    cp = (char32_t{b0} & 0x0F) << 12 | (char32_t{byte(i + 1)} & 0x3F) << 6 | (byte(i + 2) & 0x3F);
    if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (left < 4 || !cont(1) || !cont(2) || !cont(3)) return 0;
    cp = (char32_t{b0} & 0x07) << 18 | (char32_t{byte(i + 1)} & 0x3F) << 12 |
         (char32_t{byte(i + 2)} & 0x3F) << 6 | (byte(i + 3) & 0x3F);
    if (cp < 0x10000 || cp > 0x10FFFF) return 0;
    return 4;
  }
  return 0;
}

// Appends the upper case of a non-ASCII code point.
void append_upper(std::string& out, char32_t cp) {
  const auto run = std::upper_bound(std::begin(kUpperRuns), std::end(kUpperRuns), cp,
                                    [](char32_t c, const UpperRun& r) { return c < r.first; });
  if (run != std::begin(kUpperRuns)) {
    const UpperRun& r = *std::prev(run);
    const uint32_t offset = cp - r.first;
    if (offset < uint32_t{r.count} * r.stride && offset % r.stride == 0) {
      append_utf8(out, static_cast<char32_t>(static_cast<int32_t>(cp) + r.delta));
      return;
    }
  }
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
    return (b2 <= 0x8A || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF) ? 3 : 0;
  }
  if (b0 == 0xE2 && b(1) == 0x81) return b(2) == 0x9F ? 3 : 0;  // U+205F
  return 0;
}

// Length of the White_Space character that ends s, or 0. Every such character
// starts with a lead byte, so a match cannot be the tail of another character.
std::size_t white_space_at_end(std::string_view s) {
  for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len) {
    if (white_space_at(s, s.size() - len) == len) return len;
  }
  return 0;
}

}  // namespace

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    const char b[] = {static_cast<char>(0xC0 | cp >> 6), static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(b, 2);
  } else if (cp < 0x10000) {
    const char b[] = {static_cast<char>(0xE0 | cp >> 12), static_cast<char>(0x80 | (cp >> 6 & 0x3F)),
                      static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(b, 3);
  } else {
    const char b[] = {static_cast<char>(0xF0 | cp >> 18), static_cast<char>(0x80 | (cp >> 12 & 0x3F)),
                      static_cast<char>(0x80 | (cp >> 6 & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(b, 4);
  }
}

std::string to_upper_full(std::string_view utf8) {
  std::string out;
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
    const std::size_t len = decode(utf8, i, cp);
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

bool Utf8Check::ok(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    if (pending_ == 0) {
      while (end - p >= 8) {  // ASCII runs, a word at a time
        uint64_t word;
        std::memcpy(&word, p, 8);
        if (word & 0x8080808080808080ull) break;
        p += 8;
      }
      if (p == end) break;
      const unsigned char c = *p++;
      if (c < 0x80) continue;
      // The range of the next byte depends on the lead (overlongs, surrogates, > U+10FFFF).
      low_ = 0x80;
      high_ = 0xBF;
      if (c >= 0xC2 && c <= 0xDF) {
        pending_ = 1;
      } else if (c >= 0xE0 && c <= 0xEF) {
        pending_ = 2;
        if (c == 0xE0) low_ = 0xA0;
        if (c == 0xED) high_ = 0x9F;
      } else if (c >= 0xF0 && c <= 0xF4) {
        pending_ = 3;
        if (c == 0xF0) low_ = 0x90;
        if (c == 0xF4) high_ = 0x8F;
      } else {
        return false;
      }
    } else {
      const unsigned char c = *p++;
      if (c < low_ || c > high_) return false;
      low_ = 0x80;
      high_ = 0xBF;
      --pending_;
    }
  }
  return true;
}

}  // namespace pelorix
