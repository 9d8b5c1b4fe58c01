// Scan kernels. Each finds candidates by the needle's rarest byte (or its two rarest
// bytes) and confirms them with one compare, so a common first byte ("e", " ") does
// not stop the scan at every other position.
#include "pelorix/search/scan.h"

#include <array>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define PELORIX_X86 1
#endif

namespace pelorix::search {

namespace {

// How common a byte is in spreadsheet text, higher is more common: a rough order of
// space, lower-case letters by English use, digits and the usual punctuation. Only
// the order matters, and only for speed.
constexpr std::array<uint8_t, 256> kCommonness = [] {
  std::array<uint8_t, 256> rank{};
  for (int c = 0; c < 256; ++c) rank[c] = c >= 0x80 ? 20 : 10;  // UTF-8 bytes, controls
  for (int c = 'A'; c <= 'Z'; ++c) rank[c] = 60;
  for (int c = '0'; c <= '9'; ++c) rank[c] = 150;
  const char* lower = "zqjxkvbpygfwmucldrhsnioate";  // ascending use
  for (int i = 0; lower[i]; ++i) rank[static_cast<unsigned char>(lower[i])] = static_cast<uint8_t>(100 + 5 * i);
  for (unsigned char c : std::string_view(".,-:/")) rank[c] = 140;
  rank[' '] = 255;
  return rank;
}();

ScanKernel best_kernel() {
#ifdef PELORIX_X86
  if (__builtin_cpu_supports("avx2")) return ScanKernel::Avx2;
  return ScanKernel::Sse2;  // every x86-64 processor has it
#else
  return ScanKernel::Memchr;
#endif
}

std::atomic<ScanKernel>& chosen_kernel() {
  static std::atomic<ScanKernel> kernel{best_kernel()};
  return kernel;
}

// ---- Kernels: first occurrence of needle n (size m >= 1) wholly in [from, end) ------

using PairFilter = const char* (*)(std::string_view, std::size_t, std::size_t, const char*, const char*);

// memchr on the rarest byte (r1), each hit compared whole: nothing scans faster while
// that byte is seldom seen. Given a pair filter, once the byte shows up every few
// hundred bytes (every byte of the needle is common here), the filter takes over from
// the first start not yet ruled out.
const char* find_rare_byte(std::string_view n, std::size_t r1, const char* from, const char* end,
                           PairFilter pair_filter = nullptr, std::size_t r2 = 0) {
  constexpr unsigned kHits = 16;
  constexpr std::ptrdiff_t kDenseBytes = 256 * kHits;
  const std::size_t m = n.size();
  if (static_cast<std::size_t>(end - from) < m) return nullptr;
  const char c = n[r1];
  const char* at = from + r1;
  const char* const last = end - (m - r1);  // the rare byte's last possible place
  const char* counted_from = at;
  unsigned hits = 0;
  while (at <= last) {
    at = static_cast<const char*>(std::memchr(at, c, static_cast<std::size_t>(last - at) + 1));
    if (at == nullptr) return nullptr;
    const char* start = at - r1;
    if (std::memcmp(start, n.data(), m) == 0) return start;
    ++at;
    if (pair_filter && ++hits == kHits) {
      if (at - counted_from < kDenseBytes) return pair_filter(n, r1, r2, at - r1, end);
      hits = 0;
      counted_from = at;
    }
  }
  return nullptr;
}

#ifdef PELORIX_X86
#define PELORIX_AT(LOAD, VEC, p) LOAD(reinterpret_cast<const VEC*>(p))
// Blocks of W candidate starts, two at a time: a start survives when both rare bytes
// sit where the needle has them; survivors are compared whole. The tail goes to memchr.
#define PELORIX_PAIR_FILTER(NAME, TARGET, VEC, W, LOAD, SET1, CMPEQ, AND, OR, MOVEMASK)                        \
  __attribute__((target(TARGET))) const char* NAME(std::string_view n, std::size_t r1, std::size_t r2,         \
                                                   const char* from, const char* end) {                        \
    const std::size_t m = n.size();                                                                            \
    if (static_cast<std::size_t>(end - from) < m) return nullptr;                                              \
    const VEC c1 = SET1(n[r1]), c2 = SET1(n[r2]);                                                              \
    /* a step reads 2W bytes from each rare byte's place and compares up to 2W - 1 + m */                      \
    const std::size_t reach = std::max((r1 > r2 ? r1 : r2) + 2 * W, m + 2 * W - 1);                            \
    const char* at = from;                                                                                     \
    for (; static_cast<std::size_t>(end - at) >= reach; at += 2 * W) {                                         \
      const VEC low = AND(CMPEQ(PELORIX_AT(LOAD, VEC, at + r1), c1), CMPEQ(PELORIX_AT(LOAD, VEC, at + r2), c2)); \
      const VEC high =                                                                                         \
          AND(CMPEQ(PELORIX_AT(LOAD, VEC, at + W + r1), c1), CMPEQ(PELORIX_AT(LOAD, VEC, at + W + r2), c2));   \
      if (MOVEMASK(OR(low, high)) == 0) continue;                                                              \
      const uint64_t both = (uint64_t{static_cast<uint32_t>(MOVEMASK(high))} << W) |                           \
                            static_cast<uint32_t>(MOVEMASK(low));                                              \
      for (uint64_t mask = both; mask != 0; mask &= mask - 1) {                                                \
        const char* start = at + __builtin_ctzll(mask);                                                        \
        if (std::memcmp(start, n.data(), m) == 0) return start;                                                \
      }                                                                                                        \
    }                                                                                                          \
    return find_rare_byte(n, r1, at, end);                                                                     \
  }

PELORIX_PAIR_FILTER(pair_sse2, "sse2", __m128i, 16, _mm_loadu_si128, _mm_set1_epi8, _mm_cmpeq_epi8,
                    _mm_and_si128, _mm_or_si128, _mm_movemask_epi8)
PELORIX_PAIR_FILTER(pair_avx2, "avx2", __m256i, 32, _mm256_loadu_si256, _mm256_set1_epi8, _mm256_cmpeq_epi8,
                    _mm256_and_si256, _mm256_or_si256, _mm256_movemask_epi8)
#undef PELORIX_PAIR_FILTER
#undef PELORIX_AT

#endif

}  // namespace

std::vector<ScanKernel> available_scan_kernels() {
  std::vector<ScanKernel> kernels{best_kernel()};
#ifdef PELORIX_X86
  if (kernels[0] == ScanKernel::Avx2) kernels.push_back(ScanKernel::Sse2);
#endif
  if (kernels[0] != ScanKernel::Memchr) kernels.push_back(ScanKernel::Memchr);
  return kernels;
}

void use_scan_kernel(ScanKernel kernel) { chosen_kernel().store(kernel, std::memory_order_relaxed); }

Needle::Needle(std::string_view text) : text_(text), kernel_(chosen_kernel().load(std::memory_order_relaxed)) {
  auto commonness = [&](std::size_t i) { return kCommonness[static_cast<unsigned char>(text_[i])]; };
  for (std::size_t i = 1; i < text_.size(); ++i) {
    if (commonness(i) < commonness(rare_)) rare_ = i;
  }
  // The second filter byte: the rarest at least half the needle away from the first,
  // so that the two are seldom found together by chance (neighbours often are).
  const std::size_t apart = (text_.size() - 1) / 2 > 0 ? (text_.size() - 1) / 2 : 1;
  auto far_enough = [&](std::size_t i) { return (i > rare_ ? i - rare_ : rare_ - i) >= apart; };
  second_ = rare_;
  for (std::size_t i = 0; i < text_.size(); ++i) {
    if (far_enough(i) && (second_ == rare_ || commonness(i) < commonness(second_))) second_ = i;
  }
  // A one-byte needle has one rare byte: memchr is the filter then.
  if (text_.size() < 2) kernel_ = ScanKernel::Memchr;
}

const char* Needle::find(const char* from, const char* end) const {
  if (text_.empty()) return from;
  switch (kernel_) {
#ifdef PELORIX_X86
    case ScanKernel::Avx2: return find_rare_byte(text_, rare_, from, end, pair_avx2, second_);
    case ScanKernel::Sse2: return find_rare_byte(text_, rare_, from, end, pair_sse2, second_);
#endif
    default: return find_rare_byte(text_, rare_, from, end);
  }
}

}  // namespace pelorix::search
