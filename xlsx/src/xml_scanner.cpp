// The fast path of xml.h: a scanner for the UTF-8 XML that workbook writers produce.
// It never reports an error itself: whatever it does not read exactly as expat would,
// it gives up on, and expat reads the part again. So it accepts nothing that is not
// well-formed: every rule below that expat would enforce is enforced here too.
//
// How it reads a part, and what each step costs (the 1,000,000-cell sheet of the read
// benchmark: 44 MB of XML, process CPU time, best of 7):
// - The archive inflates the part whole and hands it over in 64 KiB pieces.
// - Pass 1, CharacterCheck: every byte, for UTF-8 and the characters XML allows
//   (2 ms; it was 3 ms a word at a time). Folding it into the scan would put a check
//   in every loop of the tokenizer, whose delimiter searches are memchr calls.
// - Pass 2, the tokenizer: over each piece where it lies (no copy: copying it was
//   3 ms); only a token that runs past a piece's end is carried into a buffer of its
//   own. Texts and attribute values are found with memchr: one byte loop that found
//   their end and checked them at once measured 95 ms against 77.
// - References (&amp;, &#233;) are decoded only in texts and values that hold one.
// - Events go to the handler through XmlHandler's virtual functions: calling a
//   trivial handler directly measured 73 ms against 75; the worksheet handler's own
//   work outweighs that, and a template would move the scanner into a header.
// The scan is about a fifth of `pelorix.xlsx.read` on that workbook (~75 of ~270 ms);
// the worksheet handler, the records and freeing memory take most of the rest.
// It gives up (and parse_part_fast hands the whole part to expat, from its start) on
// another encoding, a carriage return, a name beyond ASCII, an unknown entity, a
// document type declaration, a token over 1 MiB, or anything not well-formed.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "pelorix/base/utf8.h"
#include "pelorix/unicode.h"
#include "pelorix/xlsx/xml.h"

