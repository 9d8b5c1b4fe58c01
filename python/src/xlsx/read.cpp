// pelorix.xlsx.read: reads an .xlsx file straight into a Finder's snapshots.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "binding/convert.h"
#include "binding/function.h"
#include "binding/gil.h"
#include "binding/ref.h"
#include "classes.h"
#include "pelorix/xlsx/reader.h"
#include "xlsx/module.h"

namespace pelorix::py::xlsx {
namespace {

using pelorix::xlsx::ReadOptions;

// The workbook as the caller gave it: a path to read once the interpreter lock is
// released, or bytes in memory (a bytes object is used in place: it cannot change;
// anything else is copied while the lock is held).
struct Source {
  std::optional<std::string> path;
  Ref path_object;  // for the OSError's filename
  Ref bytes_object;
  std::string copy;

  std::string_view bytes() const {
    if (bytes_object) return {PyBytes_AS_STRING(bytes_object.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes_object.get()))};
    return copy;
  }
};

// bytes, or any object with the buffer protocol (bytearray, memoryview, ...).
bool take_bytes(PyObject* obj, Source& out) {
  if (PyBytes_Check(obj)) {
    out.bytes_object.reset(Py_NewRef(obj));
    return true;
  }
  Py_buffer view;
  if (PyObject_GetBuffer(obj, &view, PyBUF_SIMPLE) < 0) return false;
  out.copy.assign(static_cast<const char*>(view.buf), static_cast<std::size_t>(view.len));
  PyBuffer_Release(&view);
  return true;
}

bool take_source(PyObject* obj, Source& out) {
  if (PyUnicode_Check(obj) || (!PyBytes_Check(obj) && PyObject_HasAttrString(obj, "__fspath__"))) {
    Ref encoded;
    PyObject* converted = nullptr;
    if (!PyUnicode_FSConverter(obj, &converted)) return false;
    encoded.reset(converted);
    out.path.emplace(PyBytes_AS_STRING(converted), static_cast<std::size_t>(PyBytes_GET_SIZE(converted)));
    out.path_object.reset(Py_NewRef(obj));
    return true;
  }
  if (PyBytes_Check(obj) || PyObject_CheckBuffer(obj)) return take_bytes(obj, out);
  if (PyObject_HasAttrString(obj, "read")) {
    Ref data(PyObject_CallMethod(obj, "read", nullptr));
    if (!data) return false;
    if (PyBytes_Check(data.get()) || PyObject_CheckBuffer(data.get())) return take_bytes(data.get(), out);
    PyErr_Format(PyExc_TypeError, "read() returned '%s', not bytes: open the file in binary mode ('rb')",
                 Py_TYPE(data.get())->tp_name);
    return false;
  }
  raise_wrong_type(obj, "path, bytes or binary file");
  return false;
}

// A limit keyword: None keeps the default; anything else must be positive.
template <class T>
bool take_limit(const Args& args, std::size_t i, T& limit) {
  std::optional<T> given;
  if (!arg(args, i, given)) return false;
  if (!given) return true;
  if (!(*given > 0) || (std::is_floating_point_v<T> && !std::isfinite(static_cast<double>(*given)))) {
    PyErr_Format(PyExc_ValueError, "argument '%s': must be a positive number", args.name(i).c_str());
    return false;
  }
  limit = *given;
  return true;
}

// Reads a whole file; errno is kept for the caller on failure.
bool read_file(const std::string& path, std::string& out, int& error) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file) {
    error = errno;
    return false;
  }
  char buffer[1 << 16];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0;) out.append(buffer, n);
  if (std::ferror(file.get())) {
    error = errno ? errno : EIO;
    return false;
  }
  return true;
}

PyObject* read(const Args& args) {
  return guarded_xlsx([&]() -> PyObject* {
    Source source;
    if (!take_source(args[0], source)) {
      prefix_argument_error(args.name(0));
      return nullptr;
    }
    ReadOptions options;
    if (args[1] != Py_None && !arg(args, 1, options.sheets.emplace())) return nullptr;
    int64_t part_size = static_cast<int64_t>(options.limits.max_part_size);
    int64_t total_size = static_cast<int64_t>(options.limits.max_total_size);
    int64_t formula_size = static_cast<int64_t>(options.limits.max_formula_size);
    if (!take_limit(args, 2, part_size) || !take_limit(args, 3, total_size) ||
        !take_limit(args, 4, options.limits.max_ratio) || !take_limit(args, 5, formula_size)) {
      return nullptr;
    }
    options.limits.max_part_size = static_cast<uint64_t>(part_size);
    options.limits.max_total_size = static_cast<uint64_t>(total_size);
    options.limits.max_formula_size = static_cast<uint64_t>(formula_size);

    int file_error = 0;
    std::optional<FinderSheets> sheets = without_gil([&]() -> std::optional<FinderSheets> {
      if (source.path && !read_file(*source.path, source.copy, file_error)) return std::nullopt;
      return FinderSheets::make(pelorix::xlsx::read_workbook(source.bytes(), options));
    });
    if (!sheets) {
      errno = file_error;
      return PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, source.path_object.get());
    }
    return new_finder_object(std::move(*sheets));
  });
}

}  // namespace

bool add_read_functions(PyObject* module, PyObject* module_name, AddFunction add) {
  return add(module, "read",
             new_function<read>("read(source, *, sheets=None, max_part_size=None, max_total_size=None, "
                                "max_ratio=None, max_formula_size=None)\n--\n\n"
                                "Reads the worksheets of an .xlsx workbook into a Finder.",
                                module_name));
}

}  // namespace pelorix::py::xlsx
