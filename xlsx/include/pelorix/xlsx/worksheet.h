// One worksheet part streamed into a sealed sheet snapshot.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "pelorix/sheet.h"
#include "pelorix/xlsx/archive.h"
#include "pelorix/xlsx/dates.h"
#include "pelorix/xlsx/strings.h"
#include "pelorix/xlsx/cell_formats.h"

namespace pelorix::xlsx {

// A count that sheets read at once add to, refused once it passes its limit: for what
// a short part can make a great many of.
class CountLimit {
 public:
  // The message of the error, given the limit.
  using Message = std::string (*)(uint64_t limit);
  CountLimit(uint64_t limit, Message message) : limit_(limit), message_(message) {}
  // Adds `n` to the count; throws Error once the count passes the limit. Whether it
  // does depends only on the workbook, not on which sheet passes it first.
  void add(uint64_t n);

 private:
  const uint64_t limit_;
  const Message message_;
  std::atomic<uint64_t> total_{0};
};

// The text that copies of shared formulas add to a workbook's cells: a short part can
// make a great many copies of a long formula (max_formula_size).
CountLimit formula_copies_limit(uint64_t limit);
// The column entries of a book's sheets: a short part can hide every column of the
// grid, and a workbook can hold thousands of such parts.
CountLimit column_entries_limit();

// What every sheet of a workbook reads cells against.
struct WorkbookContext {
  const SharedStrings* strings = nullptr;
  const CellFormats* styles = nullptr;
  DateSystem date_system = DateSystem::k1900;
  CountLimit* formula_copies = nullptr;  // none: no limit
  // For a writable book: cells from the heap filed in the sheet's map (not sealed),
  // and the row and column sizes read as well, their column entries counted here
  // (none: no limit).
  bool for_book = false;
  CountLimit* column_entries = nullptr;
  // Shown every cell as it is read (its text form not kept yet); when it accepts one,
  // reading the part stops there with ReadingStopped. None: every cell is read.
  const std::function<bool(const CellRecord&)>* stop_at = nullptr;
};

// Thrown out of read_worksheet when `stop_at` accepted a cell.
struct ReadingStopped {};

// Tells a sheet read at once with others that an earlier sheet in workbook order
// failed: its own outcome no longer matters, since the first failure is the one
// raised, so it stops (read_worksheet throws Stopped).
struct StopSignal {
  const std::atomic<std::size_t>* first_failure = nullptr;
  std::size_t position = 0;  // of this sheet in workbook order
  bool raised() const { return first_failure && first_failure->load(std::memory_order_relaxed) < position; }
};
struct Stopped {};

// The snapshot of worksheet `part`: every cell holding a value or a formula, and the
// merged ranges in file order. With `context.for_book` a writable sheet instead, with
// its sizes. Throws Error naming the part for a reference outside
// the grid, a shared-string index out of range, a shared formula never defined, and
// XML that is not well-formed.
SheetHandle read_worksheet(const Archive& archive, const std::string& part, std::string name,
                           std::string sheet_state, const WorkbookContext& context, StopSignal stop = {});
// The same for a document in memory (tests): the scanner first unless `fast` is
// false, as for a part.
SheetHandle read_worksheet_xml(std::string_view document, std::string name, const WorkbookContext& context,
                               bool fast = true);

}  // namespace pelorix::xlsx
