/*
 * Finds, for each cell format (each xf in cellXfs of the styles part), whether its number format
 * shows a date or time. numFmt elements map custom ids to whether their format code is a date
 * code; each xf in cellXfs then pushes one flag, using a custom id first and otherwise the
 * built-in id ranges. The flags are indexed by the xf's position, which is the style index cells
 * refer to.
 */
#include "pelorix/xlsx/cell_formats.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

#include "absl/container/flat_hash_map.h"
#include "pelorix/xlsx/xml.h"

namespace pelorix::xlsx {

bool is_builtin_date_format(uint32_t id) {
  // 14-22 dates and times, 45-47 minutes and elapsed time; 27-36 and 50-58 the
  // dates of East Asian locales.
  return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) || (id >= 50 && id <= 58);
}

bool is_date_format_code(std::string_view code) {
  // Only letters outside quotes, escapes and brackets count: "0.00\"d\"" is no date, while
  // "yyyy-mm-dd" is one at its first 'y'.
  for (std::size_t i = 0; i < code.size(); ++i) {
    switch (code[i]) {
      case '"': {  // quoted text
        const std::size_t close = code.find('"', i + 1);
        // A quote or bracket left open makes the code no date.
        if (close == std::string_view::npos) return false;
        i = close;
        break;
      }
      case '\\':  // an escaped character
      case '_':   // space as wide as the next character
      case '*':   // fill with the next character
        // Skips the character that follows, so "\\d" or "_m" does not count as a date.
        ++i;
        break;
      case '[': {  // [Red], [>100], [$-409]: no date; [h], [mm], [ss]: elapsed time
        const std::size_t close = code.find(']', i + 1);
        if (close == std::string_view::npos) return false;
        const std::string_view inside = code.substr(i + 1, close - i - 1);
        // Only a bracket holding one repeated h, m or s letter counts as elapsed time: "[hh]" is a
        // date, "[Red]" and "[hm]" are not.
        if (!inside.empty() && inside.find_first_not_of(inside[0]) == std::string_view::npos &&
            (inside[0] == 'h' || inside[0] == 'H' || inside[0] == 'm' || inside[0] == 'M' || inside[0] == 's' ||
             inside[0] == 'S')) {
          return true;
        }
        i = close;
        break;
      }
      case 'd': case 'D': case 'm': case 'M': case 'y': case 'Y':
      case 'h': case 'H': case 's': case 'S':
        return true;
      default:
        break;
    }
  }
  return false;
}

class CellFormatsHandler final : public XmlHandler {
 public:
  explicit CellFormatsHandler(CellFormats& out) : out_(out) {}
  void start(std::string_view name, const Attributes& a) override {
    if (name == "numFmt") {
      // A numFmtId that is missing or not a whole number records nothing.
      if (auto id = number(a.get("numFmtId"))) custom_[*id] = is_date_format_code(a.get("formatCode"));
    } else if (name == "cellXfs") {
      in_cell_xfs_ = true;
    } else if (name == "xf" && in_cell_xfs_) {
      const auto id = number(a.get("numFmtId"));
      bool date = false;
      if (id) {
        auto custom = custom_.find(*id);
        // A custom format overrides the built-in meaning of its id.
        date = custom != custom_.end() ? custom->second : is_builtin_date_format(*id);
      }
      // Every xf pushes a flag, even one with no usable id, so that the flags stay aligned with
      // the style indices.
      out_.date_.push_back(date);
    }
  }
  void end(std::string_view name) override {
    if (name == "cellXfs") in_cell_xfs_ = false;
  }
  void text(std::string_view) override {}

 private:
  static std::optional<uint32_t> number(std::string_view s) {
    uint32_t v;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole string must be a number: an empty string or "12a" gives nothing.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
  }
  CellFormats& out_;
  absl::flat_hash_map<uint32_t, bool> custom_;  // numFmts come before cellXfs
  bool in_cell_xfs_ = false;
};

CellFormats CellFormats::parse(const Archive& archive, const std::string& part) {
  CellFormats out;
  CellFormatsHandler handler(out);
  parse_part(archive, part, handler);
  return out;
}

CellFormats CellFormats::parse_xml(std::string_view document) {
  CellFormats out;
  CellFormatsHandler handler(out);
  xlsx::parse_xml(document, "xl/styles.xml", handler);
  return out;
}

}  // namespace pelorix::xlsx
