// A book's contents copied out of its records, to render a file from.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "pelorix/book.h"
#include "pelorix/xlsx/workbook_data.h"
#include "pelorix/xlsx/writer.h"

namespace pelorix::xlsx {

// The caller holds the book's read lock; each sheet is copied under its read lock,
// each cell and comment under its own, one at a time (the locks of the export).
// Cells come out in sheet order by the coordinates their records carry, as in the
// export document.
WorkbookData read_book(const BookRecord& book);
// The same, but a loaded sheet i whose origin fingerprint is `changes_only_for[i]` (not
// restructured since, and no record moved by a copy's deletion) comes with only the
// cells report code changed or added (SheetOriginData::changes_only): for a write into
// the part it was loaded from, whose bytes stand for the rest. Memory and time follow
// the changes, not the sheet.
WorkbookData read_book(const BookRecord& book, std::span<const uint64_t> changes_only_for);

// The same, straight into a file made with the book's sheet_names, with no copy of a
// whole sheet: the cells go in pieces of a few thousand. The caller holds the book's
// read lock across both calls.
std::vector<std::string> sheet_names(const BookRecord& book);
void write_book(const BookRecord& book, WorkbookFile& file);

// What a write checks of a sheet but its cells (check_sheet: merged ranges, sizes,
// comments), for a sheet no other thread reaches yet (one just loaded).
void check_sheet_record(const SheetRecord& record);

}  // namespace pelorix::xlsx
