/*
 * Builds the styles part of a written workbook: each distinct font, fill, border, number format
 * and cell format is stored once as XML text and given the next id in its list. xf turns a Style
 * into those pieces and interns each one. It then interns the cell-format element that refers to
 * their ids and returns that element's id for cells to use. document wraps the gathered lists,
 * with their counts, into the complete XML. The default constructor seeds the entries that id 0
 * must name.
 */
#include "pelorix/xlsx/style_sheet.h"

#include <charconv>
#include <cstdint>

#include "pelorix/xlsx/sheet_xml.h"

namespace pelorix::xlsx {
namespace {

constexpr std::string_view kDefaultFontName = "Calibri";
constexpr double kDefaultFontSize = 11;

void append_number(std::string& out, double v) {
  char text[32];
  // to_chars writes the shortest text that reads back as the same double, e.g. 11 gives "11" and
  // 10.5 gives "10.5".
  out.append(text, std::to_chars(text, text + sizeof text, v).ptr);
}

void append_color(std::string& out, std::string_view element, uint32_t rgb) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '<';
  out += element;
  out += " rgb=\"FF";
  // Six hex digits, highest nibble first, after an opaque alpha byte: 0x336699 is written
  // "FF336699".
  for (int shift = 20; shift >= 0; shift -= 4) out += kHex[(rgb >> shift) & 15];
  out += "\"/>";
}

std::string font_xml(const Style* s) {
  std::string out = "<font>";
  if (s && s->bold) out += "<b/>";
  if (s && s->italic) out += "<i/>";
  if (s && s->underline) {
    out += "<u";
    // Code 1 is the single underline, which a bare <u/> already means.
    if (s->underline != 1) {
      out += " val=\"";
      out += kUnderlineNames[s->underline];
      out += '"';
    }
    out += "/>";
  }
  out += "<sz val=\"";
  append_number(out, s && s->font_size ? *s->font_size : kDefaultFontSize);
  out += "\"/>";
  if (s && s->font_color) append_color(out, "color", *s->font_color);
  out += "<name val=\"";
  append_xml_attribute(out, s && s->font_name ? *s->font_name : kDefaultFontName);
  out += "\"/><family val=\"2\"/></font>";
  return out;
}

std::string fill_xml(const Style* s) {
  if (!s || !s->fill_color) return {};
  std::string out = "<fill><patternFill patternType=\"solid\">";
  append_color(out, "fgColor", *s->fill_color);
  out += "<bgColor indexed=\"64\"/></patternFill></fill>";
  return out;
}

std::string border_xml(const Style* s) {
  std::string out = "<border>";
  // The file's order of the sides, and the style's place for each.
  static constexpr std::pair<std::string_view, BorderSide> kSides[] = {
      {"left", kLeft}, {"right", kRight}, {"top", kTop}, {"bottom", kBottom}};
  for (const auto& [name, side] : kSides) {
    const uint8_t code = s ? s->borders[side] : 0;
    out += '<';
    out += name;
    // A side with code 0 is still written, as an empty element.
    if (!code) {
      out += "/>";
      continue;
    }
    out += " style=\"";
    out += kBorderNames[code];
    out += "\">";
    if (s->border_color) append_color(out, "color", *s->border_color);
    else out += "<color auto=\"1\"/>";
    out += "</";
    out += name;
    out += '>';
  }
  out += "<diagonal/></border>";
  return out;
}

}  // namespace

StyleSheet::StyleSheet() {
  intern(font_ids_, fonts_, counts_.fonts, font_xml(nullptr));
  // Fill ids 0 and 1 are these two fixed patterns, so interned solid fills start at id 2 and xf
  // can use 0 for no fill.
  fills_ = "<fill><patternFill patternType=\"none\"/></fill><fill><patternFill patternType=\"gray125\"/></fill>";
  counts_.fills = 2;
  intern(border_ids_, borders_, counts_.borders, border_xml(nullptr));
  intern(xf_ids_, cell_xfs_, counts_.cell_xfs, "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>");
}

