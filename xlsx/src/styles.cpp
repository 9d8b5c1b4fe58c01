/*
 * Checks the property lists a caller gives for named styles and turns them into Style records held
 * by StyleTable. Each property name maps to a setter that reads one value, checks its type and
 * range, and fills a field of the style. A setter throws a bare Reason, which add wraps in an
 * Error naming the style and property. Named choices such as borders and alignment are matched
 * against tables built from the same name arrays the style sheet writer uses to spell them out.
 */
#include "pelorix/xlsx/styles.h"

#include <cmath>
#include <functional>

#include "pelorix/xlsx/error.h"

namespace pelorix::xlsx {
namespace {

struct Named {
  std::string_view name;
  uint8_t code;
};

// The names a caller gives for the codes of `names`; `none` names code 0 (empty: none can).
template <std::size_t N>
std::vector<Named> named(const std::string_view (&names)[N], std::string_view none) {
  std::vector<Named> out;
  if (!none.empty()) out.push_back({none, 0});
  // Index 0 of `names` is skipped, so code 0 can be named only through `none`; underline and
  // valign therefore accept no string that clears them.
  for (std::size_t i = 1; i < N; ++i) out.push_back({names[i], static_cast<uint8_t>(i)});
  return out;
}

const std::vector<Named> kUnderlines = named(kUnderlineNames, "");
const std::vector<Named> kBorders = named(kBorderNames, "none");
const std::vector<Named> kAligns = named(kAlignNames, "general");
const std::vector<Named> kValigns = named(kValignNames, "");

// The largest font size a spreadsheet program offers, in points.
constexpr double kMaxFontSize = 409;

// Reads one property value into a style; throws with the reason only (the caller
// adds the style and property names).
using Setter = std::function<void(Style&, const PropertyValue&)>;

// Kept apart from Error so that add alone builds the message prefix.
struct Reason {
  std::string text;
};

std::string_view type_name(const PropertyValue& v) {
  // The alternatives follow PropertyValue's order: bool, number (a double), string, and then
  // OtherValue, which carries its own type name.
  switch (v.index()) {
    case 0: return "bool";
    case 1: return "number";
    case 2: return "str";
    default: return std::get<OtherValue>(v).type_name;
  }
}

[[noreturn]] void fail_type(const PropertyValue& v, std::string_view expected) {
  throw Reason{"must be " + std::string(expected) + ", not " + std::string(type_name(v))};
}

const std::string& as_text(const PropertyValue& v, std::string_view expected) {
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  fail_type(v, expected);
}

uint8_t as_named(const PropertyValue& v, const std::vector<Named>& table) {
  std::string names;
  // The accepted names, quoted and comma-separated, go into both the wrong-type and the
  // unknown-name message.
  for (const Named& n : table) names += (names.empty() ? "'" : ", '") + std::string(n.name) + "'";
  const std::string& s = as_text(v, "one of " + names);
  for (const Named& n : table) {
    if (n.name == s) return n.code;
  }
  throw Reason{"must be one of " + names + ", not '" + s + "'"};
}

uint32_t as_color(const PropertyValue& v) {
  const std::string& s = as_text(v, "a colour '#RRGGBB'");
  uint32_t rgb = 0;
  // Needs exactly '#' and six hex digits of either case; e.g. "#336699" gives 0x336699.
  bool ok = s.size() == 7 && s[0] == '#';
  for (std::size_t i = 1; ok && i < s.size(); ++i) {
    const char c = s[i];
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    ok = digit >= 0;
    rgb = rgb << 4 | static_cast<uint32_t>(digit);
  }
  if (!ok) throw Reason{"must be a colour '#RRGGBB', not '" + s + "'"};
  return rgb;
}

bool as_bool(const PropertyValue& v) {
  if (auto* b = std::get_if<bool>(&v)) return *b;
  fail_type(v, "a bool");
}

Setter border_side(BorderSide side) {
  return [side](Style& s, const PropertyValue& v) { s.borders[side] = as_named(v, kBorders); };
}

struct Property {
  std::string_view name;
  Setter set;
};

const std::vector<Property>& properties() {
  static const std::vector<Property> table = {
      {"font_name", [](Style& s, const PropertyValue& v) {
         const std::string& name = as_text(v, "a str");
         if (name.empty()) throw Reason{"must not be empty"};
         s.font_name = name;
       }},
      {"font_size", [](Style& s, const PropertyValue& v) {
         const double* size = std::get_if<double>(&v);
         if (!size) fail_type(v, "a number");
         // Written as a negated test so that NaN also fails.
         if (!(*size > 0 && *size <= kMaxFontSize)) throw Reason{"must be above 0 and at most 409 points"};
         s.font_size = *size;
       }},
      {"bold", [](Style& s, const PropertyValue& v) { s.bold = as_bool(v); }},
      {"italic", [](Style& s, const PropertyValue& v) { s.italic = as_bool(v); }},
      {"underline", [](Style& s, const PropertyValue& v) {
         if (auto* b = std::get_if<bool>(&v)) {
           s.underline = *b ? 1 : 0;  // single or none
         } else if (std::holds_alternative<std::string>(v)) {
           // A string can only name an underline kind; clearing it takes false.
           s.underline = as_named(v, kUnderlines);
         } else {
           fail_type(v, "a bool or one of 'single', 'double', 'singleAccounting', 'doubleAccounting'");
         }
       }},
      {"font_color", [](Style& s, const PropertyValue& v) { s.font_color = as_color(v); }},
      {"fill_color", [](Style& s, const PropertyValue& v) { s.fill_color = as_color(v); }},
      {"border", [](Style& s, const PropertyValue& v) {
         const uint8_t code = as_named(v, kBorders);
         // Sets all four sides; add applies it before any single-side property.
         for (uint8_t& side : s.borders) side = code;
       }},
      {"border_top", border_side(kTop)},
      {"border_bottom", border_side(kBottom)},
      {"border_left", border_side(kLeft)},
      {"border_right", border_side(kRight)},
      {"border_color", [](Style& s, const PropertyValue& v) { s.border_color = as_color(v); }},
      {"num_format", [](Style& s, const PropertyValue& v) {
         const std::string& format = as_text(v, "a str");
         if (format.empty()) throw Reason{"must not be empty"};
         s.num_format = format;
       }},
      {"align", [](Style& s, const PropertyValue& v) { s.align = as_named(v, kAligns); }},
      {"valign", [](Style& s, const PropertyValue& v) { s.valign = as_named(v, kValigns); }},
      {"wrap", [](Style& s, const PropertyValue& v) { s.wrap = as_bool(v); }},
  };
  return table;
}

}  // namespace

const std::vector<std::string_view>& style_property_names() {
  // Built once, in the order of the properties table.
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    for (const Property& p : properties()) out.push_back(p.name);
    return out;
  }();
  return names;
}

