// What every reader of workbook files takes from its caller: the source (a path, bytes
// or a binary file object) and the limits on what an archive may make us inflate.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "binding/ref.h"
#include "binding/signature.h"
#include "pelorix/xlsx/reader.h"

namespace pelorix::py::xlsx {

// The workbook as the caller gave it: a path to read once the interpreter lock is
// released, or bytes in memory (a bytes object is used in place: it cannot change;
// anything else is copied while the lock is held).
class Source {
 public:
  // Argument `i`: TypeError (prefixed with its name) for anything else.
  bool take(const Args& args, std::size_t i);
  // Reads a path's file; call without the interpreter lock. False when it cannot be
  // read, then raise_load_error (with the lock) raises the OSError.
  bool load();
  std::nullptr_t raise_load_error() const;
  std::string_view bytes() const;

 private:
  bool take_bytes(PyObject* obj);
  std::optional<std::string> path_;
  Ref path_object_;  // for the OSError's filename
  Ref bytes_object_;
  std::string copy_;
  int file_error_ = 0;
};

// The keywords max_part_size, max_total_size, max_ratio and max_formula_size, arguments
// first to first + 3.
bool take_limits(const Args& args, std::size_t first, pelorix::xlsx::ReadLimits& out);

}  // namespace pelorix::py::xlsx
