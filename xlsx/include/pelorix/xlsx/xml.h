// Streaming XML for the parts of a workbook: expat underneath, element and
// attribute names without their namespace prefix (writers differ in prefixes, never
// in local names), and no document type declarations (no part of a workbook has one,
// and they are how entity-expansion attacks begin).
#pragma once

#include <string>
#include <string_view>

#include "pelorix/xlsx/archive.h"

namespace pelorix::xlsx {

// Attributes of one start tag, as expat hands them: name, value, name, value, ..., null.
class Attributes {
 public:
  explicit Attributes(const char** list) : list_(list) {}
  // The value of the attribute whose local name is `name`; nullptr when absent.
  const char* find(std::string_view name) const;
  std::string_view get(std::string_view name, std::string_view fallback = {}) const {
    const char* v = find(name);
    return v ? std::string_view(v) : fallback;
  }

 private:
  const char** list_;
};

class XmlHandler {
 public:
  virtual ~XmlHandler() = default;
  virtual void start(std::string_view name, const Attributes& attributes) = 0;
  virtual void end(std::string_view name) = 0;
  // Character data, in pieces; only called while `wants_text()` is true.
  virtual void text(std::string_view piece) = 0;
  bool wants_text() const { return wants_text_; }

 protected:
  bool wants_text_ = false;
};

// The local part of a possibly prefixed name: "x:c" -> "c".
std::string_view local_name(std::string_view name);

// Parses `part` of `archive` into `handler`. Throws Error "<part>: ..." for XML that
// is not well-formed (with line and column); exceptions thrown by the handler stop
// the parse and pass through.
void parse_part(const Archive& archive, const std::string& part, XmlHandler& handler);
// The same for a document already in memory (tests).
void parse_xml(std::string_view document, const std::string& part, XmlHandler& handler);

}  // namespace pelorix::xlsx
