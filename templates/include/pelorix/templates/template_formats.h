// The formats a template worksheet gives its cells, rows and columns: what a cell of
// the book keeps when the book gives it no style id of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pelorix/xlsx/sheet_xml.h"
#include "pelorix/xlsx/worksheet.h"

namespace pelorix::templates {

class TemplateFormats {
 public:
  // Reads the rows, cells and columns of `worksheet` (a template part's XML): a large
  // part in pieces on the pool (cut as the reader cuts a worksheet, every `piece_bytes`),
  // else, or when a piece cannot be read alone, whole. Throws xlsx::Error naming `part`
  // for XML that is not well-formed.
  static TemplateFormats read(std::string_view worksheet, const std::string& part,
                              std::size_t piece_bytes = xlsx::kWorksheetPieceBytes);

  // The format (cell format index) of a cell that the book gives no style id: the
  // template cell's own, else its row's (a row with a custom format), else its
  // column's, as spreadsheet programs give a new cell; 0 when none.
  uint32_t cell_xf(uint32_t row, uint32_t column) const {
    std::size_t from = 0;
    return cell_xf(row, column, from);
  }
  // The same for cells asked in sheet order: `from` (0 at first) carries where the
  // last one was found, so that a sheet's cells are looked up in one walk.
  uint32_t cell_xf(uint32_t row, uint32_t column, std::size_t& from) const;
  // What the template's row holds beyond its size (format, outline, thick borders),
  // as attributes to write (` s="3" customFormat="1"`); empty when nothing.
  std::string_view row_attributes(uint32_t row) const;
  // The rows with such attributes, ascending.
  const std::vector<uint32_t>& rows_with_attributes() const { return attributed_rows_; }
  // The template's cells with a format that `cells` (in sheet order) lacks, as empty
  // cells: a template's formatted blank cells (borders, fills of a table to fill) stay
  // when the book holds nothing there. In sheet order.
  std::vector<xlsx::CellData> formatted_cells_missing_from(const std::vector<xlsx::CellData>& cells) const;
  // The template's column ranges that hold more than a size (format, outline), with
  // those attributes, ascending; the book gives their widths.
  const std::vector<xlsx::ColumnAttributes>& columns() const { return columns_; }

 private:
  friend class TemplateFormatsHandler;
  static uint64_t key(uint32_t row, uint32_t column) { return uint64_t{row} << 16 | column; }
  static std::optional<TemplateFormats> read_in_pieces(std::string_view worksheet, std::size_t piece_bytes);
  template <class T>
  static const T* find_row(const std::vector<T>& rows, uint32_t row);

  // Cells with a format, ascending (row, column); their formats beside them.
  std::vector<uint64_t> cell_keys_;
  std::vector<uint32_t> cell_xfs_;
  struct RowFormat {
    uint32_t row = 0;
    uint32_t style = 0;  // only when customFormat
    std::string attributes;
  };
  std::vector<RowFormat> rows_;  // ascending
  std::vector<uint32_t> attributed_rows_;  // of rows_, those with attributes, once each
  std::vector<xlsx::ColumnAttributes> columns_;
  std::vector<uint32_t> column_styles_;  // beside columns_
};

}  // namespace pelorix::templates