namespace pelorix::xlsx {
namespace {

constexpr std::size_t kMaxToken = std::size_t{1} << 20;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n'; }  // no '\r' gets this far

// The ASCII characters of XML names. A name with any other byte goes to expat, whose
// tables of the characters beyond ASCII are its own.
enum NameClass : uint8_t { kNotInName = 0, kInName = 1, kStartsName = 3 };
constexpr std::array<uint8_t, 256> kNameClasses = [] {
  std::array<uint8_t, 256> classes{};
  for (int c = 'a'; c <= 'z'; ++c) classes[c] = kStartsName;
  for (int c = 'A'; c <= 'Z'; ++c) classes[c] = kStartsName;
  classes['_'] = classes[':'] = kStartsName;
  for (int c = '0'; c <= '9'; ++c) classes[c] = kInName;
  classes['-'] = classes['.'] = kInName;
  return classes;
}();

uint8_t name_class(char c) { return kNameClasses[static_cast<unsigned char>(c)]; }

// The length of the name that starts at `from` in `s` (0 when none starts there); the
// name may go on past the end of `s`.
std::size_t name_length(std::string_view s, std::size_t from) {
  if (from >= s.size() || name_class(s[from]) != kStartsName) return 0;
  std::size_t i = from + 1;
  while (i < s.size() && name_class(s[i]) != kNotInName) ++i;
  return i - from;
}

// Characters XML allows in a document.
bool is_xml_char(uint32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
         (cp >= 0x10000 && cp <= 0x10FFFF);
}

}  // namespace

bool decode_references(std::string_view raw, std::string& out) {
  std::size_t i = 0;
  while (i < raw.size()) {
    const std::size_t amp = raw.find('&', i);
    out.append(raw.substr(i, amp == std::string_view::npos ? raw.size() - i : amp - i));
    if (amp == std::string_view::npos) break;
    const std::size_t semi = raw.find(';', amp);
    if (semi == std::string_view::npos || semi - amp > 12) return false;
    const std::string_view name = raw.substr(amp + 1, semi - amp - 1);
    if (name == "lt") out += '<';
    else if (name == "gt") out += '>';
    else if (name == "amp") out += '&';
    else if (name == "quot") out += '"';
    else if (name == "apos") out += '\'';
    else if (name.size() >= 2 && name[0] == '#') {
      const bool hex = name[1] == 'x';
      const std::string_view digits = name.substr(hex ? 2 : 1);
      if (digits.empty()) return false;
      uint32_t cp = 0;
      for (char c : digits) {
        uint32_t d;
        if (c >= '0' && c <= '9') d = static_cast<uint32_t>(c - '0');
        else if (hex && c >= 'a' && c <= 'f') d = static_cast<uint32_t>(c - 'a' + 10);
        else if (hex && c >= 'A' && c <= 'F') d = static_cast<uint32_t>(c - 'A' + 10);
        else return false;
        cp = cp * (hex ? 16 : 10) + d;
        if (cp > 0x10FFFF) return false;
      }
      if (!is_xml_char(cp)) return false;
      append_utf8(out, cp);
    } else {
      return false;
    }
    i = semi + 1;
  }
  return true;
}

namespace {

// Most texts are a few characters (a number, an index): one pass, no calls. A '>' may
// end a "]]>", which text must not hold.
bool needs_a_closer_look(std::string_view s) {
  for (char c : s) {
    if (c == '&' || c == '>') return true;
  }
  return false;
}

// Characters XML allows in ASCII: tab, line feed and everything from the space up (no
// carriage return gets this far: it makes the scanner give up).
bool allowed_ascii(unsigned char c) { return (c >= 0x20 && c < 0x80) || c == '\t' || c == '\n'; }

// The end of the run at `p` of ASCII characters XML allows: almost every byte of a part.
const unsigned char* plain_run_end(const unsigned char* p, const unsigned char* end) {
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(0x20), tab = _mm_set1_epi8('\t'), line_feed = _mm_set1_epi8('\n');
  // Compared as signed bytes, those from 0x80 up are below the space, as control characters are.
  auto odd = [&](const unsigned char* at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i allowed_controls = _mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_cmpeq_epi8(v, line_feed));
    return _mm_andnot_si128(allowed_controls, _mm_cmplt_epi8(v, space));
  };
  for (; end - p >= 32; p += 32) {
    if (_mm_movemask_epi8(_mm_or_si128(odd(p), odd(p + 16))) != 0) break;
  }
#endif
  for (; end - p >= 8; p += 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    // A byte below 0x20 leaves the high bit of its sum with 0x60 clear.
    if ((word | ~(word + 0x6060606060606060ull)) & 0x8080808080808080ull) break;
  }
  while (p != end && allowed_ascii(*p)) ++p;
  return p;
}

// Every byte of the part, piece by piece (a sequence may straddle two pieces): UTF-8
// as expat accepts it (no overlong forms, no surrogates, nothing past U+10FFFF), and
// only characters XML allows (no control character but tab and line feed, no U+FFFE
// or U+FFFF). A pass of its own, ahead of the scan: the scan finds its delimiters with
// memchr and would otherwise have to look at every byte itself.
class CharacterCheck {
 public:
  bool ok(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
      if (pending_ == 0) {
        p = plain_run_end(p, end);
        if (p == end) break;
        const unsigned char c = *p++;
        if (c < 0x80) return false;  // a control character
        low_ = 0x80;
        high_ = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
          pending_ = 1;
          code_ = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
          pending_ = 2;
          code_ = c & 0x0F;
          if (c == 0xE0) low_ = 0xA0;
          if (c == 0xED) high_ = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
          pending_ = 3;
          code_ = c & 0x07;
          if (c == 0xF0) low_ = 0x90;
          if (c == 0xF4) high_ = 0x8F;
        } else {
          return false;
        }
      } else {
        const unsigned char c = *p++;
        if (c < low_ || c > high_) return false;
        low_ = 0x80;
        high_ = 0xBF;
        code_ = code_ << 6 | (c & 0x3F);
        if (--pending_ == 0 && (code_ == 0xFFFE || code_ == 0xFFFF)) return false;
      }
    }
    return true;
  }
  bool complete() const { return pending_ == 0; }

 private:
  int pending_ = 0;
  unsigned char low_ = 0x80, high_ = 0xBF;
  uint32_t code_ = 0;  // the code point of the sequence, as far as read
};

