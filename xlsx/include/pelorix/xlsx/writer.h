// Renders workbook data to an .xlsx file.
#pragma once

#include <string>

#include "pelorix/xlsx/styles.h"
#include "pelorix/xlsx/workbook_data.h"

namespace pelorix::xlsx {

// The spreadsheet grid and the longest text a cell holds (in UTF-16 units, as the
// spreadsheet programs count).
inline constexpr uint32_t kMaxRows = 1'048'576;
inline constexpr uint32_t kMaxColumns = 16'384;
inline constexpr std::size_t kMaxTextLength = 32'767;
inline constexpr std::size_t kMaxSheetNameLength = 31;

// Checks everything a spreadsheet program would refuse (sheet names, the grid, text
// lengths, sizes, overlapping merged ranges, style ids missing from `styles`) and
// throws Error naming the sheet and cell at fault. Touches no file.
void validate(const WorkbookData& book, const StyleTable& styles);

// Validates, then writes the file to a new temporary file beside `path` and renames
// it to `path` (replacing a file there) once it is complete. On any failure Error
// is thrown and neither `path` nor the temporary file is changed or left behind.
// `path` is in the file system's encoding.
void write_workbook(const WorkbookData& book, const StyleTable& styles, const std::string& path);

}  // namespace pelorix::xlsx