void StyleTable::add(std::string_view id, const std::vector<std::pair<std::string, PropertyValue>>& given) {
  Style style;
  // "border" first, so that a side given beside it wins whatever the order.
  std::vector<const std::pair<std::string, PropertyValue>*> ordered;
  for (const auto& p : given) {
    if (p.first == "border") ordered.insert(ordered.begin(), &p);
    else ordered.push_back(&p);
  }
  for (const auto* p : ordered) {
    const std::string& name = p->first;
    const Property* property = nullptr;
    for (const Property& candidate : properties()) {
      if (candidate.name == name) property = &candidate;
    }
    const std::string where = "style '" + std::string(id) + "': property '" + name + "' ";
    // An unknown name is reported with the full list of known ones.
    if (!property) {
      std::string known;
      for (std::string_view n : style_property_names()) known += (known.empty() ? "" : ", ") + std::string(n);
      throw Error("style '" + std::string(id) + "': unknown property '" + name + "' (known: " + known + ")");
    }
    try {
      property->set(style, p->second);
    } catch (const Reason& reason) {
      throw Error(where + reason.text);
    }
  }
  // The style is stored only after every property has been applied, so a throw leaves the table
  // unchanged. Reusing an id replaces its style in place and keeps its index.
  auto [it, added] = index_.try_emplace(std::string(id), styles_.size());
  if (added) styles_.push_back(std::move(style));
  else styles_[it->second] = std::move(style);
}

// The pointer points into styles_, so a later add that appends a new style can invalidate it.
const Style* StyleTable::find(std::string_view id) const {
  auto it = index_.find(absl::string_view(id.data(), id.size()));
  return it == index_.end() ? nullptr : &styles_[it->second];
}

}  // namespace pelorix::xlsx
