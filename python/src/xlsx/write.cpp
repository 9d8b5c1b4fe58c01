// pelorix.xlsx.write: renders a book or an export document to an .xlsx file.
//
// The interpreter lock. A book is rendered with the lock held, as every Book member
// reads its records, under the locks the export takes: its cells stream from the
// records into the file a few thousand at a time, each piece of XML handed to
// compression on the pool as it is made, so the write needs no copy of the book. The
// lock is then released to finish the file (the compression left, the small parts,
// writing), which reads nothing of the book. A document (a str, or the JSON text a
// dict stands for) is immutable and owned by this call: it is parsed and rendered
// with the lock released.
//
// Into a template, a book is copied with the lock held while the pool loads and reads
// the template (no Python object is touched there), and written into it once the lock
// is released.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "binding/convert.h"
#include "binding/function.h"
#include "binding/module.h"
#include "binding/gil.h"
#include "binding/ref.h"
#include "classes.h"
#include "pelorix/xlsx/book_reader.h"
#include "pelorix/xlsx/document_reader.h"
#include "pelorix/templates/template_writer.h"
#include "pelorix/xlsx/writer.h"
#include "xlsx/module.h"
#include "xlsx/source.h"

namespace pelorix::py::xlsx {
namespace {

namespace core = pelorix::xlsx;

std::string type_name(PyObject* obj) {
  Ref qualname(PyType_GetQualName(Py_TYPE(obj)));
  if (!qualname) {
    PyErr_Clear();
    return "?";
  }
  Py_ssize_t size;
  const char* text = PyUnicode_AsUTF8AndSize(qualname.get(), &size);
  if (!text) {
    PyErr_Clear();
    return "?";
  }
  return std::string(text, static_cast<std::size_t>(size));
}

// Raises XlsxError `message` with the pending Python error as its cause.
std::nullptr_t raise_error_from_pending(const std::string& message) {
  PyObject* cause = PyErr_GetRaisedException();
  raise_error(message.c_str());
  if (cause) {
    PyObject* raised = PyErr_GetRaisedException();
    if (raised) {
      PyException_SetCause(raised, cause);  // steals cause
      PyErr_SetRaisedException(raised);
    } else {
      Py_DECREF(cause);
    }
  }
  return nullptr;
}

// Text from an str the caller keeps alive: valid while it lives.
bool utf8_of(PyObject* str, std::string_view& out) {
  Py_ssize_t size;
  const char* text = PyUnicode_AsUTF8AndSize(str, &size);
  if (!text) return false;
  out = std::string_view(text, static_cast<std::size_t>(size));
  return true;
}

core::PropertyValue property_value(PyObject* v) {
  if (PyBool_Check(v)) return v == Py_True;
  // Read without calling back into Python code (no __float__), so that the styles
  // cannot change while they are walked.
  if (PyFloat_Check(v)) return PyFloat_AS_DOUBLE(v);
  if (PyLong_Check(v)) {
    const double d = PyLong_AsDouble(v);
    if (d == -1.0 && PyErr_Occurred()) {
      PyErr_Clear();
      return core::OtherValue{"int too large for a number"};
    }
    return d;
  }
  if (PyUnicode_Check(v)) {
    std::string_view text;
    if (utf8_of(v, text)) return std::string(text);
    PyErr_Clear();
    return core::OtherValue{"str that is not valid text"};
  }
  return core::OtherValue{type_name(v)};
}

// The `styles` argument: a dict of style id -> dict of properties, checked by the
// core's table of properties.
bool convert_styles(PyObject* styles, core::StyleTable& table) {
  if (styles == Py_None) return true;
  if (!PyDict_Check(styles)) {
    raise_wrong_type(styles, "PyDict");
    prefix_argument_error("styles");
    return false;
  }
  Py_ssize_t pos = 0;
  PyObject *key, *value;
  std::vector<std::pair<std::string, core::PropertyValue>> properties;
  while (PyDict_Next(styles, &pos, &key, &value)) {
    std::string_view id;
    if (!PyUnicode_Check(key) || !utf8_of(key, id)) {
      PyErr_Clear();
      raise_error(("styles: a style id must be a str, not " + type_name(key)).c_str());
      return false;
    }
    const std::string label = "style '" + std::string(id) + "'";
    if (!PyDict_Check(value)) {
      raise_error((label + " must be a dict of properties, not " + type_name(value)).c_str());
      return false;
    }
    properties.clear();
    Py_ssize_t inner = 0;
    PyObject *name, *property;
    while (PyDict_Next(value, &inner, &name, &property)) {
      std::string_view text;
      if (!PyUnicode_Check(name) || !utf8_of(name, text)) {
        PyErr_Clear();
        raise_error((label + ": a property name must be a str, not " + type_name(name)).c_str());
        return false;
      }
      properties.emplace_back(std::string(text), property_value(property));
    }
    table.add(id, properties);  // throws Error for a bad property
  }
  return true;
}

// A dict document as the JSON text it stands for. Python's json module writes
// non-finite floats as NaN and Infinity, which the document reader takes as null.
PyObject* dict_to_json(PyObject* dict) {
  Ref json(PyImport_ImportModule("json"));
  Ref dumps(json ? PyObject_GetAttrString(json.get(), "dumps") : nullptr);
  Ref args(dumps ? PyTuple_Pack(1, dict) : nullptr);
  Ref kwargs(args ? Py_BuildValue("{s:O,s:(ss)}", "ensure_ascii", Py_False, "separators", ",", ":") : nullptr);
  PyObject* text = kwargs ? PyObject_Call(dumps.get(), args.get(), kwargs.get()) : nullptr;
  if (!text) return raise_error_from_pending("not an export document: the dict cannot be written as JSON");
  return text;
}

// A book (copied out of its records with the lock held) or a document written into a
// template, which is read and written into with the lock released: a book's template
// is loaded and read on the pool while the book is copied. A loaded sheet going back
// into the part it came from is copied with its changes only (the part stands for the
// rest); should the write find that part cannot after all, the book is copied whole
// and written again.
PyObject* write_into_template(const BookHandle* book, PyObject* document, const core::StyleTable& styles,
                              Source& template_source, const core::ReadLimits& limits, const std::string& path) {
  std::optional<bool> source_loaded;  // the source is read once, whatever the attempts
  const auto load = [&]() -> std::optional<std::string_view> {
    if (!source_loaded) source_loaded = template_source.load();
    if (!*source_loaded) return std::nullopt;
    return template_source.bytes();
  };
  enum class Outcome { Written, NotLoaded, WholeSheetsNeeded };
  const auto write_into = [&](core::WorkbookData& data, templates::TemplateReading& reading) {
    if (!reading.loaded()) return Outcome::NotLoaded;
    try {
      templates::write_into_template(data, styles, reading, path);
    } catch (const templates::WholeSheetsNeeded&) {
      return Outcome::WholeSheetsNeeded;
    }
    return Outcome::Written;
  };
  Outcome outcome = Outcome::WholeSheetsNeeded;
  if (book) {
    for (const bool changes_only : {true, false}) {
      core::WorkbookData data;
      std::optional<templates::TemplateReading> reading;
      {
        const auto record = book->read();
        reading.emplace(load, limits, record->sheets.size());
        data = changes_only ? core::read_book(*record, reading->worksheet_fingerprints()) : core::read_book(*record);
      }
      outcome = without_gil([&] { return write_into(data, *reading); });
      if (outcome != Outcome::WholeSheetsNeeded) break;
    }
  } else {
    std::string_view json;
    if (!utf8_of(document, json)) return raise_error_from_pending("not an export document: the text is not valid Unicode");
    outcome = without_gil([&] {
      if (!load()) return Outcome::NotLoaded;
      core::WorkbookData data = core::read_document(json);
      templates::TemplateReading reading(load, limits, data.sheets.size());
      return write_into(data, reading);
    });
  }
  if (outcome == Outcome::NotLoaded) return template_source.raise_load_error();
  Py_RETURN_NONE;
}

PyObject* write(const Args& args) {
  return guarded_xlsx([&]() -> PyObject* {
    PyObject* source = args[0];
    PyObject* path_bytes = nullptr;
    if (!PyUnicode_FSConverter(args[1], &path_bytes)) {
      prefix_argument_error("path");
      return nullptr;
    }
    Ref path_ref(path_bytes);
    const std::string path(PyBytes_AS_STRING(path_bytes), static_cast<std::size_t>(PyBytes_GET_SIZE(path_bytes)));
    if (path.empty()) return raise_error("cannot write '': the path is empty");

    core::StyleTable styles;
    if (!convert_styles(args[2], styles)) return nullptr;

    const BookHandle* book = nullptr;
    Ref document;  // the JSON text of a str or dict source
    if (PyObject_TypeCheck(source, BookClass::type())) {
      book = &handle_of<BookHandle>(source);
    } else if (PyObject_TypeCheck(source, ServiceClass::type())) {
      book = &service_book(source);
    } else if (PyUnicode_Check(source)) {
      document.reset(Py_NewRef(source));
    } else if (PyDict_Check(source)) {
      document.reset(dict_to_json(source));
      if (!document) return nullptr;
    } else {
      raise_wrong_type(source, "Book, Service, str or dict");
      prefix_argument_error("source");
      return nullptr;
    }

    // A template: read (a path's file) and written into once the lock is released.
    std::optional<Source> template_source;
    core::ReadLimits limits;
    if (args[3] != Py_None && !template_source.emplace().take(args, 3)) return nullptr;
    if (!take_limits(args, 4, limits)) return nullptr;

    if (template_source) return write_into_template(book, document.get(), styles, *template_source, limits, path);
    if (book) {
      std::optional<core::WorkbookFile> file;
      {
        const auto record = book->read();
        file.emplace(path, styles, core::sheet_names(*record),
                     record->dates_from_1904 ? core::DateSystem::k1904 : core::DateSystem::k1900);
        core::write_book(*record, *file);
      }
      without_gil([&] { file->commit(); });
      Py_RETURN_NONE;
    }
    std::string_view json;
    if (!utf8_of(document.get(), json)) {
      return raise_error_from_pending("not an export document: the text is not valid Unicode");
    }
    without_gil([&] { core::write_workbook(core::read_document(json), styles, path); });
    Py_RETURN_NONE;
  });
}

}  // namespace

bool add_write_functions(PyObject* module, PyObject* module_name, AddFunction add) {
  return add_function<write>(module, module_name,
                             "write(source, path, *, styles=None, template=None, max_part_size=None, "
                             "max_total_size=None, max_ratio=None, max_formula_size=None)\n--\n\n"
                             "Writes a Book, a Service's book or an export document (the str of to_json or the\n"
                             "dict of to_dict) to the .xlsx file at path, replacing a file there. styles maps the\n"
                             "cells' style ids to their formats. template (a path, bytes or binary file of an\n"
                             ".xlsx workbook, read within the limits as read reads) is written with the book's\n"
                             "sheets in it and every other part kept. Raises XlsxError, leaving no file, for what\n"
                             "a spreadsheet program would refuse.",
                             add);
}

}  // namespace pelorix::py::xlsx
