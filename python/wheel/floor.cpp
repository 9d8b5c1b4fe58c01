// Older stand-ins for the two calls that would lift a wheel's floor above glibc 2.34 and
// GCC 11's C++ library (manylinux_2_34); linked into the module for wheels only
// (PELORIX_STATIC_DEPS), each call sent here by the linker's --wrap (CMakeLists.txt).
// scripts/wheel fails the build when any shipped library needs more than that floor.
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>

#define PELORIX_WHEEL_CALL extern "C" __attribute__((visibility("hidden")))

namespace {

// Reads size bytes with read_some (a getrandom or read call); false once it fails.
template <typename ReadSome>
bool fill(unsigned char* out, std::size_t size, ReadSome read_some) {
  while (size > 0) {
    const ssize_t got = read_some(out, size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

bool from_urandom(unsigned char* out, std::size_t size) {
  const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool filled = fill(out, size, [fd](unsigned char* at, std::size_t n) { return read(fd, at, n); });
  close(fd);
  return filled;
}

}  // namespace

// Expat's archive seeds its hash salt with arc4random_buf (glibc 2.36) when its build
// found one. getrandom (glibc 2.25) gives the same bytes; where a sandbox refuses it,
// /dev/urandom does, and where both fail the clock and the process id fill the salt, as
// expat does itself without a random source: a weaker salt, never a stopped interpreter.
PELORIX_WHEEL_CALL void __wrap_arc4random_buf(void* buffer, std::size_t size) {
  auto* out = static_cast<unsigned char*>(buffer);
  if (fill(out, size, [](unsigned char* at, std::size_t n) { return getrandom(at, n, 0); })) return;
  if (from_urandom(out, size)) return;
  std::uint64_t mix = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                      (static_cast<std::uint64_t>(getpid()) << 32);
  for (std::size_t i = 0; i < size; ++i) {
    mix = mix * 6364136223846793005u + 1442695040888963407u;
    out[i] = static_cast<unsigned char>(mix >> 56);
  }
}

// std::condition_variable::wait(std::unique_lock<std::mutex>&): GCC 12's library gives
// it a new version (GLIBCXX_3.4.30, no longer noexcept, for thread cancellation, which
// pelorix never uses) and keeps the old one, the only one GCC 11's library has.
#define PELORIX_CONDITION_WAIT "_ZNSt18condition_variable4waitERSt11unique_lockISt5mutexE"
extern "C" void pelorix_condition_wait_3_4_11(void* condition, void* lock) __asm__("pelorix_condition_wait_3_4_11");
__asm__(".symver pelorix_condition_wait_3_4_11, " PELORIX_CONDITION_WAIT "@GLIBCXX_3.4.11");
PELORIX_WHEEL_CALL void __wrap__ZNSt18condition_variable4waitERSt11unique_lockISt5mutexE(void* condition, void* lock) {
  pelorix_condition_wait_3_4_11(condition, lock);
}
