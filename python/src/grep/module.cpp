/*
 * Exposes the grep engine to Python as three functions that share one opaque run held in a
 * capsule. start checks every argument, turns them into Options and a list of Sources, builds the
 * Run and hands back a capsule that owns it. next and progress take that capsule, look the Run up
 * again by the capsule's name and fail with the error set if it is anything else. next releases
 * the interpreter lock while the run produces outcomes, then builds one tuple per file, and
 * returns an empty list once the run is done. When the capsule is collected, the run is deleted
 * without the lock.
 */
#include "grep/module.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "binding/convert.h"
#include "binding/function.h"
#include "binding/gil.h"
#include "binding/module.h"
#include "binding/ref.h"
#include "pelorix/grep/grep.h"
#include "pelorix/search/pattern.h"

namespace pelorix::py::grep {
namespace {

using pelorix::grep::FileOutcome;
using pelorix::grep::Options;
using pelorix::grep::Output;
using pelorix::grep::Run;
using pelorix::grep::Source;

// PyCapsule_GetPointer compares against this name, so only capsules made by start reach a Run.
constexpr const char* kCapsuleName = "pelorix._grep.Run";

// The run is stopped and waited for without the interpreter lock: its workers may
// be finishing a file.
void delete_run(PyObject* capsule) {
  // On a name mismatch this is nullptr with an error set, and nothing is deleted.
  auto* run = static_cast<Run*>(PyCapsule_GetPointer(capsule, kCapsuleName));
  if (run) without_gil([&] { delete run; });
}

// A nullptr result carries the capsule error, which next and progress return unchanged.
Run* run_of(PyObject* capsule) { return static_cast<Run*>(PyCapsule_GetPointer(capsule, kCapsuleName)); }

// A list of bytes (paths as os.fsencode gives them).
bool take_paths(PyObject* list, std::vector<Source>& out) {
  // PyList_Check also accepts list subclasses, but a tuple of paths is refused.
  if (!PyList_Check(list)) {
    PyErr_SetString(PyExc_TypeError, "paths must be a list of bytes");
    return false;
  }
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
    PyObject* item = PyList_GET_ITEM(list, i);
    if (!PyBytes_Check(item)) {
      PyErr_SetString(PyExc_TypeError, "paths must be a list of bytes");
      return false;
    }
    // Each path is copied byte for byte, with no data yet; only "-" entries get data later, in
    // start.
    out.push_back({std::string(PyBytes_AS_STRING(item), static_cast<std::size_t>(PyBytes_GET_SIZE(item))), std::nullopt});
  }
  return true;
}

// Maps the name to an Output; for example "files" gives FilesWithMatches.
bool take_output(const Args& args, std::size_t i, Output& out) {
  std::string name;
  if (!arg(args, i, name)) return false;
  if (name == "lines") out = Output::Lines;
  else if (name == "files") out = Output::FilesWithMatches;
  else if (name == "counts") out = Output::Counts;
  else if (name == "json") out = Output::Json;
  else {
    // For example "text" raises ValueError: unknown output 'text'.
    PyErr_Format(PyExc_ValueError, "unknown output '%s'", name.c_str());
    return false;
  }
  return true;
}

// start(pattern, paths, regex, ignore_case, formula, sheets, output, max_count, stdin)
// -> a run. `stdin` is the bytes of standard input for the path "-" (or None).
PyObject* start(const Args& args) {
  Options options;
  std::vector<Source> sources;
  std::optional<int64_t> max_count;
  // Arguments are checked in order, and the first failure keeps its error. A None for sheets
  // leaves options.sheets at its default.
  if (!arg(args, 0, options.pattern) || !take_paths(args[1], sources) || !arg(args, 2, options.regex) ||
      !arg(args, 3, options.ignore_case) || !arg(args, 4, options.formula) || (args[5] != Py_None && !arg(args, 5, options.sheets)) ||
      !take_output(args, 6, options.output) || !arg(args, 7, max_count)) {
    return nullptr;
  }
  if (max_count) {
    // This is checked before the cast, where -1 would otherwise become 18446744073709551615.
    if (*max_count < 0) {
      PyErr_SetString(PyExc_ValueError, "max_count must not be negative");
      return nullptr;
    }
    options.max_count = static_cast<uint64_t>(*max_count);
  }
  if (args[8] != Py_None) {
    if (!PyBytes_Check(args[8])) {
      PyErr_SetString(PyExc_TypeError, "stdin must be bytes or None");
      return nullptr;
    }
    // One copy of standard input (up to max_total_size), moved into the last "-".
    std::string data(PyBytes_AS_STRING(args[8]), static_cast<std::size_t>(PyBytes_GET_SIZE(args[8])));
    // For paths ["-", "a.xlsx", "-"], the first "-" gets a copy and the last one gets the moved
    // string. With no "-", the data is dropped.
    Source* last = nullptr;
    for (Source& source : sources) {
      if (source.path != "-") continue;
      if (last) last->data = data;
      last = &source;
    }
    if (last) last->data = std::move(data);
  }
  std::unique_ptr<Run> run;
  try {
    run = std::make_unique<Run>(std::move(options), std::move(sources));
  } catch (const search::PatternError& e) {
    PyErr_SetString(PyExc_ValueError, e.what());
    return nullptr;
  }
  PyObject* capsule = PyCapsule_New(run.get(), kCapsuleName, delete_run);
  // Ownership passes to the capsule only once it exists. Otherwise the run is destroyed here,
  // without the lock, as delete_run would do.
  if (capsule) run.release();
  else without_gil([&] { run.reset(); });
  return capsule;
}

// next(run) -> [(output: bytes, error: str | None, matches: int), ...], empty at the end.
PyObject* next(const Args& args) {
  Run* run = run_of(args[0]);
  if (!run) return nullptr;
  // The lock is released only while the run works; the outcomes are converted after it is taken
  // back.
  std::vector<FileOutcome> outcomes = without_gil([&] { return run->next(); });
  return to_list(outcomes, [](const FileOutcome& o) -> PyObject* {
    Ref output(PyBytes_FromStringAndSize(o.output.data(), static_cast<Py_ssize_t>(o.output.size())));
    // An empty error gives None. Error text that is not valid UTF-8 is decoded with "replace"
    // instead of failing.
    Ref error(o.error.empty() ? Py_NewRef(Py_None)
                              : PyUnicode_DecodeUTF8(o.error.data(), static_cast<Py_ssize_t>(o.error.size()), "replace"));
    // If either value failed, the Ref that did succeed releases its object.
    if (!output || !error) return nullptr;
    // "O" takes its own references, so the Refs can drop theirs when the lambda returns.
    return Py_BuildValue("(OOK)", output.get(), error.get(), static_cast<unsigned long long>(o.matches));
  });
}

// progress(run) -> (files handed back, files found so far)
PyObject* progress(const Args& args) {
  Run* run = run_of(args[0]);
  if (!run) return nullptr;
  // Both counts are read with the lock held and converted with "n" as Py_ssize_t.
  return Py_BuildValue("(nn)", static_cast<Py_ssize_t>(run->files_done()), static_cast<Py_ssize_t>(run->files_found()));
}

}  // namespace

PyObject* make_module() {
  Ref module(PyModule_New("pelorix._grep"));
  Ref name(module ? PyModule_GetNameObject(module.get()) : nullptr);
  // The functions are added in order and the first failure stops the chain. The module name is
  // passed to each function.
  const bool ok =
      name &&
      add_function<start>(module.get(), name.get(),
                          "start(pattern, paths, regex, ignore_case, formula, sheets, output, max_count, stdin)\n--\n\n"
                          "Starts searching the workbooks under the paths.") &&
      add_function<next>(module.get(), name.get(), "next(run)\n--\n\nThe outcomes of the next files, in order.") &&
      add_function<progress>(module.get(), name.get(), "progress(run)\n--\n\nFiles done and files found.") &&
      // The bytes standard input may bring: the limit on all the parts read of one file.
      add_to_module(module.get(), "MAX_TOTAL_SIZE", PyLong_FromUnsignedLongLong(pelorix::xlsx::ReadLimits{}.max_total_size));
  // The Ref gives up its reference at return, so the caller gets a new one.
  return ok ? Py_NewRef(module.get()) : nullptr;
}

}  // namespace pelorix::py::grep
