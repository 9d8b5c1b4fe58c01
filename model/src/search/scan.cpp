// Scan kernels. Each finds candidates by the needle's rarest byte (or its two rarest
// bytes) and confirms them with one compare, so a common first byte ("e", " ") does
// not stop the scan at every other position.
#include "pelorix/search/scan.h"

#include <array>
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

const char* find_memchr(std::string_view n, std::size_t rare, const char* from, const char* end) {
  const std::size_t m = n.size();
  if (static_cast<std::size_t>(end - from) < m) return nullptr;
  const char c = n[rare];
  const char* at = from + rare;
  const char* const last = end - (m - rare);  // the rare byte's last possible place
  while (at <= last) {
    at = static_cast<const char*>(std::memchr(at, c, static_cast<std::size_t>(last - at) + 1));
    if (at == nullptr) return nullptr;
    const char* start = at - rare;
    if (std::memcmp(start, n.data(), m) == 0) return start;
    ++at;
  }
  return nullptr;
}

#ifdef PELORIX_X86
// Blocks of W candidate starts: a start survives when both rare bytes sit where the
// needle has them; survivors are compared whole. The tail goes to memchr.
#define PELORIX_FILTER_KERNEL(NAME, TARGET, VEC, W, LOAD, SET1, CMPEQ, AND, MOVEMASK)                  \
  __attribute__((target(TARGET))) const char* NAME(std::string_view n, std::size_t r1, std::size_t r2,  \
                                                   const char* from, const char* end) {                 \
    const std::size_t m = n.size();                                                                     \
    if (static_cast<std::size_t>(end - from) < m) return nullptr;                                       \
    const VEC c1 = SET1(n[r1]), c2 = SET1(n[r2]);                                                       \
    const std::size_t reach = (r1 > r2 ? r1 : r2) + W; /* bytes a block loads past its start */         \
    const char* at = from;                                                                              \
    for (; static_cast<std::size_t>(end - at) >= reach && static_cast<std::size_t>(end - at) >= m + W - 1; \
         at += W) {                                                                                     \
      const VEC a = LOAD(reinterpret_cast<const VEC*>(at + r1));                                        \
      const VEC b = LOAD(reinterpret_cast<const VEC*>(at + r2));                                        \
      uint32_t mask = static_cast<uint32_t>(MOVEMASK(AND(CMPEQ(a, c1), CMPEQ(b, c2))));                 \
      while (mask != 0) {                                                                               \
        const char* start = at + __builtin_ctz(mask);                                                   \
        if (std::memcmp(start, n.data(), m) == 0) return start;                                         \
        mask &= mask - 1;                                                                               \
      }                                                                                                 \
    }                                                                                                   \
    return find_memchr(n, r1, at, end);                                                                 \
  }

PELORIX_FILTER_KERNEL(find_sse2, "sse2", __m128i, 16, _mm_loadu_si128, _mm_set1_epi8, _mm_cmpeq_epi8,
                      _mm_and_si128, _mm_movemask_epi8)
PELORIX_FILTER_KERNEL(find_avx2, "avx2", __m256i, 32, _mm256_loadu_si256, _mm256_set1_epi8, _mm256_cmpeq_epi8,
                      _mm256_and_si256, _mm256_movemask_epi8)
#undef PELORIX_FILTER_KERNEL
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
  second_ = rare_ == 0 && text_.size() > 1 ? 1 : 0;
  for (std::size_t i = 0; i < text_.size(); ++i) {
    if (i != rare_ && commonness(i) < commonness(second_)) second_ = i;
  }
  // A one-byte needle has one rare byte: memchr is the filter then.
  if (text_.size() < 2) kernel_ = ScanKernel::Memchr;
}

const char* Needle::find(const char* from, const char* end) const {
  if (text_.empty()) return from;
  switch (kernel_) {
#ifdef PELORIX_X86
    case ScanKernel::Avx2: return find_avx2(text_, rare_, second_, from, end);
    case ScanKernel::Sse2: return find_sse2(text_, rare_, second_, from, end);
#endif
    default: return find_memchr(text_, rare_, from, end);
  }
}

}  // namespace pelorix::search