// Ids continue after the counts of an existing style sheet, while the lists and lookup maps start
// empty.
StyleSheet::StyleSheet(const Counts& existing) : counts_(existing) {}

// The XML text itself is the key. The same element given twice gets its first id, and only a new
// one is appended to `out` and advances `count`.
uint32_t StyleSheet::intern(absl::flat_hash_map<std::string, uint32_t>& seen, std::string& out, uint32_t& count,
                            std::string element) {
  auto [it, added] = seen.try_emplace(std::move(element), count);
  if (added) {
    out += it->first;
    ++count;
  }
  return it->second;
}

uint32_t StyleSheet::num_fmt(std::string_view code) {
  // General is built-in format 0 and gets no numFmt entry; every other code gets an id from
  // next_num_fmt_id, one per distinct code.
  if (code == "General") return 0;
  auto [it, added] = num_fmt_ids_.try_emplace(std::string(code), counts_.next_num_fmt_id);
  if (added) {
    num_fmts_ += "<numFmt numFmtId=\"" + std::to_string(it->second) + "\" formatCode=\"";
    append_xml_attribute(num_fmts_, code);
    num_fmts_ += "\"/>";
    ++counts_.next_num_fmt_id;
    ++num_fmt_count_;
  }
  return it->second;
}

uint32_t StyleSheet::xf(const Style* s, bool date_time) {
  std::string xf = "<xf numFmtId=\"";
  uint32_t format = 0;
  if (s && s->num_format) format = num_fmt(*s->num_format);
  else if (date_time) format = num_fmt(kDateTimeFormat);
  const std::string font = font_xml(s), fill = fill_xml(s), border = border_xml(s);
  const uint32_t font_id = intern(font_ids_, fonts_, counts_.fonts, font);
  const uint32_t fill_id = fill.empty() ? 0 : intern(fill_ids_, fills_, counts_.fills, fill);
  const uint32_t border_id = intern(border_ids_, borders_, counts_.borders, border);
  xf += std::to_string(format) + "\" fontId=\"" + std::to_string(font_id) + "\" fillId=\"" + std::to_string(fill_id) +
        "\" borderId=\"" + std::to_string(border_id) + "\" xfId=\"0\"";
  if (format) xf += " applyNumberFormat=\"1\"";
  if (s) xf += " applyFont=\"1\"";
  if (fill_id) xf += " applyFill=\"1\"";
  if (s && (s->borders[0] || s->borders[1] || s->borders[2] || s->borders[3])) xf += " applyBorder=\"1\"";
  if (s && (s->align || s->valign || s->wrap)) {
    xf += " applyAlignment=\"1\"><alignment";
    if (s->align) xf += " horizontal=\"" + std::string(kAlignNames[s->align]) + "\"";
    if (s->valign) xf += " vertical=\"" + std::string(kValignNames[s->valign]) + "\"";
    if (s->wrap) xf += " wrapText=\"1\"";
    xf += "/></xf>";
  } else {
    xf += "/>";
  }
  // Equal styles build equal text and so share a cell-format id. A null style without date_time
  // builds exactly the element seeded by the default constructor and so returns 0.
  return intern(xf_ids_, cell_xfs_, counts_.cell_xfs, std::move(xf));
}

std::string StyleSheet::document() const {
  auto count = [](uint32_t n) { return " count=\"" + std::to_string(n) + "\">"; };
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
  // numFmts is left out entirely when no custom format was added.
  if (num_fmt_count_) out += "<numFmts" + count(num_fmt_count_) + num_fmts_ + "</numFmts>";
  out += "<fonts" + count(counts_.fonts) + fonts_ + "</fonts>";
  out += "<fills" + count(counts_.fills) + fills_ + "</fills>";
  out += "<borders" + count(counts_.borders) + borders_ + "</borders>";
  out += "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>";
  out += "<cellXfs" + count(counts_.cell_xfs) + cell_xfs_ + "</cellXfs>";
  out += "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>";
  out += "<dxfs count=\"0\"/><tableStyles count=\"0\"/></styleSheet>";
  return out;
}

}  // namespace pelorix::xlsx
