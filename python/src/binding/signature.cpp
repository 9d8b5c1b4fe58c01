/*
 * Parses a text signature once into parameter records, then matches each call's vectorcall
 * arguments against them. The constructor splits the parameter list at commas, records the "/" and
 * "*" markers as indices into params_, and records how many leading parameters are required.
 * Defaults become Python objects kept for the process, and names are interned so find can try
 * pointer identity before string comparison. parse copies positionals and returns early when no
 * keywords arrive; otherwise it places keywords, collects extras into a new dict, and reports
 * errors through fail in the interpreter's wording.
 */
#include "binding/signature.h"

#include <cstdarg>
#include <stdexcept>
#include <string>

namespace pelorix::py {
namespace {

// Strips spaces only, not tabs: "  value = None " becomes "value = None".
std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// A default as written in a text signature: None, True, False, a decimal integer or
// a double-quoted text.
PyObject* parse_default(std::string_view text) {
  // The singletons are returned without taking a reference; parse hands every default out as a
  // borrowed reference.
  if (text == "None") return Py_None;
  if (text == "True") return Py_True;
  if (text == "False") return Py_False;
  // Only unsigned digit runs count as integers, so "-1" or "1.5" reaches the logic_error below.
  if (!text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos) {
    PyObject* n = PyLong_FromString(std::string(text).c_str(), nullptr, 10);
    if (!n) throw std::runtime_error("cannot create a default value");
    return n;  // kept for the life of the process
  }
  // Strips the quotes without unescaping anything: "\"visible\"" gives the str visible.
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    PyObject* s = PyUnicode_FromStringAndSize(text.data() + 1, static_cast<Py_ssize_t>(text.size() - 2));
    if (!s) throw std::runtime_error("cannot create a default value");
    return s;  // kept for the life of the process
  }
  throw std::logic_error("unsupported default in text signature");
}

// "'a'", "'a' and 'b'", "'a', 'b', and 'c'": the interpreter's way of listing names.
std::string quoted_list(const std::vector<std::string_view>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i != 0) {
      if (names.size() > 2) out += ',';
      out += (i == names.size() - 1) ? " and " : " ";
    }
    out += '\'';
    out += names[i];
    out += '\'';
  }
  return out;
}

}  // namespace

Signature::Signature(std::string_view text, std::string_view owner) {
  // `text` is the text signature, optionally followed by "\n--\n\n" and documentation.
  constexpr std::string_view kSeparator = "\n--\n\n";
  auto separator = text.find(kSeparator);
  // docstring_ ends with the separator: it is appended when absent, and when present the whole
  // text, documentation included, is kept.
  docstring_ = separator == std::string_view::npos ? std::string(text) + std::string(kSeparator) : std::string(text);
  text = text.substr(0, separator);
  auto open = text.find('(');
  // rfind takes the last ')': "cell($self, row)" gives open 4 and close 15.
  auto close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    throw std::logic_error("malformed text signature");
  }
  name_ = std::string(text.substr(0, open));
  display_name_ = owner.empty() ? name_ : std::string(owner) + "." + name_;

  // "cell($self, row, col, value=None)" leaves "$self, row, col, value=None".
  std::string_view list = text.substr(open + 1, close - open - 1);
  while (!list.empty()) {
    auto comma = list.find(',');
    std::string_view item = trim(list.substr(0, comma));
    // Once the last item is taken the list is empty and the loop ends; an empty item (trailing
    // comma) and the receiver are skipped.
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (item.empty() || item == "$self") continue;
    if (item == "/") {
      // A "/" after two parameters sets 2, so indices 0 and 1 cannot be given by keyword.
      positional_only_ = params_.size();
    } else if (item == "*") {
      positional_ = params_.size();
    } else if (item.starts_with("**")) {
      var_keywords_ = true;
    } else {
      Param p;
      auto eq = item.find('=');
      p.name = std::string(trim(item.substr(0, eq)));
      if (eq != std::string_view::npos) p.default_value = parse_default(trim(item.substr(eq + 1)));
      else if (positional_ != kNoMarker) throw std::logic_error("keyword-only parameters need a default");
      else required_ = params_.size() + 1;
      p.interned = PyUnicode_InternFromString(p.name.c_str());
      if (!p.interned) throw std::runtime_error("cannot intern a parameter name");
      params_.push_back(std::move(p));
    }
  }
  // Without "*", every parameter may be given by position.
  if (positional_ == kNoMarker) positional_ = params_.size();
}

