// A workbook file read whole from its path: the one rule of every reader of paths
// (read, load, read_table, the command line's grep).
#pragma once

#include <string>

namespace pelorix::xlsx {

// What reading a path gave.
struct FileRead {
  int error = 0;                      // errno of a failure to open or read it
  const char* not_regular = nullptr;  // what it is when not a regular file: refused
};

// Appends the bytes of the file at `path` to `out`. Anything but a regular file (a
// device that never ends, a FIFO that may never be written) is refused before a byte
// is read, as "a character device", "a FIFO", ...: opening does not wait for a
// FIFO's writer.
FileRead read_regular_file(const std::string& path, std::string& out);

}  // namespace pelorix::xlsx
