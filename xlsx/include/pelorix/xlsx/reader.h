// Reading .xlsx workbooks straight into sheet snapshots.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pelorix/sheet.h"
#include "pelorix/xlsx/archive.h"

namespace pelorix::xlsx {


struct ReadOptions {
  // Names of the worksheets to read (in workbook order whatever the order here);
  // nullopt reads every worksheet. A name that no worksheet has is an error.
  std::optional<std::vector<std::string>> sheets;
  // Or, in place of names, the one worksheet at this position in workbook order
  // (from 0). A position past the last worksheet is an error.
  std::optional<std::size_t> position;
  // Of those, only the worksheets whose names it accepts (no error when none does);
  // empty accepts every one.
  std::function<bool(std::string_view name)> keep_sheet;
  ReadLimits limits;
  // Writable sheets for a book in place of snapshots, with what a book models beyond
  // the cells: row and column sizes, default sizes, comments.
  bool for_book = false;
};

// A workbook opened for reading: its package read, the worksheets to read chosen,
// what they will inflate checked against the limits, its shared strings and cell
// formats parsed. Its worksheets are then read all at once, or one at a time in
// workbook order by a caller that may stop early. Throws Error as read_workbook.
class WorkbookReader {
 public:
  // `archive` (the bytes of the file) must outlive the reader.
  WorkbookReader(std::string_view archive, const ReadOptions& options);
  ~WorkbookReader();
  WorkbookReader(const WorkbookReader&) = delete;
  WorkbookReader& operator=(const WorkbookReader&) = delete;

  // The chosen worksheets, in workbook order.
  std::size_t size() const;
  // Worksheet i, one caller at a time.
  SheetHandle read_sheet(std::size_t i) const;
  // Whether `test` accepts a cell of worksheet i (its text form not kept yet: see
  // TextForm). The part is read up to the first cell accepted, and no snapshot made.
  bool any_cell(std::size_t i, const std::function<bool(const CellRecord&)>& test) const;
  // Every chosen worksheet, parsed in parallel on the pool; the error raised is that
  // of the first failing sheet in workbook order.
  std::vector<SheetHandle> read_all() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Reads the worksheets of the workbook held in `archive` (the bytes of the file), in
// workbook order, one sealed snapshot each. Sheets are parsed in parallel on the
// pool; the result does not depend on the number of workers. Throws Error (naming
// the part at fault) for anything that is not a readable workbook, and for two
// worksheets to read that name one part. (WorkbookReader(archive, options).read_all().)
std::vector<SheetHandle> read_workbook(std::string_view archive, const ReadOptions& options);

// The same as writable sheets for a book (`options.for_book` taken as true). Nothing
// else reaches them yet: the caller hands them out.
std::vector<SheetHandle> load_workbook(std::string_view archive, ReadOptions options);

}  // namespace pelorix::xlsx
