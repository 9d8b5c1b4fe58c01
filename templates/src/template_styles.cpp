/*
 * Holds a template's style sheet and grows five of its lists (numFmts, fonts, fills, borders and
 * cellXfs) with appended entry markup. Construction records each list's element and entry count,
 * the next free number format id and the cell format elements. append and with_number_format
 * change only sizes_ and added_, so every index handed out is the position its entry takes once
 * render splices the additions and new counts into the original bytes.
 */
#include "pelorix/templates/template_styles.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace pelorix::templates {
namespace {

// Both arrays are indexed by StyleList's values, in the same order.
constexpr std::string_view kListNames[kStyleListCount] = {"numFmts", "fonts", "fills", "borders", "cellXfs"};
constexpr std::string_view kEntryNames[kStyleListCount] = {"numFmt", "font", "fill", "border", "xf"};

// The children of a style sheet in the order the format fixes.
constexpr std::string_view kOrder[] = {"numFmts", "fonts",  "fills",       "borders", "cellStyleXfs", "cellXfs",
                                       "cellStyles", "dxfs", "tableStyles", "colors",  "extLst"};

// The style sheet a template without one is given: the defaults every program writes.
constexpr std::string_view kEmptyStyleSheet =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
    "<fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/></font></fonts>"
    "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
    "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
    "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
    "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
    "<cellXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/></cellXfs>"
    "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
    "</styleSheet>";

constexpr std::string_view kPlainCellFormat = "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>";

// Text that does not parse gives 0.
uint32_t number(std::string_view text) {
  uint32_t n = 0;
  std::from_chars(text.data(), text.data() + text.size(), n);
  return n;
}

// Names not in kOrder rank -1.
int rank_of(std::string_view name) {
  const auto it = std::find(std::begin(kOrder), std::end(kOrder), name);
  return it == std::end(kOrder) ? -1 : static_cast<int>(it - std::begin(kOrder));
}

}  // namespace

TemplateStyles::TemplateStyles() : TemplateStyles(std::string(kEmptyStyleSheet), "xl/styles.xml") {}

TemplateStyles::TemplateStyles(std::string document, const std::string& part)
    : document_(std::move(document)), part_(part), outline_(outline(document_, part)) {
  dates_ = xlsx::CellFormats::parse_xml(document_);
  for (std::size_t l = 0; l < kStyleListCount; ++l) {
    lists_[l] = find_element(outline_.children, kListNames[l]);
    if (!lists_[l]) continue;
    std::vector<Element> entries = children(document_, *lists_[l], part_);
    // Only the list's own entry elements count, so other children, such as an extLst, do not shift
    // the indexes.
    std::erase_if(entries, [&](const Element& e) { return e.name != kEntryNames[l]; });
    sizes_[l] = static_cast<uint32_t>(entries.size());
    if (l == static_cast<std::size_t>(StyleList::NumberFormats)) {
      for (const Element& e : entries) {
        if (const auto id = attribute(e.start_tag(document_), "numFmtId")) {
          // One past the highest numFmtId in use: ids 164 and 170 give 171.
          next_number_format_ = std::max(next_number_format_, number(*id) + 1);
        }
      }
    } else if (l == static_cast<std::size_t>(StyleList::CellFormats)) {
      cell_formats_ = std::move(entries);
    }
  }
}

// `count` must be the number of entries in `entries`, since sizes_ and the rendered count
// attribute rest on it.
void TemplateStyles::append(StyleList list, std::string_view entries, uint32_t count) {
  const auto l = static_cast<std::size_t>(list);
  added_[l].append(entries);
  sizes_[l] += count;
  if (list == StyleList::NumberFormats) next_number_format_ += count;
}

// Each (xf, number format) pair is made once; asking again returns the same index.
uint32_t TemplateStyles::with_number_format(uint32_t xf, uint32_t number_format) {
  for (const auto& [from, format, index] : variants_) {
    if (from == xf && format == number_format) return index;
  }
  // The template's element with the number format set in its start tag; the default
  // format for an index the template does not define.
  const bool known = xf < cell_formats_.size();
  const std::string_view entry = known ? cell_formats_[xf].bytes(document_) : kPlainCellFormat;
  // The offset of the start tag's end within the entry. The plain format is a self-closed tag, so
  // all of it is the tag, and child content such as <alignment/> is put back after the edited tag.
  const std::size_t tag_end = known ? cell_formats_[xf].start_tag_end - cell_formats_[xf].begin : entry.size();
  std::string tag = with_attribute(entry.substr(0, tag_end), "numFmtId", std::to_string(number_format));
  tag = with_attribute(tag, "applyNumberFormat", "1");
  // The current size is the index the appended entry will take.
  const uint32_t index = size(StyleList::CellFormats);
  append(StyleList::CellFormats, tag.append(entry.substr(tag_end)), 1);
  variants_.push_back({xf, number_format, index});
  return index;
}

bool TemplateStyles::changed() const {
  return std::any_of(added_.begin(), added_.end(), [](const std::string& s) { return !s.empty(); });
}

std::string TemplateStyles::render() const {
  Splice splice(document_);
  for (std::size_t l = 0; l < kStyleListCount; ++l) {
    if (added_[l].empty()) continue;
    // The count covers the template's entries and the added ones.
    const std::string count = std::to_string(sizes_[l]);
    if (const Element* e = lists_[l]) {
      const std::string tag = with_attribute(e->start_tag(document_), "count", count);
      // A self-closed list has no content end to insert at, so it is rewritten whole.
      if (e->empty()) {
        splice.replace(e->begin, e->end, opened(tag) + added_[l] + "</" + std::string(kListNames[l]) + ">");
      } else {
        splice.replace(e->begin, e->start_tag_end, tag);
        splice.insert(e->content_end, added_[l]);
      }
      continue;
    }
    // A list the template lacks goes before the first child the format puts after it.
    const int rank = rank_of(kListNames[l]);
    // Example: with no fonts list and children numFmts, fills and borders, fonts (rank 1) goes
    // before fills. Children not in kOrder never stop the search, and with no later child the list
    // goes at the root's end.
    std::size_t at = outline_.root.content_end;
    for (const Element& child : outline_.children) {
      if (rank_of(child.name) > rank) {
        at = child.begin;
        break;
      }
    }
    splice.insert(at, "<" + std::string(kListNames[l]) + " count=\"" + count + "\">" + added_[l] + "</" +
                          std::string(kListNames[l]) + ">");
  }
  return splice.apply();
}

}  // namespace pelorix::templates
