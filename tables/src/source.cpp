/*
 * Gives a snapshot cell to a column: its formula text when formulas are asked for and it has one,
 * else its value with a text form.
 */
#include "source.h"

namespace pelorix::tables {

Entry SnapshotSource::entry(std::size_t position, bool formulas) const {
  const CellRecord& cell = index_.cell(position).unlocked();
  if (formulas) {
    // A formula comes back as a Text entry with a null value; a cell without a formula falls
    // through to its value.
    if (const auto& formula = cell.formula()) return {ValueKind::Text, nullptr, *formula};
  }
  const CellValue& value = cell.value();
  // The text form is the index's own when it holds texts, otherwise the value's stored form.
  return {value.kind(), &value, index_.has_texts() ? index_.text(position) : value.stored_text_form()};
}

}  // namespace pelorix::tables
