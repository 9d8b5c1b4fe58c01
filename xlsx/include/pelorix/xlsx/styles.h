// The `styles` mapping of a write: style id -> the cell format it stands for. Every
// rule about the documented properties (names, types, allowed values) lives here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "absl/container/flat_hash_map.h"

namespace pelorix::xlsx {

// A property value as the caller gave it; `Other` names a type no property takes.
struct OtherValue {
  std::string type_name;
};
using PropertyValue = std::variant<bool, double, std::string, OtherValue>;

// Border sides, in the order of Style::borders.
enum BorderSide : uint8_t { kTop, kBottom, kLeft, kRight };

// The file format's names of the coded properties: a code is a position here, 0 for
// none (the default).
inline constexpr std::string_view kUnderlineNames[] = {"", "single", "double", "singleAccounting",
                                                       "doubleAccounting"};
inline constexpr std::string_view kBorderNames[] = {"",       "thin",         "medium",        "dashed",
                                                    "dotted", "thick",        "double",        "hair",
                                                    "mediumDashed", "dashDot", "mediumDashDot", "dashDotDot",
                                                    "mediumDashDotDot", "slantDashDot"};
inline constexpr std::string_view kAlignNames[] = {"",        "left",   "center",           "right",
                                                   "fill",    "justify", "centerContinuous", "distributed"};
inline constexpr std::string_view kValignNames[] = {"", "top", "center", "bottom", "justify", "distributed"};

// One style: what is unset stays the file's default. Codes are positions in the name
// tables above; colours are 0xRRGGBB.
struct Style {
  std::optional<std::string> font_name;
  std::optional<double> font_size;
  bool bold = false;
  bool italic = false;
  uint8_t underline = 0;
  std::optional<uint32_t> font_color;
  std::optional<uint32_t> fill_color;
  uint8_t borders[4] = {0, 0, 0, 0};
  std::optional<uint32_t> border_color;
  std::optional<std::string> num_format;
  uint8_t align = 0;
  uint8_t valign = 0;
  bool wrap = false;
};

class StyleTable {
 public:
  // Adds style `id` made of `properties` (name, value). Throws Error naming the
  // style and the property at fault; the table is unchanged then.
  void add(std::string_view id, const std::vector<std::pair<std::string, PropertyValue>>& properties);
  // nullptr when there is no style `id`.
  const Style* find(std::string_view id) const;

 private:
  std::vector<Style> styles_;
  absl::flat_hash_map<std::string, std::size_t> index_;
};

// The documented property names, in the order the guide lists them.
const std::vector<std::string_view>& style_property_names();

}  // namespace pelorix::xlsx
