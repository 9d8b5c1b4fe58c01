// Renders workbook data to an .xlsx file: the checks of every rule of the file, and
// the parts assembled from sheet_xml.h and style_sheet.h, zipped by ZipWriter.
#pragma once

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

// The names of a file's sheets, all of them in workbook order: Error for a name a
// spreadsheet program refuses, or two that differ only in case.
void check_sheet_names(const std::vector<std::string>& names);

// A book checked for a write (every sheet and cell; not the sheet names), and the cell
// formats its styles need, made in `style_sheet` in the order the cells use them; with
// `unstyled_dates`, the format of date-times without a style id too (a template write
// gives them formats of its own).
struct CheckedBook {
  std::vector<std::vector<CommentData>> comments;  // per sheet, as comments_to_write gives them
  std::vector<uint32_t> plain, date_time;          // per style id: BookXfs
  uint32_t unstyled_date_time = BookXfs::kNoXf;
  BookXfs xfs(const CellFormatFallback* fallback = nullptr) const {
    return BookXfs(plain, date_time, unstyled_date_time, fallback);
  }
};
CheckedBook check_book(const WorkbookData& book, const StyleTable& styles, StyleSheet& style_sheet,
                       bool unstyled_dates = true);

// The file of `book`, in memory. Everything a spreadsheet program would refuse throws
// Error naming the sheet and cell at fault. A book without sheets gets one empty
// sheet, as a file holds one at least.
std::string render_workbook(const WorkbookData& book, const StyleTable& styles);

// The same, replacing `path` (in the file system's encoding) whole, as ReplacementFile
// does (output_file.h): a failed write leaves nothing behind.
void write_workbook(const WorkbookData& book, const StyleTable& styles, const std::string& path);

}  // namespace pelorix::xlsx