// The rest of an XML declaration after "<?xml", as writers produce it: version 1.0,
// then an optional UTF-8 encoding and standalone flag, in that order. Anything else is
// expat's to read (it converts other encodings) or to refuse.
bool is_utf8_declaration(std::string_view rest) {
  // ` name = "value"` at the start of `rest`, which it leaves behind when found.
  auto pseudo_attribute = [&rest](std::string_view name, std::string_view* value) {
    std::size_t i = 0;
    while (i < rest.size() && is_space(rest[i])) ++i;
    if (i == 0 || rest.substr(i, name.size()) != name) return false;
    i += name.size();
    while (i < rest.size() && is_space(rest[i])) ++i;
    if (i >= rest.size() || rest[i] != '=') return false;
    ++i;
    while (i < rest.size() && is_space(rest[i])) ++i;
    if (i >= rest.size() || (rest[i] != '"' && rest[i] != '\'')) return false;
    const std::size_t close = rest.find(rest[i], i + 1);
    if (close == std::string_view::npos) return false;
    *value = rest.substr(i + 1, close - i - 1);
    rest.remove_prefix(close + 1);
    return true;
  };
  std::string_view value;
  if (!pseudo_attribute("version", &value) || value != "1.0") return false;
  if (pseudo_attribute("encoding", &value) && !equals_ignoring_ascii_case(value, "UTF-8")) return false;
  if (pseudo_attribute("standalone", &value) && value != "yes" && value != "no") return false;
  for (char c : rest) {
    if (!is_space(c)) return false;
  }
  return true;
}

class Scanner {
 public:
  explicit Scanner(XmlHandler& handler) : handler_(handler) {}
  // A scanner for a piece of a document that starts inside the elements `open`, just
  // before a tag.
  Scanner(XmlHandler& handler, const OpenElements& open) : handler_(handler), started_(true) {
    for (const std::string& name : open) {
      open_names_ += name;
      open_ends_.push_back(open_names_.size());
    }
  }

  // False once the scanner has given up. The piece is scanned where it lies; only a
  // token that runs on past its end is copied, to be completed from the next piece.
  bool feed(std::string_view piece) {
    if (failed_ || !characters_.ok(piece)) {
      failed_ = true;
      return false;
    }
    while (!failed_ && !carry_.empty() && !piece.empty()) {
      // Up to the next byte that may end the token: '<' ends a text, '>' a tag. Taking
      // at least as much again as the carry holds keeps a token full of '>' linear.
      const char ender = carry_[0] == '<' ? '>' : '<';
      const std::size_t at = piece.find(ender, std::min(carry_.size(), piece.size()));
      const std::size_t taken = at == std::string_view::npos ? piece.size() : at + 1;
      carry_.append(piece.substr(0, taken));
      piece.remove_prefix(taken);
      scan(carry_, false);
    }
    if (!failed_ && carry_.empty()) scan(piece, false);
    return !failed_;
  }

  bool finish() {
    if (!failed_ && characters_.complete()) scan(carry_, true);
    else failed_ = true;
    return !failed_ && carry_.empty() && depth() == 0 && root_done_;
  }

  // Ends input that stops just before a tag (a text left at its end is whole): the
  // elements open there; nullopt when the scanner gave up or a token is unfinished.
  std::optional<OpenElements> finish_before_tag() {
    if (!failed_ && characters_.complete()) scan(carry_, true);
    else failed_ = true;
    if (failed_ || !carry_.empty()) return std::nullopt;
    OpenElements open;
    for (std::size_t i = 0; i < depth(); ++i) open.emplace_back(open_name(i));
    return open;
  }

 private:
  enum class Step { Done, Wait, Fail };

  std::size_t depth() const { return open_ends_.size(); }

  // Reads the tokens of `window` (the carry or a piece); what is left of an unfinished
  // token becomes the carry.
  void scan(std::string_view window, bool last) {
    window_ = window;
    pos_ = 0;
    while (!failed_ && pos_ < window_.size()) {
      const Step step = window_[pos_] == '<' ? tag(last) : text(last);
      if (step == Step::Fail) failed_ = true;
      if (step == Step::Wait) {
        if (last || window_.size() - pos_ > kMaxToken) failed_ = true;
        break;
      }
    }
    if (window_.data() == carry_.data()) carry_.erase(0, pos_);
    else carry_.assign(window_.substr(pos_));
  }

  std::string_view rest() const { return window_.substr(pos_); }

  Step text(bool last) {
    const std::string_view r = rest();
    const std::size_t lt = r.find('<');
    if (lt == std::string_view::npos && !last) return Step::Wait;
    const std::string_view raw = r.substr(0, lt == std::string_view::npos ? r.size() : lt);
    pos_ += raw.size();
    if (depth() == 0) {  // outside the root: white space only (a BOM at the very start)
      std::string_view s = raw;
      if (!started_ && s.starts_with("\xEF\xBB\xBF")) s.remove_prefix(3);
      for (char c : s) {
        if (!is_space(c)) return Step::Fail;
      }
      started_ = started_ || !s.empty();  // a BOM alone may still precede the declaration
      return Step::Done;
    }
    started_ = true;
    return characters(raw) ? Step::Done : Step::Fail;
  }

