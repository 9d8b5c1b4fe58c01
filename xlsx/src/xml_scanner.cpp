// The fast path of xml.h: a scanner for the UTF-8 XML that workbook writers produce.
// It never reports an error itself: whatever it does not read exactly as expat would,
// it gives up on, and expat reads the part again.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pelorix/unicode.h"
#include "pelorix/xlsx/xml.h"

namespace pelorix::xlsx {
namespace {

constexpr std::size_t kMaxToken = std::size_t{1} << 20;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n'; }  // '\r' needs normalising: give up

// Characters XML allows in a document.
bool is_xml_char(uint32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
         (cp >= 0x10000 && cp <= 0x10FFFF);
}

// Appends `raw` with its references replaced; false for a reference expat would refuse
// or a character that needs normalising.
bool decode(std::string_view raw, std::string& out) {
  std::size_t i = 0;
  while (i < raw.size()) {
    const std::size_t amp = raw.find('&', i);
    const std::string_view plain = raw.substr(i, amp == std::string_view::npos ? raw.size() - i : amp - i);
    if (plain.find('\r') != std::string_view::npos) return false;
    out.append(plain);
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

// Most texts are a few characters (a number, an index): one pass, no calls.
bool has_reference_or_cr(std::string_view s) {
  for (char c : s) {
    if (c == '&' || c == '\r') return true;
  }
  return false;
}

class Scanner {
 public:
  explicit Scanner(XmlHandler& handler) : handler_(handler) {}

  // False once the scanner has given up.
  bool feed(std::string_view piece) {
    if (failed_ || !utf8_.ok(piece)) {
      failed_ = true;
      return false;
    }
    if (pos_ == buffer_.size()) {
      buffer_.clear();
      pos_ = 0;
    } else if (pos_ > 0) {
      buffer_.erase(0, pos_);
      pos_ = 0;
    }
    buffer_.append(piece);
    run(false);
    return !failed_;
  }

  bool finish() {
    if (!failed_ && utf8_.complete()) run(true);
    else failed_ = true;
    return !failed_ && pos_ == buffer_.size() && depth() == 0 && root_done_;
  }

 private:
  enum class Step { Done, Wait, Fail };

  std::size_t depth() const { return open_ends_.size(); }

  void run(bool last) {
    while (!failed_ && pos_ < buffer_.size()) {
      const Step step = buffer_[pos_] == '<' ? tag(last) : text(last);
      if (step == Step::Fail) failed_ = true;
      if (step == Step::Wait) {
        if (last || buffer_.size() - pos_ > kMaxToken) failed_ = true;
        return;
      }
    }
  }

  std::string_view rest() const { return std::string_view(buffer_).substr(pos_); }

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
      started_ = true;
      return Step::Done;
    }
    started_ = true;
    return characters(raw) ? Step::Done : Step::Fail;
  }

  bool characters(std::string_view raw) {
    if (!has_reference_or_cr(raw)) {
      if (handler_.wants_text() && !raw.empty()) handler_.text(raw);
      return true;
    }
    scratch_.clear();
    if (!decode(raw, scratch_)) return false;
    if (handler_.wants_text() && !scratch_.empty()) handler_.text(scratch_);
    return true;
  }

  // Finds `terminator` after the token's start; Wait when the buffer ends first.
  Step skip_to(std::string_view terminator, std::size_t from, std::size_t* end) {
    const std::size_t at = std::string_view(buffer_).find(terminator, from);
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
      const std::string_view pi = std::string_view(buffer_).substr(pos_, end - pos_);
      if (pi.starts_with("<?xml ") || pi.starts_with("<?xml\t") || pi.starts_with("<?xml\n")) {
        if (started_) return Step::Fail;
        if (pi.find("encoding") != std::string_view::npos && pi.find("UTF-8") == std::string_view::npos &&
            pi.find("utf-8") == std::string_view::npos) {
          return Step::Fail;  // another encoding: expat converts it
        }
      }
      started_ = true;
      pos_ = end;
      return Step::Done;
    }
    if (r[1] == '!') {
      if (r.size() < 9) return last ? Step::Fail : Step::Wait;
      if (r.starts_with("<!--")) {
        if (Step s = skip_to("-->", pos_ + 4, &end); s != Step::Done) return s;
        started_ = true;
        pos_ = end;
        return Step::Done;
      }
      if (r.starts_with("<![CDATA[") && depth() > 0) {
        if (Step s = skip_to("]]>", pos_ + 9, &end); s != Step::Done) return s;
        const std::string_view data = std::string_view(buffer_).substr(pos_ + 9, end - 3 - pos_ - 9);
        if (data.find('\r') != std::string_view::npos) return Step::Fail;
        if (handler_.wants_text() && !data.empty()) handler_.text(data);
        pos_ = end;
        return Step::Done;
      }
      return Step::Fail;  // document type declarations and anything else
    }
    started_ = true;
    return r[1] == '/' ? end_tag() : start_tag();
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
    std::size_t i = 1;
    const std::size_t name_begin = i;
    while (i < r.size() && !is_space(r[i]) && r[i] != '>' && r[i] != '/' && r[i] != '<' && r[i] != '\r') ++i;
    if (i >= r.size()) return Step::Wait;
    if (i == name_begin || r[i] == '<' || r[i] == '\r') return Step::Fail;
    const std::string_view name = r.substr(name_begin, i - name_begin);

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
      while (i < r.size() && !is_space(r[i]) && r[i] != '=' && r[i] != '>' && r[i] != '/' && r[i] != '<' &&
             r[i] != '\r') {
        ++i;
      }
      if (i >= r.size()) return Step::Wait;
      const std::string_view attr_name = r.substr(attr_begin, i - attr_begin);
      if (attr_name.empty()) return Step::Fail;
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
        if (c == '<' || c == '\t' || c == '\n' || c == '\r') return Step::Fail;
      }
      raw_attributes_.push_back({attr_name, value});
      i = close + 1;
      if (i < r.size() && !is_space(r[i]) && r[i] != '>' && r[i] != '/') return Step::Fail;
    }

    if (depth() == 0 && root_done_) return Step::Fail;  // a second root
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
        if (!decode(value, scratch_)) return Step::Fail;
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
  Utf8Check utf8_;
  std::string buffer_;
  std::size_t pos_ = 0;
  std::string open_names_;  // the names of the open elements, one after another
  std::vector<std::size_t> open_ends_;
  std::vector<Attribute> raw_attributes_, attributes_;
  std::string scratch_;
  bool started_ = false, root_done_ = false, failed_ = false;
};

}  // namespace

bool scan_part(const Archive& archive, const std::string& part, XmlHandler& handler) {
  // Inflating in a stage of its own, overlapped with the scan on the pool, measured
  // slower: the scan's working set moves between threads with every piece.
  Scanner scanner(handler);
  Archive::PartReader reader(archive, part);
  constexpr std::size_t kPiece = std::size_t{1} << 16;
  std::unique_ptr<char[]> piece(new char[kPiece]);
  for (std::size_t n; (n = reader.next(piece.get(), kPiece)) > 0;) {
    if (!scanner.feed(std::string_view(piece.get(), n))) return false;  // no use inflating the rest
  }
  return scanner.finish();
}

bool scan_xml(std::string_view document, XmlHandler& handler) {
  Scanner scanner(handler);
  return scanner.feed(document) && scanner.finish();
}

}  // namespace pelorix::xlsx
