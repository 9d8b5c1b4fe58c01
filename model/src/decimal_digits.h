// Decimal digits from a table of pairs, for every writer of numbers in text: two
// digits per load instead of one division per digit.
#pragma once

#include <cstdint>
#include <cstring>

namespace pelorix::digits {

inline constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

inline char* write_2(char* p, uint32_t v) {  // v < 100, zero-padded
  std::memcpy(p, kPairs + 2 * v, 2);
  return p + 2;
}

inline char* write_3(char* p, uint32_t v) {  // v < 1000, zero-padded
  *p = static_cast<char>('0' + v / 100);
  return write_2(p + 1, v % 100);
}

inline char* write_4(char* p, uint32_t v) {  // v < 10000, zero-padded
  return write_2(write_2(p, v / 100), v % 100);
}

inline char* write_up_to_4(char* p, uint32_t v) {  // v < 10000, no leading zeros
  if (v < 10) {
    *p = static_cast<char>('0' + v);
    return p + 1;
  }
  if (v < 100) return write_2(p, v);
  if (v < 1000) return write_3(p, v);
  return write_4(p, v);
}

// Any value, no leading zeros.
inline char* write_uint(char* p, uint32_t v) {
  if (v < 10000) return write_up_to_4(p, v);
  if (v < 100000000) return write_4(write_up_to_4(p, v / 10000), v % 10000);
  p = write_up_to_4(p, v / 100000000);
  v %= 100000000;
  return write_4(write_4(p, v / 10000), v % 10000);
}

// At least `width` digits (2 or 4), more when the value needs them.
inline char* write_padded(char* p, uint32_t v, int width) {
  if (width == 2 && v < 100) return write_2(p, v);
  if (width == 4 && v < 10000) return write_4(p, v);
  char buffer[10];
  char* end = write_uint(buffer, v);
  for (int n = static_cast<int>(end - buffer); n < width; ++n) *p++ = '0';
  std::memcpy(p, buffer, static_cast<std::size_t>(end - buffer));
  return p + (end - buffer);
}

}  // namespace pelorix::digits
