// Finding a literal needle in a run of bytes, with the best kernel this processor
// runs, chosen once at run time (the build sets no -march).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pelorix::search {

enum class ScanKernel : unsigned char {
  Memchr,  // the C library's memchr on the needle's rarest byte, then a compare
  Sse2,    // the same while that byte is rare in the text; then the needle's two
           // rarest bytes filter candidates, 16 bytes at a time
  Avx2,    // the same, 32 bytes at a time
};

// The kernels this processor can run; the chosen one comes first.
std::vector<ScanKernel> available_scan_kernels();
// Makes every needle prepared from now on use `kernel` (one of the available ones);
// tests run each in turn. Not meant to change while searches run.
void use_scan_kernel(ScanKernel kernel);

// A needle prepared for scanning: its two rarest bytes and the kernel.
class Needle {
 public:
  explicit Needle(std::string_view text);
  std::string_view text() const { return text_; }
  bool empty() const { return text_.empty(); }

  // The first occurrence lying wholly in [from, end), or nullptr. Any bytes, NUL
  // included. An empty needle occurs at `from`.
  const char* find(const char* from, const char* end) const;
  bool found_in(std::string_view text) const {
    return text_.empty() || find(text.data(), text.data() + text.size()) != nullptr;
  }

 private:
  std::string text_;
  std::size_t rare_ = 0, second_ = 0;  // positions of the rarest and the next rarest byte
  ScanKernel kernel_;
};

}  // namespace pelorix::search
