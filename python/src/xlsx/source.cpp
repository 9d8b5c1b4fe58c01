/*
 * Takes a workbook source and the read limits from the call's arguments. Source::take records
 * either a path or the data while the interpreter lock is held. load later reads a path's file,
 * without the lock, into the same buffer a copied source uses. bytes then views whichever of the
 * two holds the data, and raise_load_error turns the saved errno into an OSError.
 */
#include "xlsx/source.h"

#include <cerrno>
#include <cmath>
#include <type_traits>

#include "binding/convert.h"
#include "pelorix/xlsx/error.h"
#include "pelorix/xlsx/input_file.h"

namespace pelorix::py::xlsx {
namespace {

// A limit keyword: None keeps the default; anything else must be positive.
template <class T>
bool take_limit(const Args& args, std::size_t i, T& limit) {
  std::optional<T> given;
  if (!arg(args, i, given)) return false;
  if (!given) return true;
  // Refuses zero and negatives, and for a floating-point limit also NaN and infinities; !(x > 0)
  // is written this way so it also catches NaN.
  if (!(*given > 0) || (std::is_floating_point_v<T> && !std::isfinite(static_cast<double>(*given)))) {
    PyErr_Format(PyExc_ValueError, "argument '%s': must be a positive number", args.name(i).c_str());
    return false;
  }
  limit = *given;
  return true;
}

}  // namespace

std::string_view Source::bytes() const {
  if (bytes_object_) {
    // A bytes object is viewed in place with no copy; its Ref keeps it alive for as long as the
    // view is used.
    return {PyBytes_AS_STRING(bytes_object_.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes_object_.get()))};
  }
  return copy_;
}

// bytes, or any object with the buffer protocol (bytearray, memoryview, ...).
bool Source::take_bytes(PyObject* obj) {
  if (PyBytes_Check(obj)) {
    bytes_object_.reset(Py_NewRef(obj));
    return true;
  }
  Py_buffer view;
  // PyBUF_SIMPLE asks for contiguous bytes; they are copied and the view released at once, so a
  // later change to a bytearray does not reach the reader.
  if (PyObject_GetBuffer(obj, &view, PyBUF_SIMPLE) < 0) return false;
  copy_.assign(static_cast<const char*>(view.buf), static_cast<std::size_t>(view.len));
  PyBuffer_Release(&view);
  return true;
}

bool Source::take(const Args& args, std::size_t i) {
  PyObject* obj = args[i];
  const bool ok = [&] {
    // A str, or any non-bytes object with __fspath__, is a path. Bytes are always data here, even
    // though PyUnicode_FSConverter would also accept them.
    if (PyUnicode_Check(obj) || (!PyBytes_Check(obj) && PyObject_HasAttrString(obj, "__fspath__"))) {
      PyObject* converted = nullptr;
      if (!PyUnicode_FSConverter(obj, &converted)) return false;
      Ref encoded(converted);
      path_.emplace(PyBytes_AS_STRING(converted), static_cast<std::size_t>(PyBytes_GET_SIZE(converted)));
      // The original object is kept for the OSError's filename.
      path_object_.reset(Py_NewRef(obj));
      return true;
    }
    if (PyBytes_Check(obj) || PyObject_CheckBuffer(obj)) return take_bytes(obj);
    // A file object is read whole with the lock held; its result must be bytes-like, so a
    // text-mode file's str is refused.
    if (PyObject_HasAttrString(obj, "read")) {
      Ref data(PyObject_CallMethod(obj, "read", nullptr));
      if (!data) return false;
      if (PyBytes_Check(data.get()) || PyObject_CheckBuffer(data.get())) return take_bytes(data.get());
      PyErr_Format(PyExc_TypeError, "read() returned '%s', not bytes: open the file in binary mode ('rb')",
                   Py_TYPE(data.get())->tp_name);
      return false;
    }
    raise_wrong_type(obj, "path, bytes or binary file");
    return false;
  }();
  // Every failure above gets the argument's name put into its error.
  if (!ok) prefix_argument_error(args.name(i));
  return ok;
}

bool Source::load() {
  // A source given as data needs no reading.
  if (!path_) return true;
  const pelorix::xlsx::FileRead read = pelorix::xlsx::read_regular_file(*path_, copy_);
  // A file that is not regular throws XlsxError instead of taking the OSError path.
  if (read.not_regular) {
    throw pelorix::xlsx::Error("cannot read '" + *path_ + "': not a regular file (" + read.not_regular + ")");
  }
  file_error_ = read.error;
  return read.error == 0;
}

std::nullptr_t Source::raise_load_error() const {
  // errno is set from the saved error because PyErr_SetFromErrnoWithFilenameObject reads it.
  errno = file_error_;
  PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path_object_.get());
  return nullptr;
}

bool take_limits(const Args& args, std::size_t first, pelorix::xlsx::ReadLimits& out) {
  // The unsigned limits pass through int64_t so that a negative argument is seen and refused
  // rather than wrapping around; a None argument keeps the current value.
  int64_t part_size = static_cast<int64_t>(out.max_part_size);
  int64_t total_size = static_cast<int64_t>(out.max_total_size);
  int64_t formula_size = static_cast<int64_t>(out.max_formula_size);
  if (!take_limit(args, first, part_size) || !take_limit(args, first + 1, total_size) ||
      !take_limit(args, first + 2, out.max_ratio) || !take_limit(args, first + 3, formula_size)) {
    return false;
  }
  // Each value is now either the one it started with or a positive number that take_limit
  // accepted.
  out.max_part_size = static_cast<uint64_t>(part_size);
  out.max_total_size = static_cast<uint64_t>(total_size);
  out.max_formula_size = static_cast<uint64_t>(formula_size);
  return true;
}

}  // namespace pelorix::py::xlsx
