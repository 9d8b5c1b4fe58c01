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
  // A cell before the last of them that the regular-expression engine gave up on is
  // never a silent miss: the first such throws, naming it in `sheet`.
  search::CellList find(const SnapshotIndex& index, uint64_t limit, std::string_view sheet) const;
  // Whether a cell read from a file matches; throws search::MatchGaveUp.
  bool matches(const xlsx::ReadCell& cell) const;
  // Whether a cell whose value is made from `written` can match (see
  // xlsx::CellVisitor::wants_value_of).
  bool may_match_value_of(std::string_view written) const;

  // The file's error for the cell `at` of `sheet`, which the engine gave up on.
  [[noreturn]] static void gave_up(std::string_view sheet, Coordinate at, std::string_view reason);

 private:
  bool test(std::string_view text) const;  // throws search::MatchGaveUp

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
