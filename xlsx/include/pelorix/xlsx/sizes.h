// Row heights and column widths as a worksheet part holds them, turned into a sheet's
// entries and default sizes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "pelorix/sheet.h"
#include "pelorix/xlsx/xml.h"

namespace pelorix::xlsx {

// A sheet's width is what a spreadsheet program shows: characters of the default
// font's digit (7 pixels). A file stores the width with the cell's padding (5
// pixels), in whole pixels. The width shown for a stored one, to the hundredth as
// programs show it: storing it again gives the same pixels.
double shown_width(double stored);

// Collects the sizes of one worksheet part as its elements go by, then sets them on
// the sheet.
class SheetSizes {
 public:
  // <sheetFormatPr>: the default row height and column width.
  void format(const Attributes& a);
  // <col min max width hidden>; false when min and max are no range of the grid
  // after the ranges before (files keep them in order, apart).
  bool column_range(const Attributes& a);
  // The size attributes of <row> number `row`: an entry when it is hidden or has a
  // height other than the default.
  void row(uint32_t row, const Attributes& a);
  // Takes the row entries of a later piece of the part, read apart; false when that
  // piece had more than rows (defaults or column ranges, to be read in order).
  bool add_rows_of(const SheetSizes& later);

  // Sets the defaults and the entries on `sheet`. A column range that runs to the
  // grid's last column gives the default width (our writer, and others, give every
  // column without a width of its own the default that way); ranges at the default
  // width make no entries. Returns the number of column entries made.
  std::size_t apply(SheetRecord& sheet) const;

 private:
  struct ColumnRange {
    uint16_t first, last;
    std::optional<double> width;  // shown width
    bool hidden;
  };
  struct RowSize {
    uint32_t row;
    std::optional<double> height;
    bool hidden;
  };
  std::optional<double> default_height_, default_width_;  // shown width
  uint32_t base_width_ = 8;  // characters of the digit, without the padding
  std::vector<ColumnRange> columns_;
  std::vector<RowSize> rows_;
  bool has_format_ = false;  // a <sheetFormatPr> was seen
};

}  // namespace pelorix::xlsx
