/*
 * Turns a cell source and table options into a layout: the data rows, the chosen columns with
 * their names and fixed types, and a column-major grid of slots giving each row's cell position or
 * kNoCell. lay_out fixes the row span from bounds or a searched section, then finds the used rows
 * and columns by scanning sorted positions in parallel pieces. It reads header names, resolves
 * use_columns and dtypes, and fills the grid from the cells. When asked, it then fills it from
 * merged ranges, where a later range overwrites an earlier one.
 */
#include "layout.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "absl/container/flat_hash_set.h"
#include "pelorix/coordinate.h"
#include "pelorix/base/parallel.h"
#include "pelorix/search/snapshot_search.h"
#include "pelorix/tables/error.h"

namespace pelorix::tables {
namespace {

// Positions of the index scanned as one task.
constexpr std::size_t kScanPiece = std::size_t{1} << 16;

// Calls scan(begin, end) for fixed pieces of the positions [first, last), in parallel.
template <class Scan>
void scan_pieces(std::size_t first, std::size_t last, Scan&& scan) {
  const std::size_t pieces = (last - first + kScanPiece - 1) / kScanPiece;
  parallel_for_each_task(pieces, [&](std::size_t p) {
    scan(first + p * kScanPiece, std::min(last, first + (p + 1) * kScanPiece));
  });
}

// Sheet rows and columns, both ends included.
struct Span {
  uint64_t first = 1, last = 0;  // empty
  bool empty() const { return first > last; }
  void add(uint64_t v) {
    // The first value sets both ends and later ones only widen them; adding 7, 3 and 9 gives [3,
    // 9].
    if (empty()) first = last = v;
    else first = std::min(first, v), last = std::max(last, v);
  }
  void add(const Span& o) {
    if (!o.empty()) add(o.first), add(o.last);
  }
};

// The positions of the cells in rows [first, last].
std::pair<std::size_t, std::size_t> positions_of_rows(const CellSource& index, const Span& rows) {
  if (rows.empty()) return {0, 0};
  // Keys order by row, then column, with the row in the high bits. So the span from column 0 of
  // the first row to one past column UINT16_MAX of the last row brackets every cell of those rows.
  return {index.lower_position(Coordinate{static_cast<uint32_t>(rows.first), 0}.key()),
          index.lower_position(Coordinate{static_cast<uint32_t>(rows.last), UINT16_MAX}.key() + 1)};
}

// The rows and columns holding cells among those of `rows` and `columns`.
std::pair<Span, Span> used_spans(const CellSource& index, const Span& rows, const Span& columns) {
  const auto positions = positions_of_rows(index, rows);
  const std::size_t first = positions.first, last = positions.second;  // lambdas capture these
  const std::size_t pieces = (last - first + kScanPiece - 1) / kScanPiece;
  std::vector<std::pair<Span, Span>> found(pieces);
  scan_pieces(first, last, [&](std::size_t begin, std::size_t end) {
    // Each piece writes only its own pair, so no locking is needed; the pairs are joined in order
    // afterwards.
    auto& [r, c] = found[(begin - first) / kScanPiece];
    for (std::size_t i = begin; i < end; ++i) {
      const Coordinate at = index.coordinate(i);
      // The position range only limits rows, so columns outside the asked span are skipped here.
      if (at.column >= columns.first && at.column <= columns.last) r.add(at.row), c.add(at.column);
    }
  });
  std::pair<Span, Span> used;
  for (const auto& [r, c] : found) used.first.add(r), used.second.add(c);
  return used;
}

// A bound the caller gave, or the one the cells give.
Span bounded(std::optional<uint64_t> first, std::optional<uint64_t> last, const Span& used) {
  Span s{first.value_or(used.first), last.value_or(used.last)};
  // An open end takes the used span's end. Over an empty sheet, first_row 5 and last_row 9 still
  // give rows 5 to 9, but any open end gives an empty span.
  if (used.empty() && !(first && last)) return Span{};  // nothing to end an open bound at
  return s;
}

// The top-left corner of the merged range covering `at`: the last one listed, as
// fill_merged lets later ranges win.
std::optional<Coordinate> merged_origin(const CellSource& index, Coordinate at) {
  const std::vector<MergedRange>& merges = index.merged_ranges();
  for (auto it = merges.rbegin(); it != merges.rend(); ++it) {
    const MergedRange& m = *it;
    const auto [r0, r1] = std::minmax(m.start_row, m.end_row);
    const auto [c0, c1] = std::minmax(m.start_col, m.end_col);
    if (at.row >= r0 && at.row <= r1 && at.column >= c0 && at.column <= c1) return Coordinate{r0, c0};
  }
  return std::nullopt;
}

std::string header_name(const CellSource& index, Coordinate at, bool fill_merged) {
  if (fill_merged) {
    // A header cell inside a merged range takes its name from the range's top-left cell.
    if (auto origin = merged_origin(index, at)) at = *origin;
  }
  const auto position = index.position_of(at);
  std::string name;
  if (position) {
    std::optional<TextForm> scratch;
    name = text_form(index.entry(*position, false), scratch);
  }
  // A missing or empty header cell falls back to the column letters.
  return name.empty() ? column_letters(at.column) : name;
}

// A later name equal to an earlier one gets "_1", "_2", ...: consumers want them unique.
void make_unique(std::vector<std::string>& names) {
  // taken starts with every original name, so a suffix never copies a name that appears later:
  // names a, a, a_1 give a, a_2, a_1.
  absl::flat_hash_set<std::string> taken(names.begin(), names.end());
  absl::flat_hash_set<std::string> seen;
  for (std::string& name : names) {
    if (seen.insert(name).second) continue;
    for (std::size_t n = 1;; ++n) {
      std::string candidate = name + "_" + std::to_string(n);
      if (!taken.contains(candidate)) {
        name = std::move(candidate);
        break;
      }
    }
    taken.insert(name);
    seen.insert(name);
  }
}

std::string ref_text(const ColumnRef& ref) {
  if (const std::string* name = std::get_if<std::string>(&ref)) return "'" + *name + "'";
  return std::to_string(std::get<std::size_t>(ref));
}

// The position of `ref` among the region's columns.
std::size_t resolve(const ColumnRef& ref, const std::vector<std::string>& names, const char* option) {
  if (const std::string* name = std::get_if<std::string>(&ref)) {
    const auto found = std::find(names.begin(), names.end(), *name);
    if (found != names.end()) return static_cast<std::size_t>(found - names.begin());
    std::string known;
    // The message lists at most 20 names, then an ellipsis.
    for (std::size_t i = 0; i < names.size() && i < 20; ++i) known += (i ? ", '" : "'") + names[i] + "'";
    if (names.size() > 20) known += ", ...";
    throw Error(std::string(option) + ": the table has no column named '" + *name + "' (its columns: " + known + ")");
  }
  const std::size_t i = std::get<std::size_t>(ref);
  if (i >= names.size()) {
    throw Error(std::string(option) + ": column " + std::to_string(i) + " is past the table's " +
                std::to_string(names.size()) + " columns (counted from 0)");
  }
  return i;
}

// The rows a section asks for (ending at UINT32_MAX when no closing cell follows), or
// nullopt when no cell opens one.
std::optional<Span> section_span(const SnapshotIndex& index, const TableOptions::Section& section) {
  const auto rows = search::snapshot::section_rows(index, section.opening, section.closing);
  if (!rows) return std::nullopt;
  // An open section runs to UINT32_MAX; lay_out later ends it at the last used row.
  if (rows->second == UINT32_MAX) return Span{rows->first, UINT32_MAX};
  // A closing cell in the opening row still leaves that row: the header.
  return Span{rows->first, std::max<uint64_t>(rows->first, uint64_t{rows->second} - 1)};
}

void fill_slots(const CellSource& index, const Span& columns,
                const std::vector<int32_t>& column_at, Layout& out) {
  // Every slot starts as kNoCell, read as an empty cell, before any position is written.
  out.slots.assign(out.columns.size() * out.rows, kNoCell);
  if (out.rows == 0) return;
  const Span rows{out.first_row, out.first_row + out.rows - 1};
  const auto [first, last] = positions_of_rows(index, rows);
  // Each cell has a slot of its own: pieces write apart.
  scan_pieces(first, last, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const Coordinate c = index.coordinate(i);
      if (c.column < columns.first || c.column > columns.last) continue;
      // column_at maps a sheet column, counted from the region's first, to its table column, or to
      // -1 when use_columns left it out.
      if (const int32_t k = column_at[c.column - columns.first]; k >= 0)
        out.slots[static_cast<std::size_t>(k) * out.rows + (c.row - out.first_row)] = static_cast<uint32_t>(i);
    }
  });
}

