/*
 * Reads a whole regular file into a string, reporting an errno or the kind of a file that is not
 * regular.
 */
#include "pelorix/xlsx/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace pelorix::xlsx {
namespace {

const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "of another kind";
}

}  // namespace

FileRead read_regular_file(const std::string& path, std::string& out) {
  // O_NONBLOCK keeps opening a FIFO from waiting for a writer. The type is then checked on the
  // opened descriptor itself.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {errno};
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0) return {errno};
  // An errno of 0 with a kind text means the path exists but is not a regular file.
  if (!S_ISREG(st.st_mode)) return {0, kind_of(st.st_mode)};
  // Appends, so any earlier content of `out` is kept.
  out.reserve(out.size() + static_cast<std::size_t>(st.st_size));
  char buffer[1 << 16];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) return {};
    // A read interrupted by a signal is retried.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {errno};
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace pelorix::xlsx
