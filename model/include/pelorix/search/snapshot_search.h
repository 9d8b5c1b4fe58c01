// The searches over sealed snapshots (snapshot.h): a snapshot sheet's searches run
// over its one text buffer, and the functions over lists of readable cells read each
// cell's kept text form. Neither takes a cell lock nor formats a value: nothing
// writes a snapshot after seal_snapshot. Results, errors and their order are those
// of the locked operations (operations.h), on one worker as on many.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <string_view>

#include "pelorix/search/operations.h"
#include "pelorix/snapshot.h"

namespace pelorix::search::snapshot {

// Over the snapshot's cells in sheet order. The caller keeps the sheet alive.
std::optional<CellHandle> find_cell_by_regex(const SnapshotIndex& s, std::string_view regex);
std::optional<CellHandle> find_cell_by_letter(const SnapshotIndex& s, std::string_view letter);
CellList find_cells_by_regex(const SnapshotIndex& s, std::string_view regex);
CellList find_cells_by_str(const SnapshotIndex& s, std::string_view value);
CellList find_cells_for_rows_by_regex(const SnapshotIndex& s, std::string_view regex, uint16_t col_stop);
CellList find_cells_for_cols_by_regex(const SnapshotIndex& s, std::string_view regex, uint32_t row_stop);
CellList find_cells_multi_regex(const SnapshotIndex& s, std::string_view before_regex, std::string_view after_regex);
CellList find_cells_between_regex(const SnapshotIndex& s, std::string_view before_regex,
                                  std::string_view after_regex);
CellList find_cells_range_rows(const SnapshotIndex& s, uint32_t start_row, uint32_t end_row);
CellList find_cells_range_cols(const SnapshotIndex& s, uint16_t start_col, uint16_t end_col);
TextList find_values_by_col_rows(const SnapshotIndex& s, uint16_t col, std::span<const uint32_t> rows);
TextList find_values_by_row_cols(const SnapshotIndex& s, uint32_t row, std::span<const uint16_t> cols);
CellList get_cells_by_range(const SnapshotIndex& s, const RangeBounds& bounds);
// The rows find_cells_between_regex takes: from the row of the first cell containing
// `before_regex` to the row of the next cell containing `after_regex`, both included
// (UINT32_MAX for the second when none follows); nullopt when no cell opens a section.
std::optional<std::pair<uint32_t, uint32_t>> section_rows(const SnapshotIndex& s, std::string_view before_regex,
                                                          std::string_view after_regex);

}  // namespace pelorix::search::snapshot

namespace pelorix::search::sealed_cells {

// Cells of sealed snapshots in a caller's order, duplicates and several snapshots
// allowed (readable cells are never anything else). A cell of a sheet that was not
// sealed is refused with std::logic_error.
using Cells = std::span<const CellHandle* const>;

std::optional<CellHandle> find_cell_by_regex(Cells in, std::string_view regex);
std::optional<CellHandle> find_cell_by_trimmed_str(Cells in, std::string_view value);
std::optional<CellHandle> find_cell_by_letter(Cells in, std::string_view letter);
std::optional<CellHandle> find_cell_by_coords(Cells in, uint32_t row, uint16_t col);
std::optional<std::string> find_value_by_coords(Cells in, uint32_t row, uint16_t col);
CellList find_cells_by_regex(Cells in, std::string_view regex);
CellList find_cells_by_str(Cells in, std::string_view value);
CellList find_cells_for_rows_by_regex(Cells in, std::string_view regex, uint16_t col_stop);
CellList find_cells_for_cols_by_regex(Cells in, std::string_view regex, uint32_t row_stop);
CellList find_cells_multi_regex(Cells in, std::string_view before_regex, std::string_view after_regex);
CellList find_cells_between_regex(Cells in, std::string_view before_regex, std::string_view after_regex);
CellList find_cells_range_rows(Cells in, uint32_t start_row, uint32_t end_row);
CellList find_cells_range_cols(Cells in, uint16_t start_col, uint16_t end_col);
TextList find_values_by_col_rows(Cells in, uint16_t col, std::span<const uint32_t> rows);
TextList find_values_by_row_cols(Cells in, uint32_t row, std::span<const uint16_t> cols);

}  // namespace pelorix::search::sealed_cells
