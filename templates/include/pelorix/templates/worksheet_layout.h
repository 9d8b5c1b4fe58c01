// A template worksheet cut around the pieces a book models: everything else in the
// part (views, protection, conditional formats, data validation, hyperlinks, page
// setup, drawing and table references, extension lists, elements of later versions)
// is kept byte for byte, in place and in order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "pelorix/templates/xml_outline.h"

namespace pelorix::templates {

// The pieces, in the order a worksheet holds them.
enum class Piece : uint8_t { Dimension, SheetFormat, Columns, SheetData, MergeCells, LegacyDrawing };
inline constexpr std::size_t kPieceCount = 6;

class WorksheetLayout {
 public:
  // Outlines `xml` (the template part) and keeps what a write needs of it: the bytes
  // around the pieces and the pieces' elements but the cells (the bulk of the part,
  // which the caller may free). Throws xlsx::Error naming `part` when it is not a
  // worksheet.
  WorksheetLayout(std::string_view xml, std::string_view part);

  // The bytes kept, which the elements below point into.
  std::string_view xml() const { return kept_; }
  // The template's element of a piece; nullptr when it has none. The cells' element
  // (<sheetData>) is only said to be there: its bytes are not kept.
  const Element* element(Piece p) const {
    const auto i = static_cast<std::size_t>(p);
    return present_[i] ? &elements_[i] : nullptr;
  }

  // The cells' element (<sheetData>) where it lies in the template part the layout was
  // made from; nullptr when it has none.
  const Element* cells_in_part() const { return present_[static_cast<std::size_t>(Piece::SheetData)] ? &cells_in_part_ : nullptr; }

  // Appends the worksheet to `out`: the kept bytes as they are, and at the place of
  // each piece (its element's place, else the place the format gives it) what
  // `render(piece, template element or nullptr, out)` appends (nothing leaves the
  // piece out).
  using Render = std::function<void(Piece, const Element*, std::string& out)>;
  void compose(std::string& out, const Render& render) const;

 private:
  struct Segment {
    std::size_t begin = 0, end = 0;  // kept bytes, or
    int piece = -1;                  // a piece's place
  };
  std::string kept_;
  std::array<Element, kPieceCount> elements_{};
  std::array<bool, kPieceCount> present_{};
  Element cells_in_part_{};
  std::vector<Segment> segments_;
  std::size_t head_end_ = 0;   // the bytes before the root
  std::string root_start_;     // the root's start tag as written out
  std::string root_end_;       // made only for a root written as an empty element
  std::size_t tail_from_ = 0;  // the root's end tag and what follows it
};

}  // namespace pelorix::templates
