// A book written into a template workbook: the book's sheets rendered into the
// template's worksheets (matched by place: a renamed sheet keeps its parts), sheets
// the template lacks added, the template's other worksheets kept as they are, and
// every part no written sheet needs changed copied with its compressed bytes.
#pragma once

#include <string>
#include <string_view>

#include "pelorix/templates/template_reading.h"
#include "pelorix/xlsx/archive.h"
#include "pelorix/xlsx/styles.h"
#include "pelorix/xlsx/workbook_data.h"

namespace pelorix::templates {

// Thrown by a write given a sheet copied with its changes only (read_book's
// `changes_only_for`) that the template's part cannot stand in for after all (a
// changed cell defines a shared formula other cells use, say): the caller copies the
// book whole and writes again.
struct WholeSheetsNeeded {};

// The file, in memory. Throws xlsx::Error for a template that is not a readable
// workbook (with the refusals of read, within `limits`) and for what write refuses.
std::string render_into_template(const xlsx::WorkbookData& book, const xlsx::StyleTable& styles,
                                  std::string_view template_bytes, const xlsx::ReadLimits& limits);

// The same, into the template `reading` holds (loaded, its refusals not yet thrown),
// replacing `path` whole (output_file.h): a failed write leaves nothing.
void write_into_template(const xlsx::WorkbookData& book, const xlsx::StyleTable& styles, TemplateReading& reading,
                         const std::string& path);

}  // namespace pelorix::templates
