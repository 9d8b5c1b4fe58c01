/*
 * Converts shared-string text between the escaped form stored in the workbook and plain UTF-8, and
 * reads the shared-string part into a SharedStrings list. decode_escapes turns each "_xHHHH_"
 * sequence into its character, and encode_escapes does the reverse for the characters that need
 * it. During parsing, SharedStringsHandler marks each si element and passes the elements inside it
 * to StringItemText. Each closing si calls take, which decodes the gathered text, resets the item,
 * and adds one string.
 */
#include "pelorix/xlsx/strings.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>

#include "pelorix/base/utf8.h"
#include "pelorix/xlsx/xml.h"

namespace pelorix::xlsx {
namespace {

// The code unit of "_xHHHH_" at `i`, if one is there.
std::optional<uint32_t> escape_at(std::string_view s, std::size_t i) {
  // All seven bytes must be in range; the four digits may be either case, so "_x00e9_" and
  // "_x00E9_" give the same unit.
  if (i + 7 > s.size() || s[i] != '_' || s[i + 1] != 'x' || s[i + 6] != '_') return std::nullopt;
  uint32_t unit = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    const char c = s[k];
    uint32_t digit;
    if (c >= '0' && c <= '9') digit = static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') digit = static_cast<uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') digit = static_cast<uint32_t>(c - 'A' + 10);
    else return std::nullopt;
    unit = unit * 16 + digit;
  }
  return unit;
}

bool is_high_surrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

class SharedStringsHandler final : public XmlHandler {
 public:
  explicit SharedStringsHandler(SharedStrings& out) : out_(out) {}
  void start(std::string_view name, const Attributes&) override {
    if (name == "si") {
      in_item_ = true;
    } else if (in_item_) {
      wants_text_ = item_.start(name);
    }
  }
  void end(std::string_view name) override {
    if (name == "si") {
      out_.add(item_.take());
      in_item_ = wants_text_ = false;
    } else if (in_item_) {
      wants_text_ = item_.end(name);
    }
  }
  void text(std::string_view piece) override { item_.text(piece); }

 private:
  SharedStrings& out_;
  StringItemText item_;
  bool in_item_ = false;
};

}  // namespace

// Everything before the first "_x" is copied unchanged, and a "_" that starts no valid escape is
// copied as a plain byte. A high surrogate followed by a low one joins into one code point: D83D
// then DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. An unpaired surrogate of either kind
// becomes U+FFFD.
std::string decode_escapes(std::string_view s) {
  std::size_t i = s.find("_x");
  if (i == std::string_view::npos) return std::string(s);
  std::string out(s.substr(0, i));
  out.reserve(s.size());
  while (i < s.size()) {
    std::optional<uint32_t> unit = escape_at(s, i);
    if (!unit) {
      out += s[i++];
      continue;
    }
    i += 7;
    uint32_t cp = *unit;
    if (is_high_surrogate(cp)) {
      std::optional<uint32_t> low = escape_at(s, i);
      if (low && is_low_surrogate(*low)) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
        i += 7;
      } else {
        cp = 0xFFFD;
      }
    } else if (is_low_surrogate(cp)) {
      cp = 0xFFFD;
    }
    append_utf8(out, cp);
  }
  return out;
}

// Returns `s` itself when nothing needs escaping, and otherwise the escaped copy held in
// `scratch`, so the result lives only as long as whichever of the two it views.
std::string_view encode_escapes(std::string_view s, std::string& scratch) {
  auto special = [](unsigned char c) { return (c < 0x20 && c != '\t' && c != '\n') || c == '_' || c == 0xEF; };
  std::size_t i = 0;
  while (i < s.size() && !special(static_cast<unsigned char>(s[i]))) ++i;
  if (i == s.size()) return s;
  scratch.clear();
  std::size_t done = 0;  // s[0, done) is in scratch
  for (; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    uint32_t unit;
    std::size_t length = 1;
    if (c < 0x20 && c != '\t' && c != '\n') {
      unit = c;
    } else if (c == '_' && escape_at(s, i)) {
      unit = '_';
    } else if (c == 0xEF && i + 2 < s.size() && s[i + 1] == '\xBF' && (s[i + 2] == '\xBE' || s[i + 2] == '\xBF')) {
      unit = s[i + 2] == '\xBE' ? 0xFFFE : 0xFFFF;
      length = 3;
    } else {
      continue;
    }
    char escape[8];
    std::snprintf(escape, sizeof escape, "_x%04X_", unit);
    scratch.append(s.data() + done, i - done).append(escape, 7);
    done = i + length;
    // The loop's increment then lands on the first byte after the replaced character.
    i = done - 1;
  }
  scratch.append(s.data() + done, s.size() - done);
  return scratch;
}

// Text inside a phonetic run (rPh) never switches capture on, so only the item's own t elements
// are gathered.
bool StringItemText::start(std::string_view name) {
  if (name == "rPh") ++phonetic_depth_;
  else if (name == "t" && phonetic_depth_ == 0) in_text_ = true;
  return in_text_;
}

bool StringItemText::end(std::string_view name) {
  if (name == "rPh" && phonetic_depth_ > 0) --phonetic_depth_;
  else if (name == "t") in_text_ = false;
  return in_text_;
}

std::string StringItemText::take() {
  std::string decoded = decode_escapes(text_);
  text_.clear();
  phonetic_depth_ = 0;
  in_text_ = false;
  return decoded;
}

SharedStrings SharedStrings::parse(const Archive& archive, const std::string& part) {
  SharedStrings out;
  parse_part_fast(archive, part, [&] {
    out = SharedStrings();  // what a scan that gave up added goes
    return std::make_unique<SharedStringsHandler>(out);
  });
  return out;
}

SharedStrings SharedStrings::parse_xml(std::string_view document) {
  SharedStrings out;
  // A failed quick scan can leave partial strings in `out`. Those are dropped, and the full parser
  // reads the document again with a fresh handler.
  if (SharedStringsHandler handler(out); scan_xml(document, handler)) return out;
  out = SharedStrings();
  SharedStringsHandler handler(out);
  xlsx::parse_xml(document, "xl/sharedStrings.xml", handler);
  return out;
}

}  // namespace pelorix::xlsx
