#include "pelorix/templates/xml_outline.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "pelorix/xlsx/error.h"
#include "pelorix/xlsx/sheet_xml.h"
#include "pelorix/xlsx/xml.h"

namespace pelorix::templates {
namespace {

using xlsx::Error;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// `needle` in `text` from `from` (memmem: a part's bulk is searched at memory speed).
std::size_t find(std::string_view text, std::string_view needle, std::size_t from = 0) {
  if (from > text.size()) return std::string_view::npos;
  const void* at = memmem(text.data() + from, text.size() - from, needle.data(), needle.size());
  return at ? static_cast<const char*>(at) - text.data() : std::string_view::npos;
}

bool only_space(std::string_view text) {
  for (char c : text) {
    if (!is_space(c)) return false;
  }
  return true;
}

// A tag as the scanner meets it.
struct Tag {
  enum Kind { Start, End, Empty, Done } kind = Done;
  std::string_view name;  // as written, prefix included
  std::size_t begin = 0, end = 0;
};

// Walks the tags of [at, stop) of a document, skipping comments, processing
// instructions and CDATA sections.
class TagScanner {
 public:
  TagScanner(std::string_view document, std::size_t at, std::size_t stop, std::string_view part)
      : doc_(document), at_(at), stop_(stop), part_(part) {}

  Tag next() {
    only_space_before_ = true;
    while (true) {
      const void* lt = std::memchr(doc_.data() + at_, '<', stop_ - at_);
      const std::size_t begin = lt ? static_cast<const char*>(lt) - doc_.data() : stop_;
      only_space_before_ = only_space_before_ && only_space(doc_.substr(at_, begin - at_));
      if (!lt) {
        at_ = stop_;
        return {};
      }
      const std::string_view rest = doc_.substr(begin, stop_ - begin);
      if (rest.starts_with("<?")) {
        at_ = skip_past(begin, "?>");
      } else if (rest.starts_with("<!--")) {
        at_ = skip_past(begin + 4, "-->");
      } else if (rest.starts_with("<![CDATA[")) {
        at_ = skip_past(begin + 9, "]]>");
      } else if (rest.starts_with("<!")) {
        fail("a document type declaration is not allowed");
      } else if (rest.starts_with("</")) {
        const std::size_t close = skip_past(begin, ">");
        std::string_view name = doc_.substr(begin + 2, close - 1 - (begin + 2));
        while (!name.empty() && is_space(name.back())) name.remove_suffix(1);
        at_ = close;
        return {Tag::End, name, begin, close};
      } else {
        return start_tag(begin);
      }
    }
  }
  // Moves to the end tag of the element `name` just started, when what lies between
  // holds no comment, processing instruction or CDATA section (in which markup would
  // not count) and no other element of that name: the tags in between need no walk,
  // and a large part's cells are passed over in one search. The end tag is then the
  // next tag returned. False, moving nowhere, otherwise.
  bool skip_to_end_tag(std::string_view name) {
    const std::string end_tag = "</" + std::string(name) + ">";
    const std::string_view rest = doc_.substr(at_, stop_ - at_);
    const std::size_t end = find(rest, end_tag);
    if (end == std::string_view::npos) return false;
    const std::string_view inside = rest.substr(0, end);
    // "<!" and "<?" looked for by their rarer second character.
    for (const char mark : {'!', '?'}) {
      for (const char* p = inside.data(); (p = static_cast<const char*>(std::memchr(p, mark, inside.data() + inside.size() - p)));
           ++p) {
        if (p > inside.data() && p[-1] == '<') return false;
      }
    }
    const std::string start = "<" + std::string(name);
    for (std::size_t at = find(inside, start); at != std::string_view::npos; at = find(inside, start, at + 1)) {
      const char after = at + start.size() < inside.size() ? inside[at + start.size()] : '>';
      if (after == '>' || after == '/' || is_space(after)) return false;  // nested: walked
    }
    at_ += end;
    return true;
  }

  // Whether only white space came before the last tag returned, comments and
  // processing instructions aside.
  bool only_space_before() const { return only_space_before_; }

  [[noreturn]] void fail(const std::string& what) const {
    throw Error(std::string(part_) + ": not well-formed XML: " + what);
  }

 private:
  std::size_t skip_past(std::size_t from, std::string_view marker) const {
    const std::size_t found = doc_.substr(0, stop_).find(marker, from);
    if (found == std::string_view::npos) fail("the document ends inside markup");
    return found + marker.size();
  }

