// One file of a run: read, searched sheet by sheet, its matches formatted.
#pragma once

#include <memory>
#include <optional>

#include "pelorix/grep/grep.h"
#include "pelorix/search/operations.h"
#include "pelorix/search/pattern.h"
#include "pelorix/snapshot.h"
#include "walk.h"

namespace pelorix::grep {

// The test of a cell, compiled once per run and shared by every worker.
class Matcher {
 public:
  explicit Matcher(const Options& options);  // throws search::PatternError
  // The matching cells of a sealed sheet in sheet order, at most `limit` of them.
  search::CellList find(const SnapshotIndex& index, uint64_t limit) const;
  // Whether one cell matches, sealed or not.
  bool matches(const CellRecord& cell) const;

 private:
  bool test(std::string_view text) const;

  const Options& options_;
  std::optional<search::LiteralPattern> literal_;  // a fixed string, letter case kept
  std::optional<search::Regex> regex_;             // anything else
};

// Reads and searches `item`. Never throws: what goes wrong is the outcome's error.
FileOutcome search_file(const Item& item, const Options& options, const Matcher& matcher);

}  // namespace pelorix::grep
