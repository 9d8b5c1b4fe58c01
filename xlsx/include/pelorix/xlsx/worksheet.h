// One worksheet part streamed into a sealed sheet snapshot.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pelorix/base/record_arena.h"
#include "pelorix/cell.h"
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
  // A count of its own under the same limit, for work that may be thrown away.
  CountLimit apart() const;
  uint64_t total() const { return total_.load(std::memory_order_relaxed); }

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

// Where a worksheet's cells go as they are read.
class CellSink {
 public:
  virtual ~CellSink() = default;
  // The memory of the long texts of the values made for this sink; nullptr: the heap.
  virtual RecordArena* arena() { return nullptr; }
  // The cells the part's dimension declares: a hint only, which a hostile file may
  // make as large as it likes.
  virtual void declared_cells(uint64_t) {}
  // Asked of each cell, in file order, before its value is made: false leaves the cell
  // out. `written` is the text its value would be made from (of its <v> or its inline
  // string), nullptr for a shared string.
  virtual bool wants(Coordinate /*at*/, const std::string* /*written*/) { return true; }
  // A cell holding a value (Empty when it holds only a formula) or a formula, in file
  // order. `data_type` is "f" for a formula cell, else the value's ("s", "n", "b",
  // "d", "e"); `formula` is engaged for a formula cell, holding the formula as shown
  // or, when the reader was told no formula texts are wanted, an empty text. The sink
  // may move from `value` and `formula`.
  virtual void cell(Coordinate at, CellValue& value, std::string_view data_type,
                    std::optional<std::string>& formula) = 0;
};

// The sinks of a worksheet read in pieces (read_worksheet_pieces).
class PieceSinks {
 public:
  virtual ~PieceSinks() = default;
  // Whether formula cells need their formula texts. Without them, a copy of a shared
  // formula is never built (nor counted against max_formula_size), and a large part
  // is read in pieces.
  virtual bool wants_formulas() const = 0;
  // Called with the number of pieces before any cell; every cell of a piece comes
  // after those of the pieces before it in the file. Called again, with 1, when the
  // pieces are given up and the part is read whole: the sinks handed out before are
  // dropped.
  virtual void start(std::size_t pieces) = 0;
  // The sink of piece i. Pieces are read at once, each by one thread.
  virtual CellSink& piece(std::size_t i) = 0;
};

// Where a large worksheet's XML is cut to be read in pieces at once: at its first row
// tag, then at the first row tag some MiB on from the last cut. The cuts depend on the
// part alone, never on the number of workers; fewer than two: read it whole. A tag
// found inside a comment or a text section cuts a token, and the piece before it then
// gives up (the scanner's pieces end with no token unfinished). Parsing a piece takes
// some tens of milliseconds, far more than its task costs.
inline constexpr std::size_t kWorksheetPieceBytes = std::size_t{4} << 20;
std::vector<std::size_t> worksheet_piece_starts(std::string_view document,
                                                std::size_t piece_bytes = kWorksheetPieceBytes);

// The cells of worksheet `part` into `sinks`; returns its merged ranges in file order.
// A large part whose cells need no formula texts is inflated whole, split at row tags
// into pieces that depend on the part alone (never on the number of workers), and its
// pieces read in parallel on the pool, each piece's memory given back once it is
// read; when a piece cannot be read alone (a row numbered only by counting, a tag
// that the split cut, XML the scanner leaves to expat), the part is read whole.
// Throws as read_worksheet, the first error in file order.
std::vector<MergedRange> read_worksheet_pieces(const Archive& archive, const std::string& part,
                                               const WorkbookContext& context, PieceSinks& sinks);

// The snapshot of worksheet `part`: every cell holding a value or a formula, and the
// merged ranges in file order. With `context.for_book` a writable sheet instead, with
// its sizes. A large part is read in pieces on the pool, cut as for
// read_worksheet_pieces, formulas included; where the pieces cannot stand in for the
// part read whole, it is read whole, so that cells and errors never depend on the
// cut. Throws Error naming the part for a reference outside the grid, a shared-string
// index out of range, a shared formula never defined, and XML that is not
// well-formed.
SheetHandle read_worksheet(const Archive& archive, const std::string& part, std::string name,
                           std::string sheet_state, const WorkbookContext& context, StopSignal stop = {});
// Shows `visitor` the cells of worksheet `part` as read_worksheet reads them, with the
// same errors. Reading stops at the first cell that is not past the one before it: a
// snapshot sorts such cells (a later one at a place replacing the earlier), so a
// caller that needs sheet order reads that sheet whole instead.
Visit visit_worksheet(const Archive& archive, const std::string& part, const WorkbookContext& context,
                      CellVisitor& visitor, StopSignal stop = {});
// The same for a document in memory (tests): the scanner first unless `fast` is
// false, as for a part, and in pieces of `piece_bytes` when it is larger than that.
SheetHandle read_worksheet_xml(std::string_view document, std::string name, const WorkbookContext& context,
                               bool fast = true, std::size_t piece_bytes = SIZE_MAX);

}  // namespace pelorix::xlsx
