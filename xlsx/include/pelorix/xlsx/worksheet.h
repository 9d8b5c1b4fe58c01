// One worksheet part streamed into a sealed sheet snapshot.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pelorix/cell.h"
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
};

// A cell as the parser produces it, before any record is made of it.
struct ReadCell {
  Coordinate at;
  const CellValue& value;  // its text form not kept (see TextForm); Empty for a formula alone
  std::string_view data_type;
  const std::optional<std::string>& formula;  // with its "="
};

// What reads a worksheet's cells as they come (visit_worksheet), with no record and
// no snapshot made of them. Used by one thread at a time.
class CellVisitor {
 public:
  virtual ~CellVisitor() = default;
  // The part is read again from its start (the fast scanner gave up on it): what was
  // seen so far is seen again.
  virtual void restart() = 0;
  // Whether a cell whose value would be made from `written` (the text of its <v> or
  // its inline string; a shared string is never asked about) is wanted. When not, its
  // value is not made and `visit` does not see it.
  virtual bool wants_value_of(std::string_view written) const = 0;
  // Each cell holding a value or a formula, in file order; true stops the reading.
  virtual bool visit(const ReadCell& cell) = 0;
};

// How the visit of a worksheet ended.
enum class Visit {
  Read,        // every cell seen
  Stopped,     // the visitor stopped it
  OutOfOrder,  // at a cell not past the one before it: its sheet order is not file order
};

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
// Shows `visitor` the cells of worksheet `part` as read_worksheet reads them, with the
// same errors. Reading stops at the first cell that is not past the one before it: a
// snapshot sorts such cells (a later one at a place replacing the earlier), so a
// caller that needs sheet order reads that sheet whole instead.
Visit visit_worksheet(const Archive& archive, const std::string& part, const WorkbookContext& context,
                      CellVisitor& visitor, StopSignal stop = {});
// The same for a document in memory (tests): the scanner first unless `fast` is
// false, as for a part.
SheetHandle read_worksheet_xml(std::string_view document, std::string name, const WorkbookContext& context,
                               bool fast = true);

}  // namespace pelorix::xlsx
