/*
 * Encodes code points as UTF-8 and checks whole texts: is_well_formed_utf8 skips each ASCII run
 * with ascii_run_end, hands the next sequence to decode_utf8, and fails on the first sequence that
 * is not well-formed.
 */
#include "pelorix/base/utf8.h"

namespace pelorix {

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    // Example: U+00E9 gives 0xC3 then 0xA9 (233 shifted right by 6 is 3; its low six bits are
    // 0x29).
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

bool is_well_formed_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  // An empty text ends at once and counts as well-formed.
  while ((p = ascii_run_end(p, end)) != end) {
    char32_t cp;
    const int length = decode_utf8(p, end, cp);
    if (length == 0) return false;
    p += length;
  }
  return true;
}

}  // namespace pelorix
