// Snapshots: sheet records built once by an import (of Python objects or of a file)
// and never changed afterwards. Every importer ends with `seal_snapshot`, the one
// place where what the searches keep for a snapshot is built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pelorix/cell.h"
#include "pelorix/sheet.h"

namespace pelorix {

// The invariant the read side rests on: after `seal_snapshot`, nothing writes the
// sheet record or any of its cell records again. A snapshot holds its cells here
// only: its cell map stays empty (the count, `max_row` and `max_column` read the
// index), and a snapshot record is never copied. So snapshot searches, and the
// functions over lists of readable cells, read them without their locks
// (`Shared::unlocked`), and every cell's text form is made once, here.
struct SnapshotIndex {
  std::vector<CellHandle> cells;  // in sheet order
  // The text forms in sheet order, back to back: cell i's is
  // texts[offsets[i], offsets[i + 1]). No separator: texts hold any byte, NUL
  // included, so a match across two cells is told apart by the offsets. Both stay
  // empty when the texts exceed kMaxTexts; the cells' own kept text forms serve then.
  static constexpr uint64_t kMaxTexts = UINT32_MAX;
  std::string texts;
  std::vector<uint32_t> offsets;
  // Cells whose text is counted (CellValue::shares_text: one block that many cells of
  // a file hold) are not copied into `texts`: their range there is empty, and the
  // search asks each distinct text once. One entry per such cell, in sheet order,
  // with the number of its text among the `distinct_shared` ones.
  struct SharedText {
    uint32_t position, text;
  };
  std::vector<SharedText> shared;
  uint32_t distinct_shared = 0;

  std::size_t size() const { return cells.size(); }
  const CellHandle& cell(std::size_t i) const { return cells[i]; }
  // Binary searches in sheet order: the first position whose coordinate key is at
  // least `key`, and the position of the cell at `at` (nullopt without one).
  std::size_t lower_position(uint64_t key) const;
  std::optional<std::size_t> position_of(Coordinate at) const;
  bool has_texts() const { return !offsets.empty(); }
  std::string_view text(std::size_t i) const {
    const uint32_t begin = offsets[i], end = offsets[i + 1];
    if (begin == end && !shared.empty()) return cells[i].unlocked().value().stored_text_form();
    return std::string_view(texts).substr(begin, end - begin);
  }
};

// Call once, with every cell the import made, before the record is shared: `made`
// in the order the cells came, a later cell at a coordinate replacing an earlier one;
// `in_order` when their coordinates rose strictly (nothing to sort or replace). Every
// cell keeps its text form (CellRecord::keep_text_form), and the index above is built.
void seal_snapshot(SheetRecord& sheet, std::vector<CellHandle> made, bool in_order);
// For an importer that has the index whole, as laid out above: its cells in sheet
// order, each keeping its text form, and the buffer of those forms (a snapshot
// loaded from its compact form, which carries them so).
void seal_snapshot(SheetRecord& sheet, SnapshotIndex index);

// The index of a sealed snapshot, null for any other sheet.
inline const SnapshotIndex* snapshot_index(const SheetRecord& sheet) { return sheet.sealed.index.get(); }

}  // namespace pelorix
