// A template's style sheet, with formats appended after its own: the template's
// cells keep their format indexes, and the formats a write adds follow them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pelorix/templates/xml_outline.h"
#include "pelorix/xlsx/cell_formats.h"

namespace pelorix::templates {

// The lists of a style sheet that a write appends to, in the order the sheet holds them.
enum class StyleList : uint8_t { NumberFormats, Fonts, Fills, Borders, CellFormats };
inline constexpr std::size_t kStyleListCount = 5;

class TemplateStyles {
 public:
  // An empty style sheet's lists when the template has no styles part.
  TemplateStyles();
  // Reads `document` (the template's styles part). Throws xlsx::Error naming `part`.
  TemplateStyles(std::string document, const std::string& part);

  // The entries a list holds, the template's and those appended.
  uint32_t size(StyleList list) const { return sizes_[static_cast<std::size_t>(list)]; }
  // The id the next custom number format takes: after the template's highest (and
  // never among the built-in ids, below 164).
  uint32_t next_number_format_id() const { return next_number_format_; }
  // Whether the template's cell format `xf` shows dates (as the reader decides).
  bool is_date(uint32_t xf) const { return dates_.is_date(xf); }

  // Appends `entries` (complete elements: <numFmt/>, <font>, <fill>, <border>, <xf/>),
  // `count` of them, to a list; the first takes index size(list) (a number format
  // takes the id its element gives: see next_number_format_id).
  void append(StyleList list, std::string_view entries, uint32_t count);
  // The index of a cell format like the template's `xf` but showing number format
  // `number_format` (an id), appended on first request.
  uint32_t with_number_format(uint32_t xf, uint32_t number_format);

  bool changed() const;
  std::string render() const;

 private:
  std::string document_;
  std::string part_;
  Outline outline_;
  std::array<const Element*, kStyleListCount> lists_{};
  std::array<uint32_t, kStyleListCount> sizes_{};
  std::array<std::string, kStyleListCount> added_;
  std::vector<Element> cell_formats_;  // the template's <xf> of cellXfs
  std::vector<std::array<uint32_t, 3>> variants_;  // xf, number format, index
  uint32_t next_number_format_ = 164;
  xlsx::CellFormats dates_;
};

}  // namespace pelorix::templates
