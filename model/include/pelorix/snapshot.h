// Snapshots: sheet records built once by an import (of Python objects or of a file)
// and never changed afterwards. Every importer ends with `seal_snapshot`, the one
// place where what the searches keep for a snapshot is built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pelorix/cell.h"
#include "pelorix/sheet.h"

namespace pelorix {

// The invariant the read side rests on: after `seal_snapshot`, nothing writes the
// sheet record or any of its cell records again. So snapshot searches, and the
// functions over lists of readable cells, read them without their locks
// (`Shared::unlocked`), and every cell's text form is made once, here.
struct SnapshotIndex {
  std::vector<CellHandle> cells;  // in sheet order
  // The text forms in sheet order, back to back: cell i's is
  // texts[offsets[i], offsets[i + 1]). No separator: texts hold any byte, NUL
  // included, so a match across two cells is told apart by the offsets. Both stay
  // empty when the texts exceed 4 GiB; the cells' own kept text forms serve then.
  std::string texts;
  std::vector<uint32_t> offsets;

  std::size_t size() const { return cells.size(); }
  const CellHandle& cell(std::size_t i) const { return cells[i]; }
  bool has_texts() const { return !offsets.empty(); }
  std::string_view text(std::size_t i) const {
    return std::string_view(texts).substr(offsets[i], offsets[i + 1] - offsets[i]);
  }
};

// Call once, after the last cell was filed and before the record is shared. Every
// cell keeps its text form (CellRecord::keep_text_form), and the index above is
// built. `cells_in_order`, when given, holds the map's cells already in sheet order
// (an importer that saw coordinates rise can pass them and save the sort); it is taken.
void seal_snapshot(SheetRecord& sheet, std::vector<CellHandle>* cells_in_order = nullptr);

// The index of a sealed snapshot, null for any other sheet.
inline const SnapshotIndex* snapshot_index(const SheetRecord& sheet) { return sheet.sealed.index.get(); }

}  // namespace pelorix
