// Renders workbook data to an .xlsx file: the checks of every rule of the file, and
// the parts assembled from sheet_xml.h and style_sheet.h, zipped by ZipWriter.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "pelorix/xlsx/sheet_xml.h"
#include "pelorix/xlsx/style_sheet.h"
#include "pelorix/xlsx/styles.h"
#include "pelorix/xlsx/workbook_data.h"

namespace pelorix::xlsx {

// The spreadsheet grid and the longest text a cell holds (in UTF-16 units, as the
// spreadsheet programs count).
inline constexpr uint32_t kMaxRows = 1'048'576;
inline constexpr uint32_t kMaxColumns = 16'384;
inline constexpr std::size_t kMaxTextLength = 32'767;
inline constexpr std::size_t kMaxSheetNameLength = 31;

// The checks every write makes, new files and template writes alike. Sheet names, all
// of a file's in workbook order: Error for a name a spreadsheet program refuses, or
// two that differ only in case.
void check_sheet_names(const std::vector<std::string>& names);
// Everything of a sheet but its cells; returns its comments as the file holds them
// (comments_to_write).
std::vector<CommentData> check_sheet(const SheetData& sheet);

// Every check of a sheet's cells, in sheet order, and their formats: made on first
// use, in that order, so that a book and its document make the same styles part.
// Without `unstyled_dates`, date-times without a style id get no format here (a
// template write gives them formats of its own).
class CellChecks final : public CellXfs {
 public:
  CellChecks(const StyleTable& styles, StyleSheet& sheet, bool unstyled_dates = true)
      : styles_(styles), style_sheet_(sheet), unstyled_dates_(unstyled_dates) {}

  void begin_sheet() { any_ = false; }
  // The date system the file counts in (the 1900 one unless set).
  void set_date_system(DateSystem system) { dates_ = system; }
  DateSystem date_system() const { return dates_; }
  // `data` holds the cells' texts and style ids (the same style ids for every call).
  void check(const WorkbookData& data, const SheetData& sheet, std::span<const CellData> cells);
  // Cells checked already.
  uint32_t xf(const CellData& c) const override;

 private:
  const StyleTable& styles_;
  StyleSheet& style_sheet_;
  bool unstyled_dates_;
  DateSystem dates_ = DateSystem::k1900;
  std::vector<const Style*> found_;
  std::vector<uint32_t> plain_, date_time_;  // 0: not made yet
  uint32_t unstyled_date_time_ = 0;
  uint32_t last_row_ = 0, last_column_ = 0;
  bool any_ = false;
};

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
  // Date-times are stored as serials of `dates`.
  WorkbookFile(const std::string& path, const StyleTable& styles, const std::vector<std::string>& sheet_names,
               DateSystem dates = DateSystem::k1900);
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
