// The files a write goes through: the file library's output, held in memory, and the
// file that replaces the target whole once the output is complete.
#pragma once

#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace pelorix::xlsx {

// A file in memory that the file library writes through a path of its own. Writing
// there can fail for want of memory only, so every error of the real file is met,
// and worded, by ReplacementFile. Its size is the compressed size of the workbook.
class StagingFile {
 public:
  StagingFile();
  ~StagingFile();
  StagingFile(const StagingFile&) = delete;
  StagingFile& operator=(const StagingFile&) = delete;

  const std::string& path() const { return path_; }  // under /proc/self/fd
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  std::string path_;
};

// The new content of `path`, replacing it whole when committed, and leaving the old
// file as it was until then. Throws Error("cannot write 'PATH': REASON"), REASON in
// the system's words, for any failure.
//
// A symbolic link at `path` is followed: its target is replaced and the link stays.
// A replaced file keeps its permission bits (and owner and group, where this process
// may set them); its other hard links keep the old content. A directory or any other
// file that is not a regular file is never replaced.
//
// The content goes to an unnamed file in the target's directory (O_TMPFILE), which a
// failed or killed write never leaves behind. Only for the instant between linking
// it in and renaming it over an existing target does it have a name,
// ".NAME.pelorix-tmp-XXXXXXXX" beside the target; on a file system without unnamed
// files it has that name from the start and is removed on failure.
class ReplacementFile {
 public:
  explicit ReplacementFile(const std::string& path);
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  // The whole of the file open at `source`, from its start, as the new content.
  void copy_from(int source);
  // Puts the new content in place.
  void commit();

 private:
  [[noreturn]] void fail(int error) const;
  [[noreturn]] void fail(std::string_view reason) const;
  std::string link_temporary_name();

  std::string path_;      // as given, for messages
  std::string target_;    // symbolic links followed
  std::string directory_, base_;
  bool exists_ = false;   // a file to replace
  mode_t mode_ = 0;
  uid_t owner_ = 0;
  gid_t group_ = 0;
  int fd_ = -1;
  std::string named_;     // the temporary's name while it has one
};

// Error("cannot write 'PATH': REASON"), the one wording of every failure to write.
[[noreturn]] void fail_write(const std::string& path, std::string_view reason);

// The folder of the file library's temporary files ($TMPDIR, else /tmp), checked
// where the library does not check. It takes no note of failing to write its files,
// so a full folder would give a truncated workbook; and it words, and prints, its own
// error when it cannot make one. Failures are worded as for `target`.
class TemporaryFolder {
 public:
  explicit TemporaryFolder(std::string target);

  const std::string& path() const { return folder_; }
  // Before each temporary file the library makes: that one can be made.
  void check_room() const;
  // After a sheet's rows went to `file`: that they all arrived.
  void check_written(std::FILE* file) const;
  // Before the library assembles the parts: room for a copy of the largest sheet's
  // rows (those in `files`) and the small parts. Its writes failing there would leave
  // rows out of a part that still reads as whole.
  void check_room_to_assemble(std::span<std::FILE* const> files) const;
  // After the library finished the workbook in `fd`: that each of its XML parts is
  // whole (ends with its root's end tag, holds no NUL where a failed write left a gap).
  void check_parts(int fd) const;

 private:
  [[noreturn]] void fail(int error) const;
  std::string target_;
  std::string folder_;
};

}  // namespace pelorix::xlsx