void fill_merged(const CellSource& index, const Span& columns,
                 const std::vector<int32_t>& column_at, Layout& out) {
  if (out.rows == 0) return;
  const uint64_t last_row = out.first_row + out.rows - 1;
  for (const MergedRange& m : index.merged_ranges()) {
    const auto [r0, r1] = std::minmax(m.start_row, m.end_row);
    const auto [c0, c1] = std::minmax(m.start_col, m.end_col);
    const auto origin = index.position_of({r0, c0});
    // A merge whose top-left cell is absent blanks its whole range, overwriting the cells it
    // covers.
    const uint32_t slot = origin ? static_cast<uint32_t>(*origin) : kNoCell;
    // Rows and columns are clipped to the data rows and region columns, so a range wholly outside
    // leaves the loops empty.
    const uint64_t from_row = std::max<uint64_t>(r0, out.first_row), to_row = std::min<uint64_t>(r1, last_row);
    for (uint64_t c = std::max<uint64_t>(c0, columns.first); c <= std::min<uint64_t>(c1, columns.last); ++c) {
      const int32_t k = column_at[c - columns.first];
      if (k < 0) continue;
      uint32_t* column = out.slots.data() + static_cast<std::size_t>(k) * out.rows;
      for (uint64_t r = from_row; r <= to_row; ++r) column[r - out.first_row] = slot;
    }
  }
}

}  // namespace