  bool characters(std::string_view raw) {
    if (!needs_a_closer_look(raw)) {
      if (handler_.wants_text() && !raw.empty()) handler_.text(raw);
      return true;
    }
    if (raw.find("]]>") != std::string_view::npos) return false;
    scratch_.clear();
    if (!decode_references(raw, scratch_)) return false;
    if (handler_.wants_text() && !scratch_.empty()) handler_.text(scratch_);
    return true;
  }

  // Finds `terminator` after the token's start; Wait when the buffer ends first.
  Step skip_to(std::string_view terminator, std::size_t from, std::size_t* end) {
    const std::size_t at = window_.find(terminator, from);
    if (at == std::string_view::npos) return Step::Wait;
    *end = at + terminator.size();
    return Step::Done;
  }

  Step tag(bool last) {
    const std::string_view r = rest();
    if (r.size() < 2) return Step::Wait;
    std::size_t end = 0;
    if (r[1] == '?') {  // processing instruction or the XML declaration
      if (Step s = skip_to("?>", pos_ + 2, &end); s != Step::Done) return s;
      if (!processing_instruction(window_.substr(pos_ + 2, end - 2 - (pos_ + 2)))) {
        return Step::Fail;
      }
      started_ = true;
      pos_ = end;
      return Step::Done;
    }
    if (r[1] == '!') {
      if (r.size() < 9) return last ? Step::Fail : Step::Wait;
      if (r.starts_with("<!--")) {
        if (Step s = skip_to("-->", pos_ + 4, &end); s != Step::Done) return s;
        // A comment holds no "--" and does not end in '-'.
        const std::string_view body = window_.substr(pos_ + 4, end - 3 - (pos_ + 4));
        if (body.find("--") != std::string_view::npos || body.ends_with('-')) return Step::Fail;
        started_ = true;
        pos_ = end;
        return Step::Done;
      }
      if (r.starts_with("<![CDATA[") && depth() > 0) {
        if (Step s = skip_to("]]>", pos_ + 9, &end); s != Step::Done) return s;
        const std::string_view data = window_.substr(pos_ + 9, end - 3 - pos_ - 9);
        if (handler_.wants_text() && !data.empty()) handler_.text(data);
        pos_ = end;
        return Step::Done;
      }
      return Step::Fail;  // document type declarations and anything else
    }
    started_ = true;
    return r[1] == '/' ? end_tag() : start_tag();
  }

  // What lies between "<?" and "?>": a target name, then white space before any data.
  // Targets spelled "xml" in any case are reserved, and "xml" itself is the
  // declaration, allowed only at the very start.
  bool processing_instruction(std::string_view pi) const {
    const std::size_t n = name_length(pi, 0);
    if (n == 0 || (n < pi.size() && !is_space(pi[n]))) return false;
    const std::string_view target = pi.substr(0, n);
    if (!equals_ignoring_ascii_case(target, "xml")) return true;
    return target == "xml" && !started_ && is_utf8_declaration(pi.substr(n));
  }

  Step end_tag() {
    const std::string_view r = rest();
    const std::size_t gt = r.find('>');
    if (gt == std::string_view::npos) return Step::Wait;
    std::string_view name = r.substr(2, gt - 2);
    while (!name.empty() && is_space(name.back())) name.remove_suffix(1);
    if (depth() == 0 || !same_name(name, open_name(depth() - 1))) return Step::Fail;
    pos_ += gt + 1;
    close();
    return Step::Done;
  }

  std::string_view open_name(std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : open_ends_[i - 1];
    return std::string_view(open_names_).substr(begin, open_ends_[i] - begin);
  }

  void close() {
    handler_.end(local_name(open_name(depth() - 1)));
    open_names_.resize(depth() == 1 ? 0 : open_ends_[depth() - 2]);
    open_ends_.pop_back();
    if (depth() == 0) root_done_ = true;
  }

