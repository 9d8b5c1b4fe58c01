// The search operations over an input sequence. Every test sees one cell record, read
// as the input says: under the cell's own read lock for that one test (no two cell
// locks are ever held at once), or without locks. Each test produces the cell's text
// form at most once, and without locks keeps it in the record for the next search.
#include "pelorix/search/operations.h"

#include <algorithm>

#include "pelorix/base/parallel.h"
#include "pelorix/unicode.h"
#include "pelorix/value.h"

namespace pelorix::search {

namespace {

// One cell as a test reads it: its record, and the record's text form. Without locks
// the caller has the records to itself for the whole search (see CellReads), so the
// form is made once and kept in the record; under a lock it is made for this test.
struct Visit {
  const CellRecord& record;
  CellRecord* keeper;  // the same record, where the form may be kept in it

  TextForm text() const {
    if (keeper) keeper->cache_text_form();
    return TextForm(record.value());
  }
};

// Runs `fn(visit)` on the record of the input's cell i, read as the input says.
template <class Fn>
decltype(auto) visit(Input in, std::size_t i, Fn&& fn) {
  const CellHandle& cell = *in[i];
  if (in.reads() == CellReads::Unlocked) {
    CellRecord& record = cell.unlocked_for_keeping();
    return fn(Visit{record, &record});
  }
  auto record = cell.read();
  return fn(Visit{*record, nullptr});
}

std::optional<std::size_t> first_at(Input in, const auto& match) {
  return parallel_find_first(in.size(), [&](std::size_t i) { return visit(in, i, match); });
}

std::optional<CellHandle> first(Input in, const auto& match) {
  const auto at = first_at(in, match);
  if (!at) return std::nullopt;
  return *in[*at];
}

CellList all(Input in, const auto& keep) {
  return parallel_collect<CellHandle>(in.size(), [&](std::size_t i) -> std::optional<CellHandle> {
    if (!visit(in, i, keep)) return std::nullopt;
    return *in[i];
  });
}

// A test of the record's text form.
auto on_text(auto&& test) {
  return [test](const Visit& cell) { return test(cell.text().view()); };
}

auto has_literal(const LiteralPattern& pattern) {
  return on_text([&pattern](std::string_view text) { return pattern.found_in(text); });
}

auto has_trimmed(std::string_view wanted) {
  return on_text([wanted](std::string_view text) { return trimmed_equal(text, wanted); });
}

auto at_coordinate(Coordinate wanted) {
  return [wanted](const Visit& cell) { return cell.record.coordinate() == wanted; };
}

// Walks the input once, in order, opening a section at a `before` match and closing
// it at an `after` match; calls `boundary(i, row)` for every opening and closing cell,
// with the row read under the same lock as the text.
template <class Boundary>
void scan_sections(Input in, std::string_view before_regex, std::string_view after_regex, Boundary&& boundary) {
  const LiteralPattern before(before_regex);
  const LiteralPattern after(after_regex);
  bool inside = false;
  for (std::size_t i = 0; i < in.size(); ++i) {
    uint32_t row = 0;
    const bool flips = visit(in, i, [&](const Visit& cell) {
      row = cell.record.coordinate().row;
      const TextForm text = cell.text();
      if (!inside && before.found_in(text.view())) return true;
      return inside && after.found_in(text.view());
    });
    if (flips) {
      inside = !inside;
      boundary(i, row);
    }
  }
}

// The text forms of the cells whose coordinate passes `keep`, in input order.
template <class Keep>
TextList values_where(Input in, Keep&& keep) {
  return parallel_collect<std::string>(in.size(), [&](std::size_t i) {
    return visit(in, i, [&](const Visit& cell) -> std::optional<std::string> {
      if (!keep(cell.record.coordinate())) return std::nullopt;
      return cell.text().str();
    });
  });
}

template <class T>
bool listed(std::span<const T> among, T x) {
  return std::find(among.begin(), among.end(), x) != among.end();
}

}  // namespace

// ---- Single cells ------------------------------------------------------------------

std::optional<CellHandle> find_cell_by_regex(Input in, std::string_view regex) {
  const LiteralPattern pattern(regex);
  return first(in, has_literal(pattern));
}

std::optional<CellHandle> find_cell_by_trimmed_str(Input in, std::string_view value) {
  return first(in, has_trimmed(trim_white_space(value)));
}

std::optional<CellHandle> find_cell_by_letter(Input in, std::string_view letter) {
  return first(in, at_coordinate(read_letter_coordinate(letter)));
}

std::optional<CellHandle> find_cell_by_coords(Input in, uint32_t row, uint16_t col) {
  return first(in, at_coordinate({row, col}));
}

std::optional<std::string> find_value_by_coords(Input in, uint32_t row, uint16_t col) {
  const auto at = first_at(in, at_coordinate({row, col}));
  if (!at) return std::nullopt;
  return visit(in, *at, [](const Visit& cell) { return cell.text().str(); });
}

// ---- Lists of cells ----------------------------------------------------------------

CellList find_cells_by_regex(Input in, std::string_view regex) {
  const LiteralPattern pattern(regex);
  return all(in, has_literal(pattern));
}

CellList find_cells_by_str(Input in, std::string_view value) {
  return all(in, has_trimmed(trim_white_space(value)));
}

CellList find_cells_for_rows_by_regex(Input in, std::string_view regex, uint16_t col_stop) {
  const LiteralPattern pattern(regex);
  return all(in, [&](const Visit& cell) {
    if (cell.record.coordinate().column > col_stop) return false;  // beyond the limit: no text made
    return pattern.found_in(cell.text().view());
  });
}

CellList find_cells_for_cols_by_regex(Input in, std::string_view regex, uint32_t row_stop) {
  const LiteralPattern pattern(regex);
  return all(in, [&](const Visit& cell) {
    if (cell.record.coordinate().row > row_stop) return false;
    return pattern.found_in(cell.text().view());
  });
}

CellList find_cells_multi_regex(Input in, std::string_view before_regex, std::string_view after_regex) {
  CellList out;
  scan_sections(in, before_regex, after_regex, [&](std::size_t i, uint32_t) { out.push_back(*in[i]); });
  return out;
}

CellList find_cells_between_regex(Input in, std::string_view before_regex, std::string_view after_regex) {
  // Only the first two boundaries choose the rows; the scan still reads every cell,
  // as each decision depends on the state the previous cell left.
  std::vector<uint32_t> rows;
  scan_sections(in, before_regex, after_regex, [&](std::size_t, uint32_t row) {
    if (rows.size() < 2) rows.push_back(row);
  });
  if (rows.empty()) return {};
  const uint32_t low = rows[0];
  const uint32_t high = rows.size() == 1 ? UINT32_MAX : rows[1];
  if (high < low) return {};
  return all(in, [&](const Visit& cell) {
    const uint32_t row = cell.record.coordinate().row;
    return row >= low && row <= high;
  });
}

CellList find_cells_range_rows(Input in, uint32_t start_row, uint32_t end_row) {
  if (start_row > end_row) return {};
  return all(in, [&](const Visit& cell) {
    const uint32_t row = cell.record.coordinate().row;
    return row >= start_row && row <= end_row;
  });
}

CellList find_cells_range_cols(Input in, uint16_t start_col, uint16_t end_col) {
  if (start_col > end_col) return {};
  return all(in, [&](const Visit& cell) {
    const uint16_t col = cell.record.coordinate().column;
    return col >= start_col && col <= end_col;
  });
}

TextList find_values_by_col_rows(Input in, uint16_t col, std::span<const uint32_t> rows) {
  return values_where(in, [&](Coordinate c) { return c.column == col && listed(rows, c.row); });
}

TextList find_values_by_row_cols(Input in, uint32_t row, std::span<const uint16_t> cols) {
  return values_where(in, [&](Coordinate c) { return c.row == row && listed(cols, c.column); });
}

}  // namespace pelorix::search
