/*
 * Computes a 64-bit checksum of a byte string. Whole 32-byte blocks feed four lanes, one 8-byte
 * word each. The lanes are then merged, and the length is added. Any remaining 8-byte words and
 * single bytes are folded in one at a time before a final mix.
 */
#include "checksum.h"

#include <cstring>

namespace pelorix::snapshots {
namespace {

constexpr uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
constexpr uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;
constexpr uint64_t kPrime3 = 0x165667B19E3779F9ull;

uint64_t rotl(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }
uint64_t load(const unsigned char* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}
// One lane step: the word is multiplied, added to the lane, rotated and multiplied again, so each
// word spreads across the lane.
uint64_t round(uint64_t acc, uint64_t word) { return rotl(acc + word * kPrime2, 31) * kPrime1; }

}  // namespace

uint64_t checksum(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* const end = p + bytes.size();
  uint64_t lane[4] = {kPrime1 + kPrime2, kPrime2, 0, 0 - kPrime1};
  // Input shorter than 32 bytes, empty included, skips this loop, and the lanes keep their
  // starting values.
  for (; end - p >= 32; p += 32) {
    for (int k = 0; k < 4; ++k) lane[k] = round(lane[k], load(p + 8 * k));
  }
  uint64_t h = rotl(lane[0], 1) + rotl(lane[1], 7) + rotl(lane[2], 12) + rotl(lane[3], 18);
  for (int k = 0; k < 4; ++k) h = (h ^ round(0, lane[k])) * kPrime1 + kPrime3;
  h += bytes.size();
  for (; end - p >= 8; p += 8) h = rotl(h ^ round(0, load(p)), 27) * kPrime1 + kPrime3;
  for (; p < end; ++p) h = rotl(h ^ (*p * kPrime3), 11) * kPrime1;
  // Every bit of the result depends on every bit of the state.
  h ^= h >> 33;
  h *= kPrime2;
  h ^= h >> 29;
  h *= kPrime3;
  return h ^ (h >> 32);
}

}  // namespace pelorix::snapshots
