// Searches over sealed snapshots. Nothing here takes a cell lock or formats a value:
// see the invariant in snapshot.h. The rules are those of operations.cpp; only the
// way to the texts and coordinates differs.
#include "pelorix/search/snapshot_search.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <utility>

#include "pelorix/base/parallel.h"
#include "pelorix/base/utf8.h"
#include "pelorix/search/scan.h"
#include "pelorix/unicode.h"

namespace pelorix::search {

namespace {

// Below this many bytes an escaped literal of valid UTF-8 always compiles (its
// compiled form stays far below the engine's size limit), so the compile that could
// only reproduce the engine's failure is skipped on the common short needle.
constexpr std::size_t kAlwaysCompiles = 1024;

// A caller's text as a literal pattern: compiled, when it might fail, only to fail
// as the locked searches fail; matched as bytes, which is exact for valid UTF-8.
Needle literal(std::string_view regex) {
  if (regex.size() >= kAlwaysCompiles || !is_well_formed_utf8(regex)) LiteralPattern compiled(regex);  // PatternError
  return Needle(regex);
}

std::string_view kept_text(const CellRecord& record) {
  const CellValue& value = record.value();
  if (!value.has_stored_text_form()) throw std::logic_error("a readable cell of a sheet that was never sealed");
  return value.stored_text_form();
}

// The two kinds of sealed input, read alike: cell i's handle, record and text form.
struct ListView {
  sealed_cells::Cells cells;
  std::size_t size() const { return cells.size(); }
  const CellHandle& cell(std::size_t i) const { return *cells[i]; }
  const CellRecord& record(std::size_t i) const { return cells[i]->unlocked(); }
  std::string_view text(std::size_t i) const { return kept_text(record(i)); }
  Needle prepare(Needle needle) const { return needle; }
};

// A needle searched in a snapshot's text buffer. Whether a counted text (one that many
// cells share, kept out of the buffer) contains it is found out once per search: the
// pieces scanned at once share the answers.
class BufferNeedle {
 public:
  BufferNeedle(const SnapshotIndex& s, Needle needle) : s_(s), needle_(std::move(needle)) {
    if (s.distinct_shared > 0) answers_ = std::make_unique<std::atomic<uint8_t>[]>(s.distinct_shared);
  }
  const SnapshotIndex& index() const { return s_; }
  const Needle& needle() const { return needle_; }
  bool found_in_shared(const SnapshotIndex::SharedText& entry) const {
    std::atomic<uint8_t>& answer = answers_[entry.text];
    uint8_t known = answer.load(std::memory_order_relaxed);
    if (known == kUnknown) {  // two pieces may both find out: the answer is the same
      known = needle_.found_in(s_.text(entry.position)) ? kFound : kAbsent;
      answer.store(known, std::memory_order_relaxed);
    }
    return known == kFound;
  }

