// A sheet written back into the very part it was loaded from: the rows the book did
// not change copied as they stand, byte for byte, and only the changed rows rendered,
// around what their template cells carry that the book does not model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pelorix/templates/xml_outline.h"
#include "pelorix/xlsx/sheet_xml.h"
#include "pelorix/xlsx/workbook_data.h"

namespace pelorix::templates {

class RowCopy {
 public:
  // The copy of `sheet` (loaded from the part `xml`, whose cells' element is `cells`):
  // nullopt where a copy cannot stand for the book, and the sheet is then rendered
  // whole: rows out of order or cells outside rows, or a changed cell that defines a
  // shared formula other cells of the part use. Throws xlsx::Error naming `part` for
  // markup that is not well-formed.
  static std::optional<RowCopy> plan(const xlsx::SheetData& sheet, std::string_view xml, const Element& cells,
                                     std::string_view part);

  // <sheetData> to `sink`, in pieces of about `piece_size` bytes; the cells' formats
  // from `xfs` for the rendered cells (rows and cells asked in sheet order). The part is
  // read front to back: `done_before(offset)` says no byte before `offset` is read again.
  void write(const xlsx::WorkbookData& book, const xlsx::CellXfs& xfs, xlsx::DateSystem dates,
             const std::function<void(std::string&&)>& sink, std::size_t piece_size,
             const std::function<void(std::size_t)>& done_before) const;

  // The range the book's cells cover, which the template's dimension may not.
  const xlsx::UsedRange& book_range() const { return book_range_; }

  // The template part with only the rows the copy renders: what the formats of the
  // rendered cells are read from (the rest is copied, its formats unread).
  std::string rendered_rows_document() const;

 private:
  struct ChangedRow {
    uint32_t row = 0;
    std::optional<Element> template_row;
    std::size_t first_cell = 0, end_cell = 0;  // the book's cells of the row
    std::vector<Element> template_cells;
    std::vector<uint32_t> template_columns;   // beside template_cells
  };
  RowCopy(const xlsx::SheetData& sheet, std::string_view xml, const Element& cells)
      : sheet_(&sheet), xml_(xml), cells_(cells) {}
  void render_row(const ChangedRow& row, const xlsx::WorkbookData& book, const xlsx::CellXfs& xfs,
                  xlsx::DateSystem dates, std::string& out, std::string& scratch) const;

  const xlsx::SheetData* sheet_;
  std::string_view xml_;
  Element cells_;
  // The template's rows, ascending: their numbers and where each begins (a part is at
  // most 4 GiB: the read limits keep it far below).
  std::vector<uint32_t> numbers_, begins_;
  std::vector<ChangedRow> changed_;  // ascending
  xlsx::UsedRange book_range_;
};

}  // namespace pelorix::templates