  // A start tag: its name, then attributes whose quoted values may hold '>' or '/'.
  Tag start_tag(std::size_t begin) {
    std::size_t i = begin + 1;
    while (i < stop_ && !is_space(doc_[i]) && doc_[i] != '>' && doc_[i] != '/') ++i;
    const std::string_view name = doc_.substr(begin + 1, i - begin - 1);
    if (name.empty()) fail("a tag without a name");
    while (i < stop_) {
      const char c = doc_[i];
      if (c == '"' || c == '\'') {
        const void* q = std::memchr(doc_.data() + i + 1, c, stop_ - i - 1);
        if (!q) break;
        i = static_cast<const char*>(q) - doc_.data() + 1;
      } else if (c == '>') {
        at_ = i + 1;
        return {doc_[i - 1] == '/' ? Tag::Empty : Tag::Start, name, begin, i + 1};
      } else {
        ++i;
      }
    }
    fail("the document ends inside a tag");
  }

  std::string_view doc_;
  std::size_t at_, stop_;
  std::string_view part_;
  bool only_space_before_ = true;
};

// The children of the element whose start tag `scan` has just passed, up to its end
// tag, named `enclosing`: each handed to `visit` once its end is known. Returns where
// the enclosing end tag begins and ends.
struct EndTag {
  std::size_t begin = 0, end = 0;
};

template <class Visit>
EndTag walk_children(TagScanner& scan, std::string_view enclosing, Visit&& visit) {
  std::vector<std::string_view> open;  // the names of the open descendants
  Element child;
  while (true) {
    const Tag tag = scan.next();
    switch (tag.kind) {
      case Tag::Done:
        scan.fail(std::string(enclosing).insert(0, "<").append("> is not closed"));
      case Tag::Start:
        if (open.empty()) {
          child = {xlsx::local_name(tag.name), tag.begin, tag.end, 0, 0};
          scan.skip_to_end_tag(tag.name);  // a child's content is not walked where it need not be
        }
        open.push_back(tag.name);
        break;
      case Tag::Empty:
        if (open.empty()) visit(Element{xlsx::local_name(tag.name), tag.begin, tag.end, tag.end, tag.end});
        break;
      case Tag::End: {
        const std::string_view expected = open.empty() ? enclosing : open.back();
        if (tag.name != expected) {
          scan.fail("</" + std::string(tag.name) + "> closes <" + std::string(expected) + ">");
        }
        if (open.empty()) return {tag.begin, tag.end};
        open.pop_back();
        if (open.empty()) {
          child.content_end = tag.begin;
          child.end = tag.end;
          visit(child);
        }
        break;
      }
    }
  }
}

}  // namespace

// A handler that takes nothing: expat only checks the document.
class NoHandler final : public xlsx::XmlHandler {
 public:
  void start(std::string_view, const xlsx::Attributes&) override {}
  void end(std::string_view) override {}
  void text(std::string_view) override {}
};

// What `read` says of a document the outline refuses: expat's words, the same as for
// every part a reader parses; the outline's own when expat takes it.
template <class Fn>
auto worded_as_the_parser_does(std::string_view document, std::string_view part, Fn&& fn) -> decltype(fn()) {
  try {
    return fn();
  } catch (const Error&) {
    NoHandler none;
    xlsx::parse_xml(document, std::string(part), none);
    throw;
  }
}

Outline outline_of(std::string_view document, std::string_view part) {
  const std::size_t start = document.starts_with("\xEF\xBB\xBF") ? 3 : 0;  // a byte order mark
  TagScanner scan(document, start, document.size(), part);
  const Tag root = scan.next();
  if (root.kind == Tag::Done) scan.fail("no root element");
  if (root.kind == Tag::End) scan.fail("an end tag before the root element");
  if (!scan.only_space_before()) scan.fail("text before the root element");
  Outline out;
  out.root = {xlsx::local_name(root.name), root.begin, root.end, root.end, root.end};
  if (root.kind == Tag::Start) {
    const EndTag end = walk_children(scan, root.name, [&](const Element& e) { out.children.push_back(e); });
    out.root.content_end = end.begin;
    out.root.end = end.end;
  }
  if (scan.next().kind != Tag::Done) scan.fail("markup after the root element");
  if (!scan.only_space_before()) scan.fail("text after the root element");
  return out;
}

Outline outline(std::string_view document, std::string_view part) {
  return worded_as_the_parser_does(document, part, [&] { return outline_of(document, part); });
}

void for_each_child(std::string_view document, const Element& parent, std::string_view part,
                    const std::function<void(const Element&)>& visit) {
  if (parent.empty()) return;
  TagScanner scan(document, parent.start_tag_end, parent.end, part);
  std::string_view enclosing = parent.start_tag(document).substr(1);
  enclosing = enclosing.substr(0, enclosing.find_first_of(" \t\r\n/>"));
  walk_children(scan, enclosing, visit);
}

std::vector<Element> children(std::string_view document, const Element& parent, std::string_view part) {
  std::vector<Element> out;
  for_each_child(document, parent, part, [&](const Element& e) { out.push_back(e); });
  return out;
}

const Element* find_element(const std::vector<Element>& elements, std::string_view name) {
  for (const Element& e : elements) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

namespace {

// Each attribute of a start tag: its name, where its value lies and where the whole
// attribute (with its leading space) begins and ends.
struct AttributeSpan {
  std::string_view name;
  std::size_t value_begin, value_end, begin, end;
};

template <class Visit>
void for_each_attribute(std::string_view tag, Visit&& visit) {
  std::size_t i = 1;
  while (i < tag.size() && !is_space(tag[i]) && tag[i] != '>' && tag[i] != '/') ++i;
  while (i < tag.size()) {
    const std::size_t begin = i;
    while (i < tag.size() && is_space(tag[i])) ++i;
    if (i >= tag.size() || tag[i] == '>' || tag[i] == '/') return;
    const std::size_t name_begin = i;
    while (i < tag.size() && tag[i] != '=' && !is_space(tag[i])) ++i;
    const std::string_view name = tag.substr(name_begin, i - name_begin);
    const std::size_t quote = tag.find_first_of("\"'", i);
    if (quote == std::string_view::npos) return;
    const std::size_t close = tag.find(tag[quote], quote + 1);
    if (close == std::string_view::npos) return;
    if (visit(AttributeSpan{name, quote + 1, close, begin, close + 1})) return;
    i = close + 1;
  }
}

bool names_match(std::string_view written, std::string_view wanted) {
  if (wanted.find(':') != std::string_view::npos) return written == wanted;
  return xlsx::local_name(written) == wanted;
}

// Where the attributes of a start tag end: before "/>" or ">".
std::size_t attributes_end(std::string_view tag) {
  std::size_t end = tag.size() - 1;
  if (end > 0 && tag[end - 1] == '/') --end;
  while (end > 0 && is_space(tag[end - 1])) --end;
  return end;
}

}  // namespace

std::optional<std::string_view> attribute(std::string_view start_tag, std::string_view name) {
  std::optional<std::string_view> out;
  for_each_attribute(start_tag, [&](const AttributeSpan& a) {
    if (!names_match(a.name, name)) return false;
    out = start_tag.substr(a.value_begin, a.value_end - a.value_begin);
    return true;
  });
  return out;
}

std::string with_attribute(std::string_view start_tag, std::string_view name, std::string_view value) {
  std::string out;
  for_each_attribute(start_tag, [&](const AttributeSpan& a) {
    if (a.name != name) return false;
    out.append(start_tag.substr(0, a.value_begin)).append(value).append(start_tag.substr(a.value_end));
    return true;
  });
  if (!out.empty()) return out;
  const std::size_t end = attributes_end(start_tag);
  out.append(start_tag.substr(0, end)).append(" ").append(name).append("=\"").append(value).append("\"");
  out.append(start_tag.substr(end));
  return out;
}

std::string attributes_except(std::string_view start_tag, std::initializer_list<std::string_view> names) {
  std::string out;
  for_each_attribute(start_tag, [&](const AttributeSpan& a) {
    if (std::find(names.begin(), names.end(), a.name) == names.end()) {
      const auto name_begin = static_cast<std::size_t>(a.name.data() - start_tag.data());
      out += ' ';
      out.append(start_tag.substr(name_begin, a.end - name_begin));
    }
    return false;
  });
  return out;
}

std::string opened(std::string_view start_tag) {
  if (!start_tag.ends_with("/>")) return std::string(start_tag);
  return std::string(start_tag.substr(0, attributes_end(start_tag))) + ">";
}

std::string decode_entities(std::string_view raw) {
  if (raw.find('&') == std::string_view::npos) return std::string(raw);
  std::string out;
  return xlsx::decode_references(raw, out) ? out : std::string(raw);
}

std::string escape_xml(std::string_view text) {
  std::string out;
  xlsx::append_xml_attribute(out, text);
  return out;
}

}  // namespace pelorix::templates

namespace pelorix::templates {

void Splice::replace(std::size_t begin, std::size_t end, std::string text) {
  edits_.push_back({begin, end, std::move(text)});
}

std::string Splice::apply() const {
  std::vector<const Edit*> order;
  order.reserve(edits_.size());
  std::size_t size = document_.size();
  for (const Edit& e : edits_) {
    order.push_back(&e);
    size += e.text.size();
  }
  std::stable_sort(order.begin(), order.end(), [](const Edit* a, const Edit* b) { return a->begin < b->begin; });
  std::string out;
  out.reserve(size);
  std::size_t at = 0;
  for (const Edit* e : order) {
    if (e->begin < at) throw std::logic_error("overlapping edits of a template part");
    out.append(document_.substr(at, e->begin - at)).append(e->text);
    at = e->end;
  }
  out.append(document_.substr(at));
  return out;
}

}  // namespace pelorix::templates
