#include "pelorix/templates/worksheet_layout.h"

#include <algorithm>

#include "pelorix/xlsx/error.h"

namespace pelorix::templates {
namespace {

constexpr std::string_view kMainNamespace = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

// The children of a worksheet in the order the format fixes.
constexpr std::string_view kOrder[] = {
    "sheetPr", "dimension", "sheetViews", "sheetFormatPr", "cols", "sheetData", "sheetCalcPr", "sheetProtection",
    "protectedRanges", "scenarios", "autoFilter", "sortState", "dataConsolidate", "customSheetViews", "mergeCells",
    "phoneticPr", "conditionalFormatting", "dataValidations", "hyperlinks", "printOptions", "pageMargins",
    "pageSetup", "headerFooter", "rowBreaks", "colBreaks", "customProperties", "cellWatches", "ignoredErrors",
    "smartTags", "drawing", "legacyDrawing", "legacyDrawingHF", "drawingHF", "picture", "oleObjects", "controls",
    "webPublishItems", "tableParts", "extLst"};

constexpr std::string_view kPieceNames[kPieceCount] = {"dimension", "sheetFormatPr", "cols",
                                                      "sheetData", "mergeCells",    "legacyDrawing"};

int rank_of(std::string_view name) {
  const auto it = std::find(std::begin(kOrder), std::end(kOrder), name);
  return it == std::end(kOrder) ? -1 : static_cast<int>(it - std::begin(kOrder));
}

}  // namespace

WorksheetLayout::WorksheetLayout(std::string_view xml, std::string_view part) {
  const Outline o = outline(xml, part);
  if (o.root.name != "worksheet") {
    throw xlsx::Error(std::string(part) + ": not a worksheet (its root element is <" + std::string(o.root.name) + ">)");
  }
  root_start_ = std::string(o.root.start_tag(xml));
  std::string_view qualified = std::string_view(root_start_).substr(1);
  qualified = qualified.substr(0, qualified.find_first_of(" \t\r\n/>"));
  // A root written with a prefix: the pieces are written without one, in the default
  // namespace, which the root then declares.
  const std::string end_tag = "</" + std::string(qualified) + ">";
  if (qualified.find(':') != std::string_view::npos && !attribute(root_start_, "xmlns")) {
    root_start_ = with_attribute(root_start_, "xmlns", kMainNamespace);
  }
  if (o.root.empty()) root_start_ = opened(root_start_);

  // Each child in turn: kept, or the place of a piece (the first element of its name;
  // a second one would make the part invalid, and goes). An absent piece takes its
  // place before the first child that the format puts after it; an element the format
  // does not name stays after the one before it.
  std::array<bool, kPieceCount> placed{};
  std::size_t kept_from = o.root.start_tag_end;
  int rank = -1;
  auto place_absent_before = [&](int next_rank, std::size_t at) {
    for (std::size_t p = 0; p < kPieceCount; ++p) {
      if (placed[p] || rank_of(kPieceNames[p]) >= next_rank) continue;
      if (kept_from < at) segments_.push_back({kept_from, at});
      kept_from = at;
      segments_.push_back({0, 0, static_cast<int>(p)});
      placed[p] = true;
    }
  };
  for (const Element& child : o.children) {
    const int child_rank = rank_of(child.name);
    if (child_rank >= 0) rank = child_rank;
    place_absent_before(rank, child.begin);
    const auto piece = std::find(std::begin(kPieceNames), std::end(kPieceNames), child.name);
    if (piece == std::end(kPieceNames)) continue;
    const auto p = static_cast<std::size_t>(piece - std::begin(kPieceNames));
    if (kept_from < child.begin) segments_.push_back({kept_from, child.begin});
    kept_from = child.end;
    if (present_[p]) continue;  // a second one
    elements_[p] = child;
    present_[p] = true;
    segments_.push_back({0, 0, static_cast<int>(p)});
    placed[p] = true;
  }
  place_absent_before(static_cast<int>(std::size(kOrder)), o.root.content_end);
  if (kept_from < o.root.content_end) segments_.push_back({kept_from, o.root.content_end});
  // The root's end tag and what follows it (kept as written, or made for an empty root).
  if (o.root.empty()) {
    root_end_ = end_tag;
    tail_from_ = o.root.end;
  } else {
    tail_from_ = o.root.content_end;
  }
  head_end_ = o.root.begin;

  // The bytes kept, every place moved to where it lands in them.
  kept_.append(xml.substr(0, head_end_));
  for (Segment& s : segments_) {
    if (s.piece >= 0) continue;
    const std::size_t at = kept_.size();
    kept_.append(xml.substr(s.begin, s.end - s.begin));
    s.end = at + (s.end - s.begin);
    s.begin = at;
  }
  for (std::size_t p = 0; p < kPieceCount; ++p) {
    Element& e = elements_[p];
    if (!present_[p]) continue;
    // Named by the piece: the template's bytes need not outlive the layout.
    if (static_cast<Piece>(p) == Piece::SheetData) {
      cells_in_part_ = e;
      e = Element{kPieceNames[p], 0, 0, 0, 0};
      continue;
    }
    const std::size_t at = kept_.size();
    kept_.append(xml.substr(e.begin, e.end - e.begin));
    e = Element{kPieceNames[p], at, at + (e.start_tag_end - e.begin), at + (e.content_end - e.begin),
                at + (e.end - e.begin)};
  }
  const std::size_t tail = kept_.size();
  kept_.append(xml.substr(tail_from_));
  tail_from_ = tail;
}

void WorksheetLayout::compose(std::string& out, const Render& render) const {
  const std::string_view kept = kept_;
  out.append(kept.substr(0, head_end_)).append(root_start_);
  for (const Segment& s : segments_) {
    if (s.piece < 0) {
      out.append(kept.substr(s.begin, s.end - s.begin));
    } else {
      const auto p = static_cast<Piece>(s.piece);
      render(p, element(p), out);
    }
  }
  out.append(root_end_).append(kept.substr(tail_from_));
}

}  // namespace pelorix::templates
