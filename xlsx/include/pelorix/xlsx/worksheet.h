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

// The text that copies of shared formulas add to a workbook's cells. A short part can
// make a great many copies of a long formula, so they count against a limit of their
// own (max_formula_size), shared by all sheets read at once.
class FormulaCopies {
 public:
  explicit FormulaCopies(uint64_t limit) : limit_(limit) {}
  // Adds `bytes` to the count; throws Error once the count passes the limit.
  void add(uint64_t bytes);

 private:
  const uint64_t limit_;
  std::atomic<uint64_t> total_{0};
};

// What every sheet of a workbook reads cells against.
struct WorkbookContext {
  const SharedStrings* strings = nullptr;
  const CellFormats* styles = nullptr;
  DateSystem date_system = DateSystem::k1900;
  FormulaCopies* formula_copies = nullptr;  // none: no limit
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
// merged ranges in file order. Throws Error naming the part for a reference outside
// the grid, a shared-string index out of range, a shared formula never defined, and
// XML that is not well-formed.
SheetHandle read_worksheet(const Archive& archive, const std::string& part, std::string name,
                           std::string sheet_state, const WorkbookContext& context, StopSignal stop = {});
// The same for a document in memory (tests): the scanner first unless `fast` is
// false, as for a part.
SheetHandle read_worksheet_xml(std::string_view document, std::string name, const WorkbookContext& context,
                               bool fast = true);

}  // namespace pelorix::xlsx
