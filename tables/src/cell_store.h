// The cells of one worksheet as the direct path reads them from its file: coordinate
// keys and values in plain arrays (numbers, dates and booleans as values, no text
// forms, no records), long texts in arenas, formula texts only when asked for. It is
// the readers' sink, one piece per thread, and then the table's source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "pelorix/base/record_arena.h"
#include "pelorix/xlsx/worksheet.h"
#include "source.h"

namespace pelorix::tables {

class CellStore final : public CellSource, public xlsx::PieceSinks {
 public:
  explicit CellStore(bool formulas) : formulas_wanted_(formulas) {}

  bool wants_formulas() const override { return formulas_wanted_; }
  void start(std::size_t pieces) override;
  xlsx::CellSink& piece(std::size_t i) override { return *pieces_[i]; }
  // Joins the pieces, in file order, into sheet order (a later cell at the same place
  // wins, as in a snapshot), and takes the merged ranges.
  void finish(std::vector<MergedRange> merges);

  std::size_t size() const override { return keys_.size(); }
  Coordinate coordinate(std::size_t position) const override {
    const uint64_t key = keys_[position];
    return Coordinate{static_cast<uint32_t>(key >> 16), static_cast<uint16_t>(key & 0xFFFF)};
  }
  std::size_t lower_position(uint64_t key) const override;
  std::optional<std::size_t> position_of(Coordinate at) const override;
  Entry entry(std::size_t position, bool formulas) const override;
  const std::vector<MergedRange>& merged_ranges() const override { return merges_; }

 private:
  struct Piece final : xlsx::CellSink {
    explicit Piece(bool formulas) : formulas_wanted(formulas) {}
    RecordArena* arena() override { return &texts; }
    void cell(Coordinate at, CellValue& value, std::string_view, std::optional<std::string>& formula) override;
    const bool formulas_wanted;
    RecordArena texts;
    std::vector<uint64_t> keys;
    std::vector<CellValue> values;
    std::vector<CellValue> formulas;  // Empty for a cell without one; only when wanted
  };

  const bool formulas_wanted_;
  std::vector<std::unique_ptr<Piece>> pieces_;  // their arenas hold the long texts
  std::vector<uint64_t> keys_;
  std::vector<CellValue> values_, formulas_;
  std::vector<MergedRange> merges_;
};

}  // namespace pelorix::tables
