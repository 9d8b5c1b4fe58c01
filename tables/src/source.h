// The cells a table is laid out over, one interface for both paths: a sheet snapshot's
// index (pelorix.tables.table), or the cells the direct path reads from a file into
// plain arrays, with no records and no text forms (pelorix.xlsx.read_table).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "pelorix/coordinate.h"
#include "pelorix/sheet.h"
#include "pelorix/snapshot.h"
#include "pelorix/tables/options.h"
#include "pelorix/tables/table.h"
#include "pelorix/value.h"

namespace pelorix::tables {

// What a cell gives a column: its value (or, asked for, its formula text, a Text).
struct Entry {
  ValueKind kind = ValueKind::Empty;
  // The value, its payload readable through read_back(); null for a formula text.
  const CellValue* value = nullptr;
  // The text form when the source holds it (a text, a formula, every snapshot cell);
  // otherwise `held` is false and TextForm makes it from the value.
  std::string_view text;
  bool held = true;
};

// The text form of `e`, formatted into `scratch` when the source holds none.
inline std::string_view text_form(const Entry& e, std::optional<TextForm>& scratch) {
  if (e.held) return e.text;
  return scratch.emplace(*e.value).view();
}

// Cells in sheet order (ascending row, then column), one per place. Positions are
// those of that order.
class CellSource {
 public:
  virtual ~CellSource() = default;
  virtual std::size_t size() const = 0;
  virtual Coordinate coordinate(std::size_t position) const = 0;
  // The first position whose coordinate key is `key` or above.
  virtual std::size_t lower_position(uint64_t key) const = 0;
  virtual std::optional<std::size_t> position_of(Coordinate at) const = 0;
  // What the cell at `position` gives a column; with `formulas`, a formula cell its text.
  virtual Entry entry(std::size_t position, bool formulas) const = 0;
  virtual const std::vector<MergedRange>& merged_ranges() const = 0;
};

// A sealed snapshot (the caller holds its read lock, or owns it alone).
class SnapshotSource final : public CellSource {
 public:
  SnapshotSource(const SheetRecord& sheet, const SnapshotIndex& index) : sheet_(sheet), index_(index) {}
  std::size_t size() const override { return index_.size(); }
  Coordinate coordinate(std::size_t position) const override { return index_.cell(position).unlocked().coordinate(); }
  std::size_t lower_position(uint64_t key) const override { return index_.lower_position(key); }
  std::optional<std::size_t> position_of(Coordinate at) const override { return index_.position_of(at); }
  Entry entry(std::size_t position, bool formulas) const override;
  const std::vector<MergedRange>& merged_ranges() const override { return sheet_.merge_cells; }

 private:
  const SheetRecord& sheet_;
  const SnapshotIndex& index_;
};

// build_table (build.h) over any cells; a section is searched in `searched`, the
// snapshot index of the same cells (none: the options name no section).
TableHandle build_table(const CellSource& cells, const TableOptions& options, const SnapshotIndex* searched);

}  // namespace pelorix::tables
