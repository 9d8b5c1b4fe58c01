// Every scan kernel the dispatcher can pick finds exactly what a plain search finds.
#include "pelorix/search/scan.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace pelorix::search {
namespace {

const char* name(ScanKernel k) {
  switch (k) {
    case ScanKernel::Memchr: return "memchr";
    case ScanKernel::Sse2: return "sse2";
    case ScanKernel::Avx2: return "avx2";
  }
  return "?";
}

// Forces each kernel in turn, then restores the chosen one.
template <class F>
void for_each_kernel(F&& f) {
  const auto kernels = available_scan_kernels();
  for (ScanKernel k : kernels) {
    SCOPED_TRACE(name(k));
    use_scan_kernel(k);
    f();
  }
  use_scan_kernel(kernels.front());
}

// Every occurrence, by the kernel and by std::string_view::find, from every start.
void expect_same_occurrences(std::string_view hay, std::string_view needle) {
  const Needle prepared(needle);
  const char* const end = hay.data() + hay.size();
  std::size_t expected = hay.find(needle);
  const char* from = hay.data();
  for (;;) {
    const char* at = prepared.find(from, end);
    if (expected == std::string_view::npos) {
      ASSERT_EQ(at, nullptr) << "needle '" << needle << "' in " << hay.size() << " bytes";
      return;
    }
    ASSERT_NE(at, nullptr) << "needle '" << needle << "' expected at " << expected;
    ASSERT_EQ(static_cast<std::size_t>(at - hay.data()), expected) << "needle '" << needle << "'";
    from = at + 1;
    expected = hay.find(needle, expected + 1);
  }
}

TEST(ScanKernels, MatchAPlainSearchOnRandomBytes) {
  std::mt19937 rng(7);
  // Few distinct bytes, so that filters see many false candidates; NUL and UTF-8 too.
  const std::string alphabet("ab \0\xC3\xA9T", 7);
  for_each_kernel([&] {
    for (int round = 0; round < 300; ++round) {
      // Long ones too: a filter kernel changes its step once the rarest byte is common.
      std::string hay(round % 10 == 0 ? 20000 + rng() % 100 : rng() % 300, ' ');
      for (char& c : hay) c = alphabet[rng() % (1 + round % alphabet.size())];
      for (std::size_t len : {1u, 2u, 3u, 5u, 17u, 40u, 100u}) {
        if (len <= hay.size()) {
          const std::size_t at = rng() % (hay.size() - len + 1);
          expect_same_occurrences(hay, std::string_view(hay).substr(at, len));
        }
        std::string absent(len, 'z');
        expect_same_occurrences(hay, absent);
      }
    }
  });
}

TEST(ScanKernels, NeverReadPastTheEnd) {
  // The haystack ends the allocation: a kernel reading on would hit the needle copy.
  for_each_kernel([] {
    for (std::size_t size = 0; size < 200; ++size) {
      std::vector<char> bytes(size + 8, 'x');
      std::string_view hay(bytes.data(), size);
      for (std::size_t i = size; i < bytes.size(); ++i) bytes[i] = 'q';  // beyond the end
      expect_same_occurrences(hay, "xq");
      expect_same_occurrences(hay, "q");
      expect_same_occurrences(hay, std::string(5, 'x') + "q");
    }
  });
}

TEST(ScanKernels, EmptyNeedleAndEmptyText) {
  for_each_kernel([] {
    const Needle empty("");
    const std::string_view hay = "abc";
    EXPECT_EQ(empty.find(hay.data(), hay.data() + 3), hay.data());
    EXPECT_TRUE(empty.found_in(""));
    EXPECT_FALSE(Needle("a").found_in(""));
    EXPECT_TRUE(Needle(std::string_view("\0", 1)).found_in(std::string_view("a\0b", 3)));
  });
}

}  // namespace
}  // namespace pelorix::search
