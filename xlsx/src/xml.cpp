/*
 * Runs expat over a part and turns its callbacks into XmlHandler calls, with namespace prefixes
 * stripped from element and attribute names. Session is the state that Parser and the C callbacks
 * share through expat's user data: the handler, a captured exception, flags for refusals, and the
 * current depth. Parser owns the expat parser; when XML_Parse fails, feed rethrows the handler's
 * exception or raises an Error naming the part. parse_part streams an archive part and then sends
 * an empty final piece, while parse_xml sends one whole string.
 */
#include "pelorix/xlsx/xml.h"

#include <expat.h>

#include <exception>
#include <limits>
#include <memory>
#include <vector>

#include "pelorix/xlsx/error.h"

namespace pelorix::xlsx {
namespace {

// Expat is C: an exception must not unwind through it. Callbacks catch, stop the
// parser and leave the exception here to be rethrown once expat has returned.
struct Session {
  XML_Parser parser;
  XmlHandler* handler;
  std::exception_ptr failure;
  bool doctype = false;
  bool too_deep = false;
  std::size_t depth = 0;
  std::vector<Attribute> attributes;  // reused for every start tag

  void stop(std::exception_ptr e) {
    if (!failure) failure = std::move(e);
    XML_StopParser(parser, XML_FALSE);
  }
};

void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto* s = static_cast<Session*>(data);
  // The depth check comes before the handler runs, so an element nested past kMaxXmlDepth never
  // reaches start.
  if (++s->depth > kMaxXmlDepth) {
    s->too_deep = true;
    XML_StopParser(s->parser, XML_FALSE);
    return;
  }
  try {
    s->attributes.clear();
    // Expat passes attributes as a null-terminated array of name and value pairs, so the loop
    // steps by two.
    for (const XML_Char** a = attributes; a[0]; a += 2) s->attributes.push_back({local_name(a[0]), a[1]});
    s->handler->start(local_name(name), Attributes(s->attributes));
  } catch (...) {
    s->stop(std::current_exception());
  }
}

void XMLCALL on_end(void* data, const XML_Char* name) {
  auto* s = static_cast<Session*>(data);
  --s->depth;
  try {
    s->handler->end(local_name(name));
  } catch (...) {
    s->stop(std::current_exception());
  }
}

void XMLCALL on_text(void* data, const XML_Char* text, int length) {
  auto* s = static_cast<Session*>(data);
  // Expat may split one run of text over several calls, so the handler may receive a text in
  // pieces.
  if (!s->handler->wants_text()) return;
  try {
    s->handler->text(std::string_view(text, static_cast<std::size_t>(length)));
  } catch (...) {
    s->stop(std::current_exception());
  }
}

void XMLCALL on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  auto* s = static_cast<Session*>(data);
  s->doctype = true;
  // Stopping the parser makes XML_Parse fail; feed then reports the refusal through the doctype
  // flag.
  XML_StopParser(s->parser, XML_FALSE);
}

class Parser {
 public:
  Parser(const std::string& part, XmlHandler& handler) : part_(part) {
    session_.parser = XML_ParserCreate(nullptr);
    if (!session_.parser) throw std::bad_alloc();
    session_.handler = &handler;
    XML_SetUserData(session_.parser, &session_);
    XML_SetElementHandler(session_.parser, on_start, on_end);
    XML_SetCharacterDataHandler(session_.parser, on_text);
    XML_SetStartDoctypeDeclHandler(session_.parser, on_doctype);
  }
  ~Parser() { XML_ParserFree(session_.parser); }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  void feed(std::string_view piece, bool last) {
    // XML_Parse takes an int length, so an oversized piece goes in chunks of INT_MAX/2 bytes, none
    // of them final, and the remainder carries the caller's last flag.
    while (piece.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) / 2) {
      feed(piece.substr(0, std::numeric_limits<int>::max() / 2), false);
      piece.remove_prefix(std::numeric_limits<int>::max() / 2);
    }
    if (XML_Parse(session_.parser, piece.data(), static_cast<int>(piece.size()), last) == XML_STATUS_OK) return;
    // A handler exception takes precedence over the refusals, which take precedence over expat's
    // own error; columns get +1 because expat counts them from zero.
    if (session_.failure) std::rethrow_exception(session_.failure);
    if (session_.doctype) throw Error(part_ + ": document type declarations are not allowed");
    if (session_.too_deep) {
      throw Error(part_ + ": elements nested more than " + std::to_string(kMaxXmlDepth) + " deep at line " +
                  std::to_string(XML_GetCurrentLineNumber(session_.parser)) + ", column " +
                  std::to_string(XML_GetCurrentColumnNumber(session_.parser) + 1));
    }
    throw Error(part_ + ": malformed XML: " + XML_ErrorString(XML_GetErrorCode(session_.parser)) + " at line " +
                std::to_string(XML_GetCurrentLineNumber(session_.parser)) + ", column " +
                std::to_string(XML_GetCurrentColumnNumber(session_.parser) + 1));
  }

 private:
  // This is a reference, so the part name must outlive the Parser; both callers keep it alive for
  // that long.
  const std::string& part_;
  Session session_{};
};

}  // namespace

std::string_view local_name(std::string_view name) {
  // rfind keeps only the text after the last colon, so "a:b:c" gives "c"; a name with no colon is
  // returned unchanged.
  const auto colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

void parse_part(const Archive& archive, const std::string& part, XmlHandler& handler) {
  Parser parser(part, handler);
  archive.stream(part, [&](std::string_view piece) {
    parser.feed(piece, false);
    return true;
  });
  // The empty final feed tells expat that the input has ended, so an unclosed element is reported
  // here.
  parser.feed({}, true);
}

void parse_xml(std::string_view document, const std::string& part, XmlHandler& handler) {
  Parser parser(part, handler);
  parser.feed(document, true);
}

}  // namespace pelorix::xlsx