  Step start_tag() {
    const std::string_view r = rest();
    std::size_t i = 1 + name_length(r, 1);
    if (i >= r.size()) return Step::Wait;
    if (i == 1 || (!is_space(r[i]) && r[i] != '>' && r[i] != '/')) return Step::Fail;
    const std::string_view name = r.substr(1, i - 1);

    // Attributes: raw spans first, decoded into one buffer once the tag is complete,
    // so that no view is invalidated by the buffer growing.
    raw_attributes_.clear();
    bool self_closing = false;
    for (;;) {
      while (i < r.size() && is_space(r[i])) ++i;
      if (i >= r.size()) return Step::Wait;
      if (r[i] == '>') {
        ++i;
        break;
      }
      if (r[i] == '/') {
        if (i + 1 >= r.size()) return Step::Wait;
        if (r[i + 1] != '>') return Step::Fail;
        i += 2;
        self_closing = true;
        break;
      }
      const std::size_t attr_begin = i;
      i += name_length(r, i);
      if (i >= r.size()) return Step::Wait;
      const std::string_view attr_name = r.substr(attr_begin, i - attr_begin);
      if (attr_name.empty()) return Step::Fail;
      for (const Attribute& seen : raw_attributes_) {
        if (same_name(seen.name, attr_name)) return Step::Fail;  // an attribute given twice
      }
      while (i < r.size() && is_space(r[i])) ++i;
      if (i >= r.size()) return Step::Wait;
      if (r[i] != '=') return Step::Fail;
      ++i;
      while (i < r.size() && is_space(r[i])) ++i;
      if (i >= r.size()) return Step::Wait;
      const char quote = r[i];
      if (quote != '"' && quote != '\'') return Step::Fail;
      const std::size_t close = r.find(quote, i + 1);
      if (close == std::string_view::npos) return Step::Wait;
      const std::string_view value = r.substr(i + 1, close - i - 1);
      // Attribute values are normalised (tabs and newlines become spaces): give up.
      for (char c : value) {
        if (c == '<' || c == '\t' || c == '\n') return Step::Fail;
      }
      raw_attributes_.push_back({attr_name, value});
      i = close + 1;
      if (i < r.size() && !is_space(r[i]) && r[i] != '>' && r[i] != '/') return Step::Fail;
    }

    if (depth() == 0 && root_done_) return Step::Fail;  // a second root
    if (depth() == kMaxXmlDepth) return Step::Fail;      // too deep: expat words the refusal
    // A reference is never shorter than what it decodes to: reserving the raw sizes
    // keeps the views below valid.
    std::size_t raw_size = 0;
    for (const Attribute& a : raw_attributes_) raw_size += a.value.size();
    scratch_.clear();
    scratch_.reserve(raw_size);
    attributes_.clear();
    for (const Attribute& a : raw_attributes_) {
      std::string_view value = a.value;
      if (value.find('&') != std::string_view::npos) {
        const std::size_t begin = scratch_.size();
        if (!decode_references(value, scratch_)) return Step::Fail;
        value = std::string_view(scratch_).substr(begin);  // scratch_ was reserved: no reallocation
      }
      attributes_.push_back({local_name(a.name), value});
    }
    open_names_.append(name);
    open_ends_.push_back(open_names_.size());
    pos_ += i;
    handler_.start(local_name(name), Attributes(attributes_));
    if (self_closing) close();
    return Step::Done;
  }

  XmlHandler& handler_;
  CharacterCheck characters_;
  std::string_view window_;  // what is being read: a piece, or the carry
  std::size_t pos_ = 0;      // in window_
  std::string carry_;        // an unfinished token, from the end of the pieces so far
  std::string open_names_;  // the names of the open elements, one after another
  std::vector<std::size_t> open_ends_;
  std::vector<Attribute> raw_attributes_, attributes_;
  std::string scratch_;
  bool started_ = false, root_done_ = false, failed_ = false;
};

}  // namespace

bool scan_part(const Archive& archive, const std::string& part, XmlHandler& handler) {
  Scanner scanner(handler);
  archive.stream(part, [&](std::string_view piece) { return scanner.feed(piece); });
  return scanner.finish();
}

std::optional<OpenElements> scan_xml_head(std::string_view head, XmlHandler& handler) {
  Scanner scanner(handler);
  if (!scanner.feed(head)) return std::nullopt;
  return scanner.finish_before_tag();
}

bool scan_xml_piece(std::string_view piece, const OpenElements& open, bool last, XmlHandler& handler) {
  Scanner scanner(handler, open);
  if (!scanner.feed(piece)) return false;
  if (last) return scanner.finish();
  const auto at_end = scanner.finish_before_tag();
  return at_end && *at_end == open;
}

bool scan_xml(std::string_view document, XmlHandler& handler, std::size_t piece) {
  Scanner scanner(handler);
  for (std::size_t at = 0; at < document.size(); at += piece) {
    if (!scanner.feed(document.substr(at, piece))) return false;
  }
  return scanner.finish();
}

}  // namespace pelorix::xlsx
