// Where the elements of an XML part lie, in bytes: a template keeps every byte of a part
// but the elements it rewrites, so it needs their places, not their meaning. The
// outline reads the markup only (tags, comments, processing instructions, CDATA) and
// checks that tags nest; a document type declaration is refused, as by the parsers.
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

namespace pelorix::templates {

struct Element {
  std::string_view name;          // local name
  std::size_t begin = 0;          // the start tag's '<'
  std::size_t start_tag_end = 0;  // one past the start tag's '>'
  std::size_t content_end = 0;    // the end tag's '<'; start_tag_end for an empty element
  std::size_t end = 0;            // one past the element

  bool empty() const { return start_tag_end == end; }
  std::string_view start_tag(std::string_view document) const {
    return document.substr(begin, start_tag_end - begin);
  }
  std::string_view content(std::string_view document) const {
    return document.substr(start_tag_end, content_end - start_tag_end);
  }
  std::string_view bytes(std::string_view document) const { return document.substr(begin, end - begin); }
};

struct Outline {
  Element root;
  std::vector<Element> children;  // the root's child elements, in order
};

// The root element of `document` and its children. Throws xlsx::Error naming `part`
// for markup that is not well-formed (unclosed or crossed tags, text after the root).
Outline outline(std::string_view document, std::string_view part);
// The child elements of `parent`, an element of `document`: in a list, or each handed
// to `visit` in turn (a sheet's hundred thousand rows need no list).
std::vector<Element> children(std::string_view document, const Element& parent, std::string_view part);
void for_each_child(std::string_view document, const Element& parent, std::string_view part,
                    const std::function<void(const Element&)>& visit);
// The first element named `name` in `elements`; nullptr when none is.
const Element* find_element(const std::vector<Element>& elements, std::string_view name);

// The raw value (entities left as written) of attribute `name` in a start tag; a name
// without a prefix matches any prefix ("id" finds "r:id"). nullopt when absent.
std::optional<std::string_view> attribute(std::string_view start_tag, std::string_view name);
// The start tag with attribute `name` (matched exactly) set to `value`, which must be
// escaped already: replaced where it stands, else added last.
std::string with_attribute(std::string_view start_tag, std::string_view name, std::string_view value);
// The attributes of a start tag but those `names` (matched exactly), each with one
// leading space, as written: ` ph="1" x14ac:dyDescent="0.25"`.
std::string attributes_except(std::string_view start_tag, std::initializer_list<std::string_view> names);
// The start tag of an empty element (<a .../>) as the start tag of one with content.
std::string opened(std::string_view start_tag);

// An attribute value or character data with the predefined entities and character
// references decoded; escape_xml makes text fit for either place.
std::string decode_entities(std::string_view raw);
std::string escape_xml(std::string_view text);

}  // namespace pelorix::templates

namespace pelorix::templates {

// A document with some of its byte ranges replaced and text inserted: the edits of a
// template part, applied in one pass. Edits must not overlap; insertions at one place
// keep the order they were made in.
class Splice {
 public:
  explicit Splice(std::string_view document) : document_(document) {}
  void replace(std::size_t begin, std::size_t end, std::string text);
  void insert(std::size_t at, std::string text) { replace(at, at, std::move(text)); }
  void remove(const Element& e) { replace(e.begin, e.end, {}); }
  bool changed() const { return !edits_.empty(); }
  std::string apply() const;

 private:
  struct Edit {
    std::size_t begin, end;
    std::string text;
  };
  std::string_view document_;
  std::vector<Edit> edits_;
};

}  // namespace pelorix::templates
