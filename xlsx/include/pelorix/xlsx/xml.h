// Streaming XML for the parts of a workbook. Element and attribute names come without
// their namespace prefix (writers differ in prefixes, never in local names), and
// document type declarations are refused (no part of a workbook has one, and they are
// how entity-expansion attacks begin).
//
// Elements nest at most kMaxXmlDepth deep (workbook parts nest a few dozen at most):
// expat keeps some 150 bytes per open element, so a small part nesting millions of
// empty ones would take gigabytes. Deeper documents are refused, by both parsers.
//
// Two parsers feed the same handlers. expat is the reference. The scanner is a fast
// path for the large parts (worksheets, shared strings): it reads the UTF-8 subset of
// XML that workbook writers produce and gives up on anything else (another encoding,
// carriage returns to normalise, names beyond ASCII, an unknown entity, a token over
// 1 MiB, anything not well-formed), in which case the part is parsed again, from the
// start, by expat, which also words every error. Whatever the scanner reads, expat
// reads with the same events.
#pragma once

#include <charconv>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pelorix/xlsx/archive.h"

namespace pelorix::xlsx {

inline constexpr std::size_t kMaxXmlDepth = 1000;

struct Attribute {
  std::string_view name;  // local name
  std::string_view value;
};

// Equality of two short names without a library call: most comparisons of element
// and attribute names fail on the length or the first character.
inline bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

class Attributes {
 public:
  explicit Attributes(std::span<const Attribute> list) : list_(list) {}
  // The value of the attribute `name`; nullptr when absent.
  const std::string_view* find(std::string_view name) const {
    for (const Attribute& a : list_) {
      if (same_name(a.name, name)) return &a.value;
    }
    return nullptr;
  }
  std::string_view get(std::string_view name, std::string_view fallback = {}) const {
    const std::string_view* v = find(name);
    return v ? *v : fallback;
  }

 private:
  std::span<const Attribute> list_;
};

// Attribute values: an xsd:boolean's truth ("1" or "true"), a number written whole
// (nothing before or after it), nullopt for anything else.
inline bool is_true(std::string_view v) { return v == "1" || v == "true"; }
template <class T>
std::optional<T> parse_number(std::string_view s) {
  T v;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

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

// Appends `raw` (character data or an attribute value as written) with its entity and
// character references replaced; false for a reference expat would refuse.
bool decode_references(std::string_view raw, std::string& out);

// The local part of a possibly prefixed name: "x:c" -> "c".
std::string_view local_name(std::string_view name);

// Parses `part` of `archive` into `handler` with expat. Throws Error "<part>: ..." for
// XML that is not well-formed (with line and column); exceptions thrown by the
// handler stop the parse and pass through.
void parse_part(const Archive& archive, const std::string& part, XmlHandler& handler);
// The same for a document already in memory.
void parse_xml(std::string_view document, const std::string& part, XmlHandler& handler);

// The scanner over `part`: true when it read the whole part; false when it gave up
// (the handler then saw only part of the document and must be discarded).
// Exceptions thrown by the handler pass through.
bool scan_part(const Archive& archive, const std::string& part, XmlHandler& handler);
// The same for a document in memory, fed to the scanner in pieces of `piece` bytes
// (as the archive hands a part over).
bool scan_xml(std::string_view document, XmlHandler& handler, std::size_t piece = SIZE_MAX);

// A document read in pieces apart (a large part split at tags, the pieces read at
// once): the elements open where a piece starts, outermost first, as written.
using OpenElements = std::vector<std::string>;
// The scanner over the head of a document, which ends just before a tag: the elements
// open at its end, or nullopt when it gave up.
std::optional<OpenElements> scan_xml_head(std::string_view head, XmlHandler& handler);
// The scanner over a piece that starts just before a tag inside the elements `open`:
// true when it read the piece whole, which then ends with those elements open and no
// token unfinished or, when it is the `last`, ends the document. A piece cut inside a
// token (a comment, say) ends unfinished: the scanner gives up on it.
bool scan_xml_piece(std::string_view piece, const OpenElements& open, bool last, XmlHandler& handler);

// A handler made by `make()` (a unique_ptr) that has seen all of `part`: the scanner
// first, expat when the scanner gives up.
template <class Make>
auto parse_part_fast(const Archive& archive, const std::string& part, Make&& make) -> decltype(make()) {
  if (auto handler = make(); scan_part(archive, part, *handler)) return handler;
  auto handler = make();
  parse_part(archive, part, *handler);
  return handler;
}

}  // namespace pelorix::xlsx