// Formats the detail with Python's format codes (%U, %zu), then prefixes the display name; if
// formatting fails, its own error stays set.
std::nullptr_t Signature::fail(const char* format, ...) const {
  va_list va;
  va_start(va, format);
  PyObject* detail = PyUnicode_FromFormatV(format, va);
  va_end(va);
  if (detail) {
    PyErr_Format(PyExc_TypeError, "%s() %U", display_name_.c_str(), detail);
    Py_DECREF(detail);
  }
  return nullptr;
}

std::ptrdiff_t Signature::find(PyObject* keyword) const {
  for (std::size_t i = 0; i < params_.size(); ++i) {
    if (params_[i].interned == keyword) return static_cast<std::ptrdiff_t>(i);
  }
  for (std::size_t i = 0; i < params_.size(); ++i) {
    if (PyUnicode_Compare(params_[i].interned, keyword) == 0) return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

bool Signature::parse(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                      PyObject** out, PyObject** kwargs) const {
  const std::size_t count = params_.size();
  const auto given = static_cast<std::size_t>(nargs);
  // For "cell($self, row, col, value=None)" (required 2, positional 3), four arguments give "takes
  // from 2 to 3 positional arguments but 4 were given".
  if (given > positional_) {
    const char* verb = given == 1 ? "was" : "were";
    if (required_ != positional_) {
      fail("takes from %zu to %zu positional arguments but %zu %s given", required_, positional_, given, verb);
    } else {
      fail("takes %zu positional arguments but %zu %s given", positional_, given, verb);
    }
    return false;
  }
  for (std::size_t i = 0; i < given; ++i) out[i] = args[i];
  const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  // The early path leaves *kwargs untouched, which the caller has set to nullptr.
  if (nkw == 0 && !var_keywords_ && given >= required_) {  // the usual call: by position only
    for (std::size_t i = given; i < count; ++i) out[i] = params_[i].default_value;
    return true;
  }
  // nullptr marks an unfilled slot, so duplicate keywords and missing arguments can be found
  // below.
  for (std::size_t i = given; i < count; ++i) out[i] = nullptr;

  if (var_keywords_) {
    *kwargs = PyDict_New();
    if (!*kwargs) return false;
  }
  // Every failure after the dict is made goes through this, so a false result never leaves a dict
  // behind.
  auto drop_kwargs = [&] {
    if (var_keywords_) Py_CLEAR(*kwargs);
    return false;
  };

  std::vector<std::string_view> positional_only_by_keyword;
  for (Py_ssize_t k = 0; k < nkw; ++k) {
    PyObject* keyword = PyTuple_GET_ITEM(kwnames, k);
    PyObject* value = args[nargs + k];
    std::ptrdiff_t i = find(keyword);
    // A keyword naming a positional-only parameter is not placed: it goes to **kwargs when
    // collected, otherwise it is an error.
    if (i >= 0 && static_cast<std::size_t>(i) >= positional_only_) {
      if (out[i]) {
        fail("got multiple values for argument '%s'", params_[i].name.c_str());
        return drop_kwargs();
      }
      out[i] = value;
    } else if (var_keywords_) {
      if (PyDict_SetItem(*kwargs, keyword, value) < 0) return drop_kwargs();
    } else if (i >= 0) {
      // Gathered so that one error lists every such name.
      positional_only_by_keyword.push_back(params_[i].name);
    } else {
      fail("got an unexpected keyword argument '%U'", keyword);
      return drop_kwargs();
    }
  }
  if (!positional_only_by_keyword.empty()) {
    fail("got some positional-only arguments passed as keyword arguments: %s",
         quoted_list(positional_only_by_keyword).c_str());
    return drop_kwargs();
  }

  std::vector<std::string_view> missing;
  for (std::size_t i = 0; i < required_; ++i) {
    if (!out[i]) missing.push_back(params_[i].name);
  }
  if (!missing.empty()) {
    fail("missing %zu required positional argument%s: %s", missing.size(),
         missing.size() == 1 ? "" : "s", quoted_list(missing).c_str());
    return drop_kwargs();
  }
  // Defaults are filled only after keywords had their chance; keyword-only parameters always fall
  // in this range.
  for (std::size_t i = required_; i < count; ++i) {
    if (!out[i]) out[i] = params_[i].default_value;
  }
  return true;
}

}  // namespace pelorix::py
