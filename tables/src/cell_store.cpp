/*
 * Gathers cells written by per-thread pieces, then joins them into one sorted array of coordinate
 * keys, with matching values and, optionally, formula texts. The table's position and entry
 * lookups then work by binary search on that array. start must run before pieces are written, and
 * finish before any lookup. The pieces themselves are kept after finish, since their arenas hold
 * the long texts.
 */
#include "cell_store.h"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <utility>

namespace pelorix::tables {

void CellStore::Piece::cell(Coordinate at, CellValue& value, std::string_view, std::optional<std::string>& formula) {
  keys.push_back(at.key());
  values.push_back(std::move(value));
  // A cell without a formula still gets an Empty entry, so formulas stay aligned with values
  // position by position.
  if (formulas_wanted) formulas.push_back(formula ? CellValue::text(*formula, &texts) : CellValue());
}

void CellStore::start(std::size_t pieces) {
  pieces_.clear();
  for (std::size_t i = 0; i < pieces; ++i) pieces_.push_back(std::make_unique<Piece>(formulas_wanted_));
}

void CellStore::finish(std::vector<MergedRange> merges) {
  merges_ = std::move(merges);
  std::size_t total = 0;
  for (const auto& p : pieces_) total += p->keys.size();
  keys_.reserve(total);
  values_.reserve(total);
  if (formulas_wanted_) formulas_.reserve(total);
  bool ordered = true;
  for (const auto& p : pieces_) {
    for (std::size_t i = 0; i < p->keys.size(); ++i) {
      // Keys must strictly rise across the pieces in order; one duplicate or backward key sends
      // the store through the sort below.
      ordered = ordered && (keys_.empty() || p->keys[i] > keys_.back());
      keys_.push_back(p->keys[i]);
    }
    std::move(p->values.begin(), p->values.end(), std::back_inserter(values_));
    std::move(p->formulas.begin(), p->formulas.end(), std::back_inserter(formulas_));
    p->keys = {};
    p->values = {};
    p->formulas = {};
  }
  if (ordered) return;
  // Writers put cells in sheet order; any other order is sorted, the last of a place kept.
  std::vector<std::size_t> order(total);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys_[a] < keys_[b]; });
  std::vector<uint64_t> keys;
  std::vector<CellValue> values, formulas;
  for (std::size_t k = 0; k < total; ++k) {
    const std::size_t i = order[k];
    // The stable sort keeps equal keys in file order, so skipping all but the last copy keeps the
    // latest cell at a place: keys 5, 3, 5 sort to 3, 5, 5, and the second 5 is kept.
    if (k + 1 < total && keys_[order[k + 1]] == keys_[i]) continue;
    keys.push_back(keys_[i]);
    values.push_back(std::move(values_[i]));
    if (formulas_wanted_) formulas.push_back(std::move(formulas_[i]));
  }
  keys_ = std::move(keys);
  values_ = std::move(values);
  formulas_ = std::move(formulas);
}

std::size_t CellStore::lower_position(uint64_t key) const {
  return static_cast<std::size_t>(std::lower_bound(keys_.begin(), keys_.end(), key) - keys_.begin());
}

std::optional<std::size_t> CellStore::position_of(Coordinate at) const {
  const std::size_t p = lower_position(at.key());
  if (p < keys_.size() && keys_[p] == at.key()) return p;
  return std::nullopt;
}

Entry CellStore::entry(std::size_t position, bool formulas) const {
  if (formulas && formulas_wanted_) {
    // A formula replaces the value only when formulas are asked for and this cell recorded one;
    // that entry then has no value pointer.
    if (const CellValue& formula = formulas_[position]; formula.kind() == ValueKind::Text)
      return {ValueKind::Text, nullptr, formula.as_text()};
  }
  const CellValue& value = values_[position];
  const ValueKind kind = value.kind();
  if (kind == ValueKind::Text || kind == ValueKind::Empty) return {kind, &value, value.stored_text_form()};
  // Numbers, dates and booleans hold no text form here, so a utf8 column must make one for them.
  return {kind, &value, {}, false};
}

}  // namespace pelorix::tables
