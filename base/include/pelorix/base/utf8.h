// UTF-8, in one place: encoding, decoding and checking. Well-formed means what the
// regular-expression engine, expat and Python all accept: no overlong forms, no
// surrogates, nothing above U+10FFFF, nothing truncated.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pelorix {

// Appends code point `cp` (at most U+10FFFF) to `out` as UTF-8.
void append_utf8(std::string& out, char32_t cp);

// The end of the run of ASCII bytes that starts at `p`: most texts are ASCII, so the
// decoders and checks skip such runs a vector or a word at a time.
inline const unsigned char* ascii_run_end(const unsigned char* p, const unsigned char* end) {
#if defined(__SSE2__)
  for (; end - p >= 32; p += 32) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    if (_mm_movemask_epi8(_mm_or_si128(a, b)) != 0) break;
  }
#endif
  for (; end - p >= 8; p += 8) {
    uint64_t block;
    std::memcpy(&block, p, 8);
    if (block & 0x8080808080808080) break;
  }
  while (p != end && *p < 0x80) ++p;
  return p;
}

// Decodes the sequence at `p` (its lead byte above 0x7F) into `cp`; returns its length,
// or 0 when it is not well-formed.
inline int decode_utf8(const unsigned char* p, const unsigned char* end, char32_t& cp) {
  const unsigned char lead = *p;
  int length;
  char32_t least;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, cp = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, cp = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, cp = lead & 0x07, least = 0x10000;
  } else {
    return 0;
  }
  if (end - p < length) return 0;
  for (int i = 1; i < length; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (p[i] & 0x3F);
  }
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return length;
}

// True when all of `text` is well-formed UTF-8.
bool is_well_formed_utf8(std::string_view text);

}  // namespace pelorix
