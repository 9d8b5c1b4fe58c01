#include "pelorix/sheet.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstddef>
#include <new>
#include <utility>
#include <vector>

#include "pelorix/snapshot.h"
#include "pelorix/value.h"

namespace pelorix {

namespace {

constexpr unsigned kBits = 11, kLine = 6;
constexpr std::size_t kBuckets = std::size_t{1} << kBits;
constexpr std::size_t kSortCounts = (64 + kBits - 1) / kBits * kBuckets;

// Sorts `handles` by the address of their records, to the cache line, through
// `scratch` (as long) and `counts` (kSortCounts long): a radix sort on the line
// numbers above the lowest, in as few passes of at most 11 bits as their spread
// needs, skipping a pass that would put every handle in one bucket. A million
// handles take two or three passes in turn over plain pointers, where a comparison
// sort takes twenty; no record is touched.
void sort_by_address(std::vector<CellHandle::Ref>& handles, std::vector<CellHandle::Ref>& scratch,
                     std::vector<std::size_t>& counts) {
  const auto address = [](CellHandle::Ref h) { return reinterpret_cast<std::uintptr_t>(&h.unlocked()) >> kLine; };
  std::uintptr_t low = UINTPTR_MAX, high = 0;
  for (const CellHandle::Ref h : handles) {
    low = std::min(low, address(h));
    high = std::max(high, address(h));
  }
  const unsigned spread = std::bit_width(high - low);
  const unsigned passes = (spread + kBits - 1) / kBits;
  const unsigned digit = passes ? (spread + passes - 1) / passes : 0;  // the same width in every pass
  const std::uintptr_t mask = (std::uintptr_t{1} << digit) - 1;
  for (const CellHandle::Ref h : handles) {
    const std::uintptr_t key = address(h) - low;
    for (unsigned p = 0; p < passes; ++p) ++counts[p * kBuckets + ((key >> (p * digit)) & mask)];
  }
  for (unsigned p = 0; p < passes; ++p) {
    std::size_t* count = &counts[p * kBuckets];
    if (std::find(count, count + kBuckets, handles.size()) != count + kBuckets) continue;  // one bucket
    std::size_t start = 0;
    for (std::size_t b = 0; b < kBuckets; ++b) start += std::exchange(count[b], start);
    for (const CellHandle::Ref h : handles) scratch[count[((address(h) - low) >> (p * digit)) & mask]++] = h;
    handles.swap(scratch);
  }
}

}  // namespace

// Dropping a handle touches its record's block, and the map holds the handles in
// hash order, which is random in memory: one cache miss after the other, for every
// cell of a large sheet, and the heap then merges the freed blocks in that same random
// order. Released from the map first (which touches no block) and sorted by address,
// they are dropped in turn with the blocks of later ones fetched ahead: the blocks
// and the heap's free lists are walked in memory order.
SheetRecord::~SheetRecord() {
  constexpr std::size_t kFew = 4096, kAhead = 16;
  if (cells.size() < kFew) return;
  std::vector<CellHandle::Ref> handles, scratch;  // each held, released from its handle
  std::vector<std::size_t> counts;
  try {
    handles.reserve(cells.size());
    scratch.resize(cells.size());
    counts.resize(kSortCounts);
  } catch (const std::bad_alloc&) {
    return;  // the map drops them itself
  }
  for (auto& [at, handle] : cells) handles.push_back(std::move(handle).release());
  cells.clear();
  sort_by_address(handles, scratch, counts);
  for (std::size_t i = 0; i < handles.size(); ++i) {
    if (i + kAhead < handles.size()) handles[i + kAhead].prefetch();
    CellHandle::adopt(handles[i]);  // and dropped
  }
}

// ---- The cell grid ----------------------------------------------------------------

namespace {
// Cells are mostly made or fetched along a row or down a column, one call at a time,
// and each call's slot is a cache miss in a large map: the slots of the two likely
// next cells are fetched while the caller prepares its next call. A hint only.
void fetch_next_slots(const SheetRecord& sheet, Coordinate at) {
  sheet.cells.prefetch(Coordinate{at.row, static_cast<uint16_t>(at.column + 1)});
  sheet.cells.prefetch(Coordinate{at.row + 1, at.column});
}
}  // namespace

CellHandle cell(SheetRecord& sheet, Coordinate at, std::optional<std::string_view> text) {
  auto [slot, inserted] = sheet.cells.try_emplace(at);
  if (!inserted) {
    if (text) {
      CellValue value = infer_value(*text);  // outside the cell's lock
      slot->second.write()->set_value(std::move(value));
    } else {
      slot->second.write()->reset_data_type();
    }
    fetch_next_slots(sheet, at);
    return slot->second;
  }
  try {
    // A new cell already holds the value of `text`: setting it again would change nothing.
    slot->second = text ? CellHandle::make(at, *text) : CellHandle::make(at);
  } catch (...) {
    sheet.cells.erase(slot);
    throw;
  }
  sheet.order.added(at, slot->second);
  fetch_next_slots(sheet, at);
  return slot->second;
}

// Each insertion lands on a random slot of the map: the slots of a few cells ahead
// are fetched while the current one is filed, so the misses overlap. The cells come
// in order from one importer, so their blocks are read in turn.
void file_cells(SheetRecord& sheet, std::vector<CellHandle> made) {
  constexpr std::size_t kAhead = 8;
  sheet.cells.reserve(sheet.cells.size() + made.size());
  const auto at = [&](std::size_t i) { return made[i].unlocked().coordinate(); };  // not shared yet
  for (std::size_t i = 0; i < made.size(); ++i) {
    if (i + kAhead < made.size()) sheet.cells.prefetch(at(i + kAhead));
    const Coordinate key = at(i);
    sheet.cells.insert_or_assign(key, std::move(made[i]));
  }
}

namespace {
// The cell filed at `at`: by the map's key, or on a snapshot (whose map stays empty)
// by binary search in its index.
const CellHandle* filed_at(const SheetRecord& sheet, Coordinate at) {
  if (const SnapshotIndex* index = snapshot_index(sheet)) {
    const auto p = index->position_of(at);
    return p ? &index->cell(*p) : nullptr;
  }
  auto found = sheet.cells.find(at);
  return found == sheet.cells.end() ? nullptr : &found->second;
}
}  // namespace

std::optional<CellHandle> cell_at(const SheetRecord& sheet, Coordinate at) {
  if (const CellHandle* cell = filed_at(sheet, at)) return *cell;
  return std::nullopt;
}

std::optional<std::string> value_at(const SheetRecord& sheet, Coordinate at) {
  const CellHandle* cell = filed_at(sheet, at);
  if (!cell) return std::nullopt;
  return TextForm(cell->read()->value()).str();
}

std::string get_value_cell(const SheetRecord& sheet, Coordinate at) {
  if (auto text = value_at(sheet, at)) return std::move(*text);
  return TextForm(CellValue()).str();
}

// A snapshot's cells are in its index, in sheet order (its map stays empty).
uint32_t max_row(const SheetRecord& sheet) {
  if (const SnapshotIndex* index = snapshot_index(sheet)) {
    return index->size() ? index->cells.back().unlocked().coordinate().row : 0;
  }
  uint32_t most = 0;
  for (const auto& [key, handle] : sheet.cells) most = std::max(most, handle.read()->coordinate().row);
  return most;
}

uint16_t max_column(const SheetRecord& sheet) {
  uint16_t most = 0;
  if (const SnapshotIndex* index = snapshot_index(sheet)) {
    for (const CellHandle& cell : index->cells) most = std::max(most, cell.unlocked().coordinate().column);
    return most;
  }
  for (const auto& [key, handle] : sheet.cells) most = std::max(most, handle.read()->coordinate().column);
  return most;
}

std::size_t cell_count(const SheetRecord& sheet) {
  const SnapshotIndex* index = snapshot_index(sheet);
  return index ? index->size() : sheet.cells.size();
}

std::string debug_text(const SheetRecord& sheet) {
  return "Sheet (" + sheet.name + ") cells: " + std::to_string(cell_count(sheet));
}

// ---- Dimensions -------------------------------------------------------------------

namespace {

// The entry a size is set in, made on first use; a loaded sheet notes the change for a
// write into its file.
RowEntry& row_entry(SheetRecord& sheet, uint32_t row) {
  auto [entry, inserted] = sheet.rows.try_emplace(row);
  if (inserted) entry->second = RowEntry{row, kDefaultRowHeight, false};
  if (sheet.origin.loaded()) sheet.origin.resized_rows.insert(row);
  return entry->second;
}

ColumnEntry& column_entry(SheetRecord& sheet, uint16_t column) {
  auto [entry, inserted] = sheet.columns.try_emplace(column);
  if (inserted) entry->second = ColumnEntry{column, kDefaultColumnWidth, false};
  if (sheet.origin.loaded()) sheet.origin.resized_columns.insert(column);
  return entry->second;
}

}  // namespace

void set_height_row(SheetRecord& sheet, uint32_t row, double height) { row_entry(sheet, row).height = height; }
void set_hidden_row(SheetRecord& sheet, uint32_t row, bool hidden) { row_entry(sheet, row).hidden = hidden; }
void set_width_column(SheetRecord& sheet, uint16_t column, double width) {
  column_entry(sheet, column).width = width;
}
void set_hidden_column(SheetRecord& sheet, uint16_t column, bool hidden) {
  column_entry(sheet, column).hidden = hidden;
}

namespace {

// The field of the entry for `number` in `entries` (rows or columns), or `fallback`
// for a number that has no entry.
template <class Entries, class Field>
Field entry_field(const Entries& entries, typename Entries::key_type number, Field Entries::mapped_type::*field,
                  Field fallback) {
  auto found = entries.find(number);
  return found == entries.end() ? fallback : found->second.*field;
}

}  // namespace

double height_of_row(const SheetRecord& sheet, uint32_t row) {
  return entry_field(sheet.rows, row, &RowEntry::height, sheet.default_height);
}

bool is_row_hidden(const SheetRecord& sheet, uint32_t row) {
  return entry_field(sheet.rows, row, &RowEntry::hidden, false);
}

double width_of_column(const SheetRecord& sheet, uint16_t column) {
  return entry_field(sheet.columns, column, &ColumnEntry::width, sheet.default_width);
}

bool is_column_hidden(const SheetRecord& sheet, uint16_t column) {
  return entry_field(sheet.columns, column, &ColumnEntry::hidden, false);
}

// ---- Merged ranges and comments ---------------------------------------------------

void add_merge_cells(SheetRecord& sheet, MergedRange range) { sheet.merge_cells.push_back(range); }

void add_comment(SheetRecord& sheet, CommentHandle comment) { sheet.comments.push_back(std::move(comment)); }

// ---- Deleting rows and columns ----------------------------------------------------

namespace {

struct RowAxis {
  static uint64_t number(Coordinate c) { return c.row; }
  static Coordinate moved(Coordinate c, uint64_t n) { return {static_cast<uint32_t>(n), c.column}; }
};

struct ColumnAxis {
  static uint64_t number(Coordinate c) { return c.column; }
  static Coordinate moved(Coordinate c, uint64_t n) { return {c.row, static_cast<uint16_t>(n)}; }
};

// The band is [idx, idx + amount), computed in 64 bits: a band reaching past the axis
// limit is cut there instead of wrapping around onto low numbers.
//
// The band and the shift go by the map key. In a sheet whose keys and records agree
// (every sheet that shares no records with a copy) that is the record's coordinate.
// Where a copy moved shared records, the keys stay authoritative for this sheet: the
// keys are unique, so the moved keys land on the emptied band and never meet, and
// each moved record takes the coordinate it is now filed under.
template <class Axis>
void delete_band(SheetRecord& sheet, uint64_t idx, uint64_t amount) {
  if (amount == 0 || sheet.cells.empty()) return;
  const uint64_t end = idx + amount;
  std::size_t removed = 0;
  bool moves = false;
  for (const auto& entry : sheet.cells) {
    const uint64_t n = Axis::number(entry.first);
    removed += n >= idx && n < end;
    moves |= n >= end;
  }
  if (removed == 0 && !moves) return;
  sheet.order.invalidate();
  sheet.origin.restructured = true;
  if (!moves) {  // a band at the end: erase in place, nothing to re-file
    for (auto it = sheet.cells.begin(); it != sheet.cells.end();) {
      const uint64_t n = Axis::number(it->first);
      if (n >= idx && n < end) sheet.cells.erase(it++);
      else ++it;
    }
    return;
  }

  // The only allocation comes before the first change; filling a reserved map
  // cannot fail, so no cell is lost half-way.
  CellMap next;
  next.reserve(sheet.cells.size() - removed);
  for (auto& [key, handle] : sheet.cells) {
    const uint64_t n = Axis::number(key);
    if (n < idx) next.emplace(key, std::move(handle));
    else if (n >= end) next.emplace(Axis::moved(key, n - amount), std::move(handle));
  }
  sheet.cells.swap(next);
  for (auto& [key, handle] : sheet.cells) {
    if (Axis::number(key) >= idx) handle.write()->set_coordinate(key);
  }
  SheetOrder::coordinates_moved();
}

}  // namespace

void delete_rows(SheetRecord& sheet, uint32_t idx, uint32_t amount) { delete_band<RowAxis>(sheet, idx, amount); }

void delete_cols(SheetRecord& sheet, uint16_t idx, uint16_t amount) {
  delete_band<ColumnAxis>(sheet, idx, amount);
}

}  // namespace pelorix
