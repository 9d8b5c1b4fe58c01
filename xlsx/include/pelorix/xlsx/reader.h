// Reading .xlsx workbooks straight into sheet snapshots.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pelorix/book.h"
#include "pelorix/sheet.h"
#include "pelorix/xlsx/archive.h"
#include "pelorix/xlsx/worksheet.h"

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
  std::string_view name(std::size_t i) const;
  // Worksheet i, one caller at a time.
  SheetHandle read_sheet(std::size_t i) const;
  // The cells of worksheet i into `sinks`, with no snapshot made (read_worksheet_pieces):
  // its merged ranges in file order.
  std::vector<MergedRange> read_cells(std::size_t i, PieceSinks& sinks) const;
  // Every chosen worksheet, parsed in parallel on the pool; the error raised is that
  // of the first failing sheet in workbook order.
  std::vector<SheetHandle> read_all() const;
  // Worksheet i shown to `visitor` as it is read, no snapshot made (visit_worksheet).
  Visit visit(std::size_t i, CellVisitor& visitor) const;
  // Every chosen worksheet shown to its visitor (visitors[i] for worksheet i), in
  // parallel on the pool; errors as read_all.
  std::vector<Visit> visit_all(const std::vector<CellVisitor*>& visitors) const;
  // The workbook's date system.
  DateSystem date_system() const;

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

// The same as writable sheets of `into`, a new book (`options.for_book` taken as true),
// which takes the workbook's date system. Nothing else reaches them yet: the caller
// hands the book out.
void load_workbook(std::string_view archive, ReadOptions options, BookRecord& into);

}  // namespace pelorix::xlsx
