#include "pelorix/xlsx/output_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>

#include "pelorix/xlsx/archive.h"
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

}  // namespace

void fail_write(const std::string& path, std::string_view reason) {
  throw Error("cannot write '" + path + "': " + std::string(reason));
}

// ---- TemporaryFolder

TemporaryFolder::TemporaryFolder(std::string target) : target_(std::move(target)) {
  const char* dir = std::getenv("TMPDIR");
  folder_ = dir && *dir ? dir : "/tmp";
}

void TemporaryFolder::check_room() const {
  const int fd = ::open(folder_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
  else if (!no_unnamed_files(errno)) fail(errno);
}

void TemporaryFolder::check_room_to_assemble(std::span<std::FILE* const> files) const {
  constexpr uint64_t kMargin = uint64_t{1} << 20;  // the last rows, the small parts
  uint64_t largest = 0;
  for (std::FILE* file : files) {
    if (!file) continue;
    const long size = std::ftell(file);
    if (size > 0) largest = std::max(largest, static_cast<uint64_t>(size));
  }
  struct statvfs fs;
  if (::statvfs(folder_.c_str(), &fs) != 0) return;  // the library meets the same error
  if (static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize < largest + kMargin) fail(ENOSPC);
}

void TemporaryFolder::check_written(std::FILE* file) const {
  if (!file) return;
  if (std::fflush(file) != 0) fail(errno);
  if (std::ferror(file)) fail(EIO);
}

namespace {

// The name of the root element of the XML document that begins with `head`.
std::string_view root_name(std::string_view head) {
  std::size_t at = 0;
  while (true) {
    at = head.find('<', at);
    if (at == std::string_view::npos || at + 1 >= head.size()) return {};
    if (head[at + 1] != '?' && head[at + 1] != '!') break;
    ++at;
  }
  const std::size_t end = head.find_first_of(" \t\r\n/>", at + 1);
  return end == std::string_view::npos ? std::string_view() : head.substr(at + 1, end - at - 1);
}

bool is_xml_part(std::string_view name) {
  return name.ends_with(".xml") || name.ends_with(".rels") || name.ends_with(".vml");
}

}  // namespace

void TemporaryFolder::check_parts(int fd) const {
  struct stat st;
  if (::fstat(fd, &st) != 0) fail(errno);
  const auto size = static_cast<std::size_t>(st.st_size);
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (map == MAP_FAILED) fail(errno);
  const std::unique_ptr<void, std::function<void(void*)>> unmap(map, [size](void* p) { ::munmap(p, size); });
  ReadLimits unlimited;
  unlimited.max_part_size = unlimited.max_total_size = UINT64_MAX;
  unlimited.max_ratio = HUGE_VAL;
  std::string incomplete;  // the first part found so
  try {
    const Archive archive(std::string_view(static_cast<const char*>(map), size), unlimited);
    for (const std::string& part : archive.names()) {
      if (!is_xml_part(part)) continue;
      std::string head, tail;
      bool gap = false;
      archive.stream(part, [&](std::string_view piece) {
        if (head.size() < 512) head.append(piece.substr(0, 512 - head.size()));
        gap = gap || std::memchr(piece.data(), '\0', piece.size()) != nullptr;
        tail.append(piece.substr(piece.size() > 256 ? piece.size() - 256 : 0));
        if (tail.size() > 256) tail.erase(0, tail.size() - 256);
        return true;
      });
      while (!tail.empty() && std::isspace(static_cast<unsigned char>(tail.back()))) tail.pop_back();
      const std::string_view root = root_name(head);
      if (gap || root.empty() || !tail.ends_with("</" + std::string(root) + ">")) {
        incomplete = part;
        break;
      }
    }
  } catch (const Error& e) {
    fail_write(target_, std::string("the file library wrote no readable file: ") + e.what());
  }
  if (!incomplete.empty()) {
    fail_write(target_, "the file library wrote its part '" + incomplete +
                            "' incomplete: a write to the temporary folder '" + folder_ + "' failed");
  }
}

void TemporaryFolder::fail(int error) const {
  fail_write(target_, "the temporary folder '" + folder_ + "': " + std::strerror(error));
}

// ---- StagingFile

StagingFile::StagingFile() {
  fd_ = memfd_create("pelorix-xlsx", MFD_CLOEXEC);
  if (fd_ < 0) throw Error(std::string("cannot hold the file in memory: ") + std::strerror(errno));
  path_ = fd_path(fd_);
}

StagingFile::~StagingFile() { ::close(fd_); }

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
  if (fd_ >= 0) return;
  if (!no_unnamed_files(errno)) fail(errno);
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

void ReplacementFile::copy_from(int source) {
  struct stat st;
  if (::fstat(source, &st) != 0) fail(errno);
  off_t offset = 0;
  while (offset < st.st_size) {
    const ssize_t n = ::sendfile(fd_, source, &offset, static_cast<std::size_t>(st.st_size - offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(errno);
    if (n == 0) fail(EIO);  // the source shrank: nothing else writes it
  }
}

void ReplacementFile::commit() {
  if (exists_) {
    // The owner first: a change of owner clears the set-user and set-group bits.
    if (owner_ != ::geteuid() || group_ != ::getegid()) (void)::fchown(fd_, owner_, group_);
    if (::fchmod(fd_, mode_) != 0) fail(errno);
  }
  if (named_.empty()) {
    // A new target is linked in directly; otherwise the file gets a name to rename.
    const std::string self = fd_path(fd_);
    if (!exists_) {
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        named_.clear();
        if (::close(std::exchange(fd_, -1)) != 0) fail(errno);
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
}

}  // namespace pelorix::xlsx