Layout lay_out(const CellSource& index, const TableOptions& options, const SnapshotIndex* searched) {
  if (options.section && (options.first_row || options.last_row))
    throw Error("a section and row bounds exclude each other");
  // Positions are stored as uint32_t slots with kNoCell reserved, so the cell count must stay
  // below kNoCell.
  if (index.size() >= kNoCell) throw Error("a sheet of more than 4,294,967,294 cells");
  Layout out;
  // Without a section, the asked rows start open, from 0 to UINT32_MAX, and are narrowed to the
  // used rows below.
  Span rows{options.first_row.value_or(0), options.last_row.value_or(UINT32_MAX)};
  if (options.section) {
    if (!searched) throw std::logic_error("a section of cells with no index to search");
    const auto section = section_span(*searched, *options.section);
    // When no cell opens the section, the result is an empty layout with no rows and no columns.
    if (!section) return out;
    rows = *section;
  }
  const Span columns_asked{options.first_column.value_or(0), options.last_column.value_or(UINT16_MAX)};
  const auto [used_rows, used_columns] = used_spans(index, rows, columns_asked);
  if (!options.section) {
    rows = bounded(options.first_row, options.last_row, used_rows);
  } else if (rows.last == UINT32_MAX) {
    // An open-ended section ends at its last used row, but never before its opening row.
    rows.last = used_rows.empty() ? rows.first : std::max<uint64_t>(used_rows.last, rows.first);
  }
  const Span columns = bounded(options.first_column, options.last_column, used_columns);
  if (rows.empty() || columns.empty()) return out;

  // The header, then the data rows.
  uint64_t data_first = rows.first + options.skip_rows;
  if (options.header_row) {
    // header_row counts from the region's first row: with rows starting at 3, header_row 1 puts
    // the header on row 4 and the data from row 5 plus skip_rows.
    const uint64_t header = rows.first + *options.header_row;
    if (header > rows.last) {
      throw Error("header_row " + std::to_string(*options.header_row) + " is past the region's " +
                  std::to_string(rows.last - rows.first + 1) + " rows");
    }
    data_first = header + 1 + options.skip_rows;
  }
  std::vector<std::string> names;
  for (uint64_t c = columns.first; c <= columns.last; ++c) {
    const auto column = static_cast<uint16_t>(c);
    names.push_back(options.header_row ? header_name(index,
                                                     {static_cast<uint32_t>(rows.first + *options.header_row), column},
                                                     options.fill_merged)
                                       : column_letters(column));
  }
  make_unique(names);
  // The header may be the region's last row, which leaves zero data rows rather than a wrapped
  // count.
  const uint64_t available = data_first <= rows.last ? rows.last - data_first + 1 : 0;
  out.first_row = static_cast<uint32_t>(std::min<uint64_t>(data_first, UINT32_MAX));
  out.rows = static_cast<std::size_t>(options.n_rows ? std::min<uint64_t>(available, *options.n_rows) : available);

  // The columns taken, in the caller's order.
  std::vector<std::size_t> taken;
  if (options.use_columns) {
    // seen catches a column named twice, even when once by name and once by position.
    std::vector<bool> seen(names.size());
    for (const ColumnRef& ref : *options.use_columns) {
      const std::size_t i = resolve(ref, names, "use_columns");
      if (seen[i]) throw Error("use_columns: column " + ref_text(ref) + " is named twice");
      seen[i] = true;
      taken.push_back(i);
    }
  } else {
    for (std::size_t i = 0; i < names.size(); ++i) taken.push_back(i);
  }
  // all_types is every column's default; dtypes entries override it by name or position, and a
  // later entry for the same column wins.
  std::vector<std::optional<ColumnType>> region_types(names.size(), options.all_types);
  for (const auto& [ref, type] : options.types) region_types[resolve(ref, names, "dtypes")] = type;

  // Every slot becomes at least one value: a region far past the cells (explicit bounds
  // over a sparse sheet) is refused before its memory is asked for.
  constexpr uint64_t kMostSlots = uint64_t{1} << 31;
  // For example, 70,000 rows by 30,700 columns is about 2.149e9 values, just past the limit.
  if (uint64_t{taken.size()} * out.rows > kMostSlots) {
    throw Error("a table of " + std::to_string(out.rows) + " rows and " + std::to_string(taken.size()) +
                " columns: more than 2^31 values");
  }
  std::vector<int32_t> column_at(names.size(), -1);
  for (std::size_t k = 0; k < taken.size(); ++k) {
    // column_at is indexed by region column, while the layout's own vectors follow the caller's
    // order.
    column_at[taken[k]] = static_cast<int32_t>(k);
    out.columns.push_back(static_cast<uint16_t>(columns.first + taken[k]));
    out.names.push_back(names[taken[k]]);
    out.types.push_back(region_types[taken[k]]);
  }
  fill_slots(index, columns, column_at, out);
  // Merged ranges run after the plain cells so that they overwrite them within every range.
  if (options.fill_merged) fill_merged(index, columns, column_at, out);
  return out;
}

}  // namespace pelorix::tables