 private:
  static constexpr uint8_t kUnknown = 0, kAbsent = 1, kFound = 2;
  const SnapshotIndex& s_;
  Needle needle_;
  std::unique_ptr<std::atomic<uint8_t>[]> answers_;
};

struct SheetView {
  const SnapshotIndex& s;
  std::size_t size() const { return s.size(); }
  const CellHandle& cell(std::size_t i) const { return s.cell(i); }
  const CellRecord& record(std::size_t i) const { return s.cell(i).unlocked(); }
  std::string_view text(std::size_t i) const { return s.has_texts() ? s.text(i) : kept_text(record(i)); }
  BufferNeedle prepare(Needle needle) const { return BufferNeedle(s, std::move(needle)); }
};

// ---- Cell by cell, on any sealed input ----------------------------------------------

template <class View, class Match>
std::optional<CellHandle> first(const View& v, Match&& match) {
  const auto at = parallel_find_first(v.size(), match);
  if (!at) return std::nullopt;
  return v.cell(*at);
}

template <class View, class Keep>
CellList all(const View& v, Keep&& keep) {
  return parallel_collect<CellHandle>(v.size(), [&](std::size_t i) -> std::optional<CellHandle> {
    if (!keep(i)) return std::nullopt;
    return v.cell(i);
  });
}

template <class View, class Keep>
TextList values_where(const View& v, Keep&& keep) {
  return parallel_collect<std::string>(v.size(), [&](std::size_t i) -> std::optional<std::string> {
    if (!keep(v.record(i).coordinate())) return std::nullopt;
    return std::string(v.text(i));
  });
}

template <class T>
bool listed(std::span<const T> among, T x) {
  return std::find(among.begin(), among.end(), x) != among.end();
}

// ---- Over a snapshot's text buffer --------------------------------------------------

// Calls on_cell(i), in order, for each cell i in [first, last) whose text contains
// the needle, until it returns false. A match running into the next cell is none.
// The cells holding counted texts, empty in the buffer, are merged in by position.
template <class OnCell>
void each_cell_containing(const BufferNeedle& buffer_needle, std::size_t first, std::size_t last, OnCell&& on_cell) {
  const Needle& needle = buffer_needle.needle();
  if (needle.empty()) {
    for (std::size_t i = first; i < last; ++i)
      if (!on_cell(i)) return;
    return;
  }
  const SnapshotIndex& s = buffer_needle.index();
  auto shared = std::lower_bound(s.shared.begin(), s.shared.end(), first,
                                 [](const SnapshotIndex::SharedText& e, std::size_t p) { return e.position < p; });
  // The cells of counted texts before position `stop` that contain the needle; false
  // once on_cell said to stop.
  auto shared_before = [&](std::size_t stop) {
    for (; shared != s.shared.end() && shared->position < stop; ++shared) {
      if (buffer_needle.found_in_shared(*shared) && !on_cell(shared->position)) return false;
    }
    return true;
  };
  const char* const base = s.texts.data();
  const uint32_t* const off = s.offsets.data();
  const std::size_t m = needle.text().size();
  const char* const end = base + off[last];
  const char* from = base + off[first];
  std::size_t i = first;  // the cell holding `from`, or one before it
  while (const char* at = needle.find(from, end)) {
    const auto pos = static_cast<std::size_t>(at - base);
    if (off[i + 1] <= pos) i = static_cast<std::size_t>(std::upper_bound(off + i + 1, off + last + 1, pos) - off) - 1;
    if (pos + m <= off[i + 1]) {
      if (!shared_before(i) || !on_cell(i)) return;
      from = base + off[i + 1];  // this cell is decided
    } else {
      from = at + 1;
    }
  }
  shared_before(last);
}

// Cells per piece of a parallel scan: tens of kilobytes of text, enough that the
// pool's cost per piece is small next to the scan.
constexpr std::size_t kScanCells = 4096;

// Runs piece(b, e) over [first, last) cut into pieces of kScanCells, on the pool.
template <class Piece>
void for_pieces(std::size_t first, std::size_t last, Piece&& piece) {
  const std::size_t pieces = (last - first + kScanCells - 1) / kScanCells;
  auto run = [&](std::size_t p) { piece(p, first + p * kScanCells, std::min(last, first + (p + 1) * kScanCells)); };
  if (pieces == 1) {
    run(0);
  } else if (pieces > 1) {
    parallel_pieces(pieces, 1, [&](std::size_t p0, std::size_t p1) {
      for (std::size_t p = p0; p != p1; ++p) run(p);
    });
  }
}

// The handles of the cells at `positions`. Found cells lie far apart in memory: all
// their blocks are asked for before the first count is raised.
CellList handles_at(const SnapshotIndex& s, const std::vector<uint32_t>& positions) {
  for (uint32_t i : positions) s.cell(i).prefetch();
  CellList out;
  out.reserve(positions.size());
  for (uint32_t i : positions) out.push_back(s.cell(i));
  return out;
}

// The cells of [first, last) containing the needle and passing keep(i), in order.
template <class Keep>
CellList cells_containing(const BufferNeedle& needle, std::size_t first, std::size_t last, Keep&& keep) {
  const SnapshotIndex& s = needle.index();
  std::vector<CellList> found((last - first + kScanCells - 1) / kScanCells);
  for_pieces(first, last, [&](std::size_t p, std::size_t b, std::size_t e) {
    std::vector<uint32_t> positions;
    each_cell_containing(needle, b, e, [&](std::size_t i) {
      if (keep(i)) positions.push_back(static_cast<uint32_t>(i));
      return true;
    });
    found[p] = handles_at(s, positions);
  });
  std::size_t total = 0;
  for (const auto& f : found) total += f.size();
  CellList out;
  out.reserve(total);
  for (auto& f : found) std::move(f.begin(), f.end(), std::back_inserter(out));
  return out;
}

CellList cells_containing(const BufferNeedle& needle, std::size_t first, std::size_t last) {
  return cells_containing(needle, first, last, [](std::size_t) { return true; });
}

// The lowest cell containing the needle. Windows grow eightfold from the start, so a
// match near the start costs about its position; pieces right of a match stop.
std::optional<std::size_t> first_containing(const BufferNeedle& needle) {
  const std::size_t n = needle.index().size();
  std::atomic<std::size_t> best{n};
  auto scan = [&](std::size_t, std::size_t b, std::size_t e) {
    if (b >= best.load(std::memory_order_relaxed)) return;
    each_cell_containing(needle, b, e, [&](std::size_t i) {
      std::size_t cur = best.load(std::memory_order_relaxed);
      while (i < cur && !best.compare_exchange_weak(cur, i, std::memory_order_relaxed)) {
      }
      return false;
    });
  };
  for (std::size_t begin = 0, width = kScanCells; begin < n; begin += width, width *= 8) {
    for_pieces(begin, std::min(n, begin + width), scan);
    if (const std::size_t found = best.load(std::memory_order_relaxed); found < n) return found;
  }
  return std::nullopt;
}

// The first cell at or after `from` whose text contains the needle; size() if none.
std::size_t next_containing(const ListView& v, const Needle& needle, std::size_t from) {
  while (from < v.size() && !needle.found_in(v.text(from))) ++from;
  return from;
}
std::size_t next_containing(const SheetView& v, const BufferNeedle& needle, std::size_t from) {
  if (!v.s.has_texts()) {
    while (from < v.size() && !needle.needle().found_in(v.text(from))) ++from;
    return from;
  }
  std::size_t found = v.size();
  each_cell_containing(needle, from, v.size(), [&](std::size_t i) {
    found = i;
    return false;
  });
  return found;
}

// Walks the input once, in order, opening a section at a `before` match and closing
// it at an `after` match; calls `boundary(i, row)` for every opening and closing cell.
// Outside a section only `before` can flip the state, inside only `after`: so the walk
// jumps from one cell containing the needle that matters to the next.
template <class View, class Boundary>
void scan_sections(const View& v, std::string_view before_regex, std::string_view after_regex, Boundary&& boundary) {
  const auto before = v.prepare(literal(before_regex));
  const auto after = v.prepare(literal(after_regex));
  bool inside = false;
  for (std::size_t i = next_containing(v, before, 0); i < v.size();
       i = next_containing(v, inside ? after : before, i + 1)) {
    inside = !inside;
    boundary(i, v.record(i).coordinate().row);
  }
}

template <class View>
CellList multi_regex(const View& v, std::string_view before_regex, std::string_view after_regex) {
  CellList out;
  scan_sections(v, before_regex, after_regex, [&](std::size_t i, uint32_t) { out.push_back(v.cell(i)); });
  return out;
}

// The rows of the first section: [low, high], or nullopt when none opens.
template <class View>
std::optional<std::pair<uint32_t, uint32_t>> first_section_rows(const View& v, std::string_view before_regex,
                                                               std::string_view after_regex) {
  // Only the first two boundaries choose the rows; the compile order and errors stay
  // those of the whole scan, which needs no more cells than these two.
  std::vector<uint32_t> rows;
  const auto before = v.prepare(literal(before_regex));
  const auto after = v.prepare(literal(after_regex));
  if (std::size_t open = next_containing(v, before, 0); open < v.size()) {
    rows.push_back(v.record(open).coordinate().row);
    if (std::size_t close = next_containing(v, after, open + 1); close < v.size())
      rows.push_back(v.record(close).coordinate().row);
  }
  if (rows.empty()) return std::nullopt;
  return std::pair{rows[0], rows.size() == 1 ? UINT32_MAX : rows[1]};
}

// ---- Coordinates of a snapshot: its cells are in sheet order ------------------------

uint64_t key_of(uint32_t row, uint16_t col) { return Coordinate{row, col}.key(); }
// The positions of the rows [start_row, end_row].
std::pair<std::size_t, std::size_t> row_positions(const SnapshotIndex& s, uint32_t start_row, uint32_t end_row) {
  return {s.lower_position(key_of(start_row, 0)), s.lower_position(key_of(end_row, UINT16_MAX) + 1)};
}


CellList cells_between(const SnapshotIndex& s, std::size_t first, std::size_t last) {
  CellList out;
  out.reserve(last - first);
  for (std::size_t i = first; i < last; ++i) out.push_back(s.cell(i));
  return out;
}

TextList texts_at(const SnapshotIndex& s, std::vector<std::size_t> positions) {
  std::sort(positions.begin(), positions.end());
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  const SheetView v{s};
  TextList out;
  out.reserve(positions.size());
  for (std::size_t p : positions) out.emplace_back(v.text(p));
  return out;
}

}  // namespace

// ---- A snapshot sheet ------------------------------------------------------------------

namespace snapshot {

std::optional<CellHandle> find_cell_by_regex(const SnapshotIndex& s, std::string_view regex) {
  const Needle needle = literal(regex);
  const SheetView v{s};
  if (!s.has_texts()) return first(v, [&](std::size_t i) { return needle.found_in(v.text(i)); });
  const auto at = first_containing(BufferNeedle(s, needle));
  if (!at) return std::nullopt;
  return s.cell(*at);
}

std::optional<CellHandle> find_cell_by_letter(const SnapshotIndex& s, std::string_view letter) {
  // At most one cell has the coordinate; the first match is that one.
  const auto at = s.position_of(read_letter_coordinate(letter));
  if (!at) return std::nullopt;
  return s.cell(*at);
}

CellList find_cells_by_regex(const SnapshotIndex& s, std::string_view regex) {
  const Needle needle = literal(regex);
  const SheetView v{s};
  if (!s.has_texts()) return all(v, [&](std::size_t i) { return needle.found_in(v.text(i)); });
  return cells_containing(BufferNeedle(s, needle), 0, s.size());
}

CellList find_cells_by_str(const SnapshotIndex& s, std::string_view value) {
  const std::string_view wanted = trim_white_space(value);
  const SheetView v{s};
  if (!s.has_texts() || wanted.empty()) {
    return all(v, [&](std::size_t i) { return trimmed_equal(v.text(i), wanted); });
  }
  // A cell equal to the value once trimmed contains it: scan for it, then compare.
  return cells_containing(BufferNeedle(s, Needle(wanted)), 0, s.size(),
                          [&](std::size_t i) { return trimmed_equal(s.text(i), wanted); });
}

CellList find_cells_for_rows_by_regex(const SnapshotIndex& s, std::string_view regex, uint16_t col_stop) {
  const Needle needle = literal(regex);
  const SheetView v{s};
  auto within = [&](std::size_t i) { return v.record(i).coordinate().column <= col_stop; };
  if (!s.has_texts()) return all(v, [&](std::size_t i) { return within(i) && needle.found_in(v.text(i)); });
  return cells_containing(BufferNeedle(s, needle), 0, s.size(), within);
}

CellList find_cells_for_cols_by_regex(const SnapshotIndex& s, std::string_view regex, uint32_t row_stop) {
  const Needle needle = literal(regex);
  const std::size_t end = row_positions(s, 0, row_stop).second;  // rows up to row_stop come first
  const SheetView v{s};
  if (!s.has_texts()) {
    return all(v, [&](std::size_t i) { return i < end && needle.found_in(v.text(i)); });
  }
  return cells_containing(BufferNeedle(s, needle), 0, end);
}

CellList find_cells_multi_regex(const SnapshotIndex& s, std::string_view before_regex, std::string_view after_regex) {
  return multi_regex(SheetView{s}, before_regex, after_regex);
}

std::optional<std::pair<uint32_t, uint32_t>> section_rows(const SnapshotIndex& s, std::string_view before_regex,
                                                          std::string_view after_regex) {
  return first_section_rows(SheetView{s}, before_regex, after_regex);
}

CellList find_cells_between_regex(const SnapshotIndex& s, std::string_view before_regex,
                                  std::string_view after_regex) {
  const auto rows = section_rows(s, before_regex, after_regex);
  if (!rows || rows->second < rows->first) return {};
  const auto [first, last] = row_positions(s, rows->first, rows->second);
  return cells_between(s, first, last);
}

CellList find_cells_range_rows(const SnapshotIndex& s, uint32_t start_row, uint32_t end_row) {
  if (start_row > end_row) return {};
  const auto [first, last] = row_positions(s, start_row, end_row);
  return cells_between(s, first, last);
}

CellList find_cells_range_cols(const SnapshotIndex& s, uint16_t start_col, uint16_t end_col) {
  if (start_col > end_col) return {};
  const SheetView v{s};
  return all(v, [&](std::size_t i) {
    const uint16_t col = v.record(i).coordinate().column;
    return col >= start_col && col <= end_col;
  });
}

TextList find_values_by_col_rows(const SnapshotIndex& s, uint16_t col, std::span<const uint32_t> rows) {
  std::vector<std::size_t> positions;
  for (uint32_t row : rows)
    if (auto p = s.position_of({row, col})) positions.push_back(*p);
  return texts_at(s, std::move(positions));
}

TextList find_values_by_row_cols(const SnapshotIndex& s, uint32_t row, std::span<const uint16_t> cols) {
  std::vector<std::size_t> positions;
  for (uint16_t col : cols)
    if (auto p = s.position_of({row, col})) positions.push_back(*p);
  return texts_at(s, std::move(positions));
}

CellList get_cells_by_range(const SnapshotIndex& s, const RangeBounds& bounds) {
  const uint32_t r0 = bounds.start_row.value_or(1), r1 = bounds.end_row.value_or(1048576);
  const uint16_t c0 = bounds.start_col.value_or(1), c1 = bounds.end_col.value_or(16384);
  if (r0 > r1 || c0 > c1) return {};
  const auto [first, last] = row_positions(s, r0, r1);
  const std::span<const CellHandle> rows(s.cells.data() + first, last - first);
  return parallel_collect<CellHandle>(rows.size(), [&](std::size_t i) -> std::optional<CellHandle> {
    const uint16_t col = rows[i].unlocked().coordinate().column;
    if (col < c0 || col > c1) return std::nullopt;
    return rows[i];
  });
}

}  // namespace snapshot

// ---- Lists of readable cells -----------------------------------------------------------

namespace sealed_cells {

namespace {
auto at_coordinate(const ListView& v, Coordinate wanted) {
  return [&v, wanted](std::size_t i) { return v.record(i).coordinate() == wanted; };
}
}  // namespace

std::optional<CellHandle> find_cell_by_regex(Cells in, std::string_view regex) {
  const Needle needle = literal(regex);
  const ListView v{in};
  return first(v, [&](std::size_t i) { return needle.found_in(v.text(i)); });
}

std::optional<CellHandle> find_cell_by_trimmed_str(Cells in, std::string_view value) {
  const std::string_view wanted = trim_white_space(value);
  const ListView v{in};
  return first(v, [&](std::size_t i) { return trimmed_equal(v.text(i), wanted); });
}

std::optional<CellHandle> find_cell_by_letter(Cells in, std::string_view letter) {
  const ListView v{in};
  return first(v, at_coordinate(v, read_letter_coordinate(letter)));
}

std::optional<CellHandle> find_cell_by_coords(Cells in, uint32_t row, uint16_t col) {
  const ListView v{in};
  return first(v, at_coordinate(v, {row, col}));
}

std::optional<std::string> find_value_by_coords(Cells in, uint32_t row, uint16_t col) {
  const auto cell = find_cell_by_coords(in, row, col);
  if (!cell) return std::nullopt;
  return std::string(kept_text(cell->unlocked()));
}

CellList find_cells_by_regex(Cells in, std::string_view regex) {
  const Needle needle = literal(regex);
  const ListView v{in};
  return all(v, [&](std::size_t i) { return needle.found_in(v.text(i)); });
}

CellList find_cells_by_str(Cells in, std::string_view value) {
  const std::string_view wanted = trim_white_space(value);
  const ListView v{in};
  return all(v, [&](std::size_t i) { return trimmed_equal(v.text(i), wanted); });
}

CellList find_cells_for_rows_by_regex(Cells in, std::string_view regex, uint16_t col_stop) {
  const Needle needle = literal(regex);
  const ListView v{in};
  return all(v, [&](std::size_t i) {
    return v.record(i).coordinate().column <= col_stop && needle.found_in(v.text(i));
  });
}

CellList find_cells_for_cols_by_regex(Cells in, std::string_view regex, uint32_t row_stop) {
  const Needle needle = literal(regex);
  const ListView v{in};
  return all(v, [&](std::size_t i) { return v.record(i).coordinate().row <= row_stop && needle.found_in(v.text(i)); });
}

CellList find_cells_multi_regex(Cells in, std::string_view before_regex, std::string_view after_regex) {
  return multi_regex(ListView{in}, before_regex, after_regex);
}

CellList find_cells_between_regex(Cells in, std::string_view before_regex, std::string_view after_regex) {
  const ListView v{in};
  const auto rows = first_section_rows(v, before_regex, after_regex);
  if (!rows || rows->second < rows->first) return {};
  return all(v, [&](std::size_t i) {
    const uint32_t row = v.record(i).coordinate().row;
    return row >= rows->first && row <= rows->second;
  });
}

CellList find_cells_range_rows(Cells in, uint32_t start_row, uint32_t end_row) {
  if (start_row > end_row) return {};
  const ListView v{in};
  return all(v, [&](std::size_t i) {
    const uint32_t row = v.record(i).coordinate().row;
    return row >= start_row && row <= end_row;
  });
}

CellList find_cells_range_cols(Cells in, uint16_t start_col, uint16_t end_col) {
  if (start_col > end_col) return {};
  const ListView v{in};
  return all(v, [&](std::size_t i) {
    const uint16_t col = v.record(i).coordinate().column;
    return col >= start_col && col <= end_col;
  });
}

TextList find_values_by_col_rows(Cells in, uint16_t col, std::span<const uint32_t> rows) {
  return values_where(ListView{in}, [&](Coordinate c) { return c.column == col && listed(rows, c.row); });
}

TextList find_values_by_row_cols(Cells in, uint32_t row, std::span<const uint16_t> cols) {
  return values_where(ListView{in}, [&](Coordinate c) { return c.row == row && listed(cols, c.column); });
}

}  // namespace sealed_cells

}  // namespace pelorix::search
