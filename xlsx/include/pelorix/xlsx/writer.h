// Renders workbook data to an .xlsx file: the checks of every rule of the file, and
// the parts assembled from sheet_xml.h and style_sheet.h, zipped by ZipWriter.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "pelorix/xlsx/styles.h"
#include "pelorix/xlsx/workbook_data.h"

namespace pelorix::xlsx {

// The spreadsheet grid and the longest text a cell holds (in UTF-16 units, as the
// spreadsheet programs count).
inline constexpr uint32_t kMaxRows = 1'048'576;
inline constexpr uint32_t kMaxColumns = 16'384;
inline constexpr std::size_t kMaxTextLength = 32'767;
inline constexpr std::size_t kMaxSheetNameLength = 31;

// A file being written, a sheet at a time and each sheet's cells in sheet order, in
// as many pieces as the caller likes: the cells are checked, rendered and handed to
// compression on the pool as they come, so a caller that streams its cells needs no
// copy of a whole sheet, and the file holds only a few pieces of XML at once.
// Everything a spreadsheet program would refuse throws Error naming the sheet and cell
// at fault (sheet names already in the constructor). The file replaces `path` (in the
// file system's encoding) whole, by `commit`, as ReplacementFile does (output_file.h);
// a WorkbookFile destroyed before that leaves nothing behind, open or on disk. A book
// without sheets gets one empty sheet, as a file holds one at least.
class WorkbookFile {
 public:
  WorkbookFile(const std::string& path, const StyleTable& styles, const std::vector<std::string>& sheet_names);
  ~WorkbookFile();
  WorkbookFile(const WorkbookFile&) = delete;
  WorkbookFile& operator=(const WorkbookFile&) = delete;

  // The next sheet (named as in the constructor): its state, merged ranges, sizes and
  // comments; its `cells` are not read.
  void begin_sheet(const SheetData& sheet);
  // The sheet's next cells, following the earlier ones in sheet order. Their texts and
  // style ids are in `data`, the same object for every call (style ids are indexes).
  void add_cells(const WorkbookData& data, std::span<const CellData> cells);
  void end_sheet();

  // Finishes the compression, writes the file and renames it into place. Reads
  // nothing the caller owns.
  void commit();

 private:
  class Impl;
  friend std::string render_workbook(const WorkbookData& book, const StyleTable& styles);
  std::unique_ptr<Impl> impl_;
};

// The whole of `book` to `path`.
void write_workbook(const WorkbookData& book, const StyleTable& styles, const std::string& path);
// The same file, in memory.
std::string render_workbook(const WorkbookData& book, const StyleTable& styles);

}  // namespace pelorix::xlsx
