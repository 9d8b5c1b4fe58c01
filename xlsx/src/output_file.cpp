#include "pelorix/xlsx/output_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

#include "pelorix/xlsx/error.h"

namespace pelorix::xlsx {
namespace {

std::string fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Eight hexadecimal digits that no other writer is likely to pick at once.
std::string random_tag() {
  static std::atomic<uint32_t> counter{0};
  uint32_t bits;
  if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
    bits = static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
           static_cast<uint32_t>(getpid()) << 16;
  }
  bits ^= counter.fetch_add(0x9E3779B9u);
  char tag[9];
  std::snprintf(tag, sizeof tag, "%08x", bits);
  return tag;
}

// Whether open() with O_TMPFILE failed because the file system (or kernel) has no
// unnamed files, rather than for a reason that a named file would meet too.
bool no_unnamed_files(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

// An unnamed file is linked in through its /proc/self/fd entry; without /proc mounted
// (chroots, some sandboxes) it could never get a name.
bool can_be_linked(int fd) {
  struct stat st;
  return ::lstat(fd_path(fd).c_str(), &st) == 0;
}

// Flushes the folder's entries (a link or rename just made) to the disk. A file
// system that cannot flush a folder says EINVAL; there is nothing more to do.
int sync_directory(const std::string& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int error = ::fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
  ::close(fd);
  return error;
}

}  // namespace

void fail_write(const std::string& path, std::string_view reason) {
  throw Error("cannot write '" + path + "': " + std::string(reason));
}

// ---- ReplacementFile

ReplacementFile::ReplacementFile(const std::string& path) : path_(path), target_(path) {
  // Follow symbolic links to the file they name, as the kernel would (at most 40).
  struct stat st;
  for (int hops = 0;; ++hops) {
    if (::lstat(target_.c_str(), &st) != 0) {
      if (errno != ENOENT) fail(errno);
      break;  // a new file
    }
    if (!S_ISLNK(st.st_mode)) {
      exists_ = true;
      break;
    }
    if (hops == 40) fail(ELOOP);
    std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    const ssize_t n = ::readlink(target_.c_str(), link.data(), link.size());
    if (n < 0) fail(errno);
    link.resize(static_cast<std::size_t>(n));
    if (link.empty()) fail(ENOENT);
    const auto slash = target_.rfind('/');
    target_ = link.front() == '/' || slash == std::string::npos ? link : target_.substr(0, slash + 1) + link;
  }
  if (exists_) {
    if (S_ISDIR(st.st_mode)) fail(EISDIR);
    if (!S_ISREG(st.st_mode)) fail("it is not a regular file");
    mode_ = st.st_mode & 07777;
    owner_ = st.st_uid;
    group_ = st.st_gid;
  }
  const auto slash = target_.rfind('/');
  directory_ = slash == std::string::npos ? "." : slash == 0 ? "/" : target_.substr(0, slash);
  base_ = slash == std::string::npos ? target_ : target_.substr(slash + 1);

  fd_ = ::open(directory_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd_ >= 0 && can_be_linked(fd_)) return;
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  else if (!no_unnamed_files(errno)) fail(errno);
  // No unnamed files here: a named one, created as the target would be (umask applies).
  for (int attempt = 0;; ++attempt) {
    named_ = link_temporary_name();
    fd_ = ::open(named_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ >= 0) return;
    const int error = errno;
    named_.clear();
    if (error != EEXIST || attempt == 100) fail(error);
  }
}

ReplacementFile::~ReplacementFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!named_.empty()) ::unlink(named_.c_str());
}

std::string ReplacementFile::link_temporary_name() {
  return (directory_ == "/" ? "" : directory_) + "/." + base_ + ".pelorix-tmp-" + random_tag();
}

void ReplacementFile::fail(int error) const { fail(std::string_view(std::strerror(error))); }

void ReplacementFile::fail(std::string_view reason) const { fail_write(path_, reason); }

void ReplacementFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(errno);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The content reaches the disk before it takes the target's name, and the name
// after: a power cut then leaves the old file or the new one, never an empty one.
void ReplacementFile::commit() {
  if (exists_) {
    // The owner first: a change of owner clears the set-user and set-group bits.
    if (owner_ != ::geteuid() || group_ != ::getegid()) (void)::fchown(fd_, owner_, group_);
    if (::fchmod(fd_, mode_) != 0) fail(errno);
  }
  if (::fsync(fd_) != 0) fail(errno);
  if (named_.empty()) {
    // A new target is linked in directly; otherwise the file gets a name to rename.
    const std::string self = fd_path(fd_);
    if (!exists_) {
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        named_.clear();
        if (::close(std::exchange(fd_, -1)) != 0) fail(errno);
        if (const int error = sync_directory(directory_)) fail(error);
        return;
      }
      if (errno != EEXIST) fail(errno);
    }
    for (int attempt = 0;; ++attempt) {
      std::string name = link_temporary_name();
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        named_ = std::move(name);
        break;
      }
      if (errno != EEXIST || attempt == 100) fail(errno);
    }
  }
  if (::close(std::exchange(fd_, -1)) != 0) fail(errno);
  if (::rename(named_.c_str(), target_.c_str()) != 0) fail(errno);
  named_.clear();
  if (const int error = sync_directory(directory_)) fail(error);
}

}  // namespace pelorix::xlsx
