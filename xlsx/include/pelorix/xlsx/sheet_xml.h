// The pieces of a worksheet part that a book models, each rendered as its complete
// XML element (an empty string when the sheet has none), and the comments' parts. A
// new file puts them between a fixed head and tail; a template write puts them in
// place of the template's own.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pelorix/xlsx/dates.h"
#include "pelorix/xlsx/workbook_data.h"

namespace pelorix::xlsx {

// The cell format (xf index of the styles part) of each cell written, and what else
// the workbook written into gives its cells.
class CellXfs {
 public:
  virtual ~CellXfs() = default;
  // 0 is the default format (no s attribute); an empty cell with it is not written.
  virtual uint32_t xf(const CellData& cell) const = 0;
  // Attributes a row's element carries beyond its number, height and hidden flag
  // (e.g. ` s="3" customFormat="1"`, with the leading space); empty for none.
  virtual std::string_view row_attributes(uint32_t /*row*/) const { return {}; }
  // The rows, ascending, that carry such attributes: written even with no cell and no
  // size of the book's, so that a format of a whole row is not lost.
  virtual std::span<const uint32_t> rows_with_attributes() const { return {}; }
  // The index of `text` in the workbook's shared-string table, when the cell holding
  // it (without a formula) is to refer to it there; nullopt: the text is written in the
  // cell.
  virtual std::optional<uint32_t> shared_string(std::string_view /*text*/) const { return std::nullopt; }
};

// The cells a sheet's parts cover, 1-based; first_row 0 when none.
struct UsedRange {
  uint32_t first_row = 0, last_row = 0, first_column = 0, last_column = 0;
  void add(uint32_t row, uint32_t column);
  void add(const UsedRange& other);
};

// <dimension ref="A1:C5"/> ("A1" for an empty sheet).
std::string dimension_xml(const UsedRange& used);
// <sheetViews>: `selected` for the sheet shown on opening.
std::string sheet_views_xml(bool selected);
// <sheetFormatPr>: the sheet's default row height.
std::string sheet_format_xml(const SheetData& sheet);
// What a range of columns carries beyond width and hidden flag (a template's format
// and outline: ` style="3" outlineLevel="1"`, with the leading space).
struct ColumnAttributes {
  uint32_t min = 0, max = 0;
  std::string attributes;
};
// <cols>: each column's width and hidden flag; the other columns at the sheet's
// default width when it is not the format's own. The columns of `kept` ranges
// (ascending, apart) carry their attributes, and are written though they have no
// width of their own.
std::string columns_xml(const SheetData& sheet, std::span<const ColumnAttributes> kept = {});
// Appends <sheetData>: the cells (in sheet order, a later one at the same place
// replacing an earlier one) and the rows' heights and hidden flags. The sheet must
// have been checked (writer.h). Returns the range the written cells cover.
UsedRange append_sheet_data(const WorkbookData& data, const SheetData& sheet, const CellXfs& xfs, std::string& out);
// The same for cells that come in pieces (a file streamed from a book): the XML goes
// to `sink` whenever it reaches `piece_size` bytes, and the rest at finish(). `sheet`
// gives the rows' sizes (its cells are not read) and must outlive the stream.
class SheetDataStream {
 public:
  using Sink = std::function<void(std::string&&)>;
  SheetDataStream(const SheetData& sheet, const CellXfs& xfs, Sink sink, std::size_t piece_size,
                  DateSystem dates = DateSystem::k1900);
  // The next cells, in sheet order after the earlier ones; their texts are in `data`.
  void add(const WorkbookData& data, std::span<const CellData> cells);
  UsedRange finish();

 private:
  void sizes_up_to(uint32_t row);
  void open(uint32_t row, const RowData* size);
  void cell(const WorkbookData& data, const CellData& c);

  const SheetData& sheet_;
  const CellXfs& xfs_;
  Sink sink_;
  std::size_t piece_size_;
  DateSystem dates_;
  std::string out_, pending_, scratch_;
  bool has_pending_ = false, row_open_ = false;
  uint32_t pending_row_ = 0, pending_column_ = 0, open_row_ = 0;
  std::size_t next_size_ = 0;
  std::size_t next_attributed_ = 0;  // into xfs_.rows_with_attributes()
  UsedRange used_;
};
// How a cell is written: its format, the date system of its serial, the workbook's
// shared strings (CellXfs::shared_string).
struct CellWriting {
  uint32_t xf;
  DateSystem dates;
  const CellXfs& xfs;
};
// Appends one cell's element (the cell must have been checked, and be one a sheet
// writes: with a value, a formula or a format). `kept_attributes` (with a leading
// space) are written after r, s and t: what a template's cell carries beyond them.
void append_cell_xml(std::string& out, const WorkbookData& data, const CellData& cell, const CellWriting& how,
                     std::string& scratch, std::string_view kept_attributes = {});

// <mergeCells> of merges_to_write.
std::string merge_cells_xml(const SheetData& sheet);
// <legacyDrawing r:id="..."/>, the reference that shows a sheet's comments.
std::string legacy_drawing_xml(std::string_view relationship_id);

// A merged range with its corners in order; ranges of a single cell merge nothing
// and are left out, a range given twice is written once.
std::vector<MergeData> merges_to_write(const SheetData& sheet);
// A cell holds one comment: several at one cell are written as one, their texts
// joined by line breaks in the order they were added, with the first one's author;
// line ends are written as line feeds. In sheet order.
std::vector<CommentData> comments_to_write(const SheetData& sheet);
// The comments part of `comments` (comments_to_write's).
std::string comments_xml(const std::vector<CommentData>& comments);
// The drawing that shows them; `number` (from 1) keeps shape ids apart across sheets.
std::string comments_vml(const std::vector<CommentData>& comments, std::size_t number);

// A column's width as the file holds it: the text width plus the cell's padding, in
// whole pixels of the default font's digit (7 pixels, 5 of padding), to 1/256.
double stored_width(double width);
// A size or number as an attribute holds it (shortest round trip).
std::string number_text(double v);

// `text` appended with the XML escapes of element content (&, <, >) or of an
// attribute value in double quotes (also ", and tab and line ends as references).
void append_xml_text(std::string& out, std::string_view text);
void append_xml_attribute(std::string& out, std::string_view text);

}  // namespace pelorix::xlsx
