// The file that replaces a write's target whole once its content is complete.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

namespace pelorix::xlsx {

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
// files, or without /proc mounted (through which an unnamed file is linked), it has
// that name from the start and is removed on failure. The content is flushed to the
// disk (fsync) before it takes the target's name, and the folder after.
class ReplacementFile {
 public:
  explicit ReplacementFile(const std::string& path);
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  // Appends `bytes` to the new content.
  void write(std::string_view bytes);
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

}  // namespace pelorix::xlsx
