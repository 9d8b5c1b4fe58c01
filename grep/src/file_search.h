// One file of a run: read, searched sheet by sheet, its matches formatted.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "pelorix/grep/grep.h"
#include "pelorix/search/operations.h"
#include "pelorix/search/pattern.h"
#include "pelorix/snapshot.h"
#include "pelorix/xlsx/worksheet.h"
#include "walk.h"

namespace pelorix::grep {

// The test of a cell, compiled once per run and shared by every worker.
class Matcher {
 public:
  explicit Matcher(const Options& options);  // throws search::PatternError
  // The matching cells of a sealed sheet in sheet order, at most `limit` of them.
  search::CellList find(const SnapshotIndex& index, uint64_t limit) const;
  // Whether a cell read from a file matches.
  bool matches(const xlsx::ReadCell& cell) const;
  // Whether a cell whose value is made from `written` can match (see
  // xlsx::CellVisitor::wants_value_of).
  bool may_match_value_of(std::string_view written) const;

 private:
  bool test(std::string_view text) const;

  const Options& options_;
  std::optional<search::LiteralPattern> literal_;  // a fixed string, letter case kept
  std::optional<search::Regex> regex_;             // anything else
  // The fixed string of a value search holds a byte that no typed value's text form
  // has: only a Text can hold it, and a Text's form is what the file wrote.
  bool only_in_texts_ = false;
};

// Reads and searches `item`. Never throws: what goes wrong is the outcome's error.
FileOutcome search_file(const Item& item, const Options& options, const Matcher& matcher);

}  // namespace pelorix::grep
