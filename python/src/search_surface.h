// The search surface: every search of `Sheet`, `ReadableSheet` and `pelorix.readable`,
// declared once.
//
// An operation is its name, its parameters as the text signatures show them, and the
// core function it runs on each of the three inputs:
//   on_sheet     a writable `Sheet`: its cells in sheet order (`search::Input`) or its
//                record (`const SheetRecord&`, for map lookups and range filters);
//   on_snapshot  a `ReadableSheet`: its index (`const SnapshotIndex&`) or its record;
//   on_cells     a list of readable cells, in the caller's order (`sealed_cells::Cells`).
// `absent` where an input has no such search. The three core implementations are
// separate on purpose (locked records, one text buffer, kept text forms) and are
// tested against each other; here they only meet their names.
//
// Each class or module lists the operations it registers, in its registration order
// (sheet.cpp, readable/sheet.cpp, readable/finder.cpp); the argument types come from
// the core functions themselves, and the text signatures from the entries below.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "binding/convert.h"
#include "pelorix/search/operations.h"
#include "pelorix/search/snapshot_search.h"
#include "pelorix/sheet.h"
#include "pelorix/snapshot.h"

namespace pelorix::py::surface {

// ---- Compile-time texts -----------------------------------------------------------

// A string literal usable as a template argument.
template <std::size_t N>
struct Literal {
  char text[N]{};
  constexpr Literal(const char (&s)[N]) { std::copy_n(s, N, text); }
};

// The literals joined into one NUL-terminated text, made at compile time.
template <Literal... parts>
inline constexpr auto joined = [] {
  std::array<char, ((sizeof(parts.text) - 1) + ... + 1)> out{};
  std::size_t at = 0;
  ((std::copy_n(parts.text, sizeof(parts.text) - 1, out.data() + at), at += sizeof(parts.text) - 1), ...);
  return out;
}();

// ---- Operations -------------------------------------------------------------------

inline constexpr std::nullptr_t absent = nullptr;

template <Literal Name, Literal Params, auto OnSheet, auto OnSnapshot, auto OnCells>
struct Operation {
  static constexpr auto on_sheet = OnSheet;
  static constexpr auto on_snapshot = OnSnapshot;
  static constexpr auto on_cells = OnCells;
  // "find_cells_by_regex($self, regex)", a method's text signature.
  static constexpr const char* method_signature = joined<Name, "($self, ", Params, ")">.data();
  // "find_cells_by_regex(regex, cells)", a module function's.
  static constexpr const char* function_signature = joined<Name, "(", Params, ", cells)">.data();
};

namespace s = search;
namespace snap = search::snapshot;
namespace sealed = search::sealed_cells;
using std::optional;

using GetCellsByRange = Operation<
    "get_cells_by_range", "start_row=None, end_row=None, start_col=None, end_col=None",
    [](const SheetRecord& sheet, optional<uint32_t> start_row, optional<uint32_t> end_row,
       optional<uint16_t> start_col, optional<uint16_t> end_col) {
      return s::get_cells_by_range(sheet, {start_row, end_row, start_col, end_col});
    },
    [](const SnapshotIndex& index, optional<uint32_t> start_row, optional<uint32_t> end_row,
       optional<uint16_t> start_col, optional<uint16_t> end_col) {
      return snap::get_cells_by_range(index, {start_row, end_row, start_col, end_col});
    },
    absent>;

using FindCellByCoords = Operation<
    "find_cell_by_coords", "row, col", absent,
    [](const SheetRecord& sheet, uint32_t row, uint16_t col) { return cell_at(sheet, {row, col}); },
    sealed::find_cell_by_coords>;

// On a sheet, writable or not, a lookup by coordinates; on a list the first cell there.
inline constexpr auto value_at_coords = [](const SheetRecord& sheet, uint32_t row, uint16_t col) {
  return value_at(sheet, {row, col});
};
using FindValueByCoords = Operation<"find_value_by_coords", "row, col", value_at_coords, value_at_coords,
                                    sealed::find_value_by_coords>;

// Most operations run core functions of their own name on all three inputs.
#define PELORIX_SEARCH(name, params) Operation<#name, params, s::name, snap::name, sealed::name>

using FindCellByRegex = PELORIX_SEARCH(find_cell_by_regex, "regex");
using FindCellByLetter = PELORIX_SEARCH(find_cell_by_letter, "letter");
using FindCellsByRegex = PELORIX_SEARCH(find_cells_by_regex, "regex");
using FindCellsByStr = PELORIX_SEARCH(find_cells_by_str, "value");
using FindCellsForRowsByRegex = PELORIX_SEARCH(find_cells_for_rows_by_regex, "regex, col_stop");
using FindCellsForColsByRegex = PELORIX_SEARCH(find_cells_for_cols_by_regex, "regex, row_stop");
using FindCellsMultiRegex = PELORIX_SEARCH(find_cells_multi_regex, "before_regex, after_regex");
using FindCellsBetweenRegex = PELORIX_SEARCH(find_cells_between_regex, "before_regex, after_regex");
using FindCellsRangeRows = PELORIX_SEARCH(find_cells_range_rows, "start_row, end_row");
using FindCellsRangeCols = PELORIX_SEARCH(find_cells_range_cols, "start_col, end_col");

#undef PELORIX_SEARCH

// The one name with two meanings. On `Sheet` and `ReadableSheet` the value is a literal
// pattern, looked for by containment ("1" finds a cell 10), exactly as
// find_cell_by_regex; over a list of cells it is trimmed equality (" 1 " finds a cell
// 1, not 10), as find_cells_by_str is everywhere.
using FindCellByStr = Operation<"find_cell_by_str", "value", s::find_cell_by_regex, snap::find_cell_by_regex,
                                sealed::find_cell_by_trimmed_str>;

// Values by coordinates: read side only.
using FindValuesByColRows = Operation<"find_values_by_col_rows", "col, rows", absent,
                                      snap::find_values_by_col_rows, sealed::find_values_by_col_rows>;
using FindValuesByRowCols = Operation<"find_values_by_row_cols", "row, cols", absent,
                                      snap::find_values_by_row_cols, sealed::find_values_by_row_cols>;

// ---- Calling a core function with the converted arguments ---------------------------

// The input and the parameters of a core function (a function or a captureless lambda).
template <class F>
struct CoreSignature : CoreSignature<decltype(&F::operator())> {};
template <class R, class In, class... Params>
struct CoreSignature<R (*)(In, Params...)> {
  using Input = std::remove_cvref_t<In>;
  using Arguments = std::tuple<Params...>;
};
template <class C, class R, class In, class... Params>
struct CoreSignature<R (C::*)(In, Params...) const> : CoreSignature<R (*)(In, Params...)> {};

// What an argument is converted into: a span is filled from a sequence.
template <class T>
struct Held {
  using type = std::remove_cvref_t<T>;
};
template <class T>
struct Held<std::span<const T>> {
  using type = std::vector<T>;
};

// Converts the arguments of `function` from args[0], args[1], ... in order, then calls
// `run(call)`, where `call(input)` runs the function on an input with them. Null when
// a conversion fails (its error is set).
template <auto function, class Run>
PyObject* with_arguments(const Args& args, Run&& run) {
  using Parameters = typename CoreSignature<decltype(function)>::Arguments;
  return [&]<std::size_t... i>(std::index_sequence<i...>) -> PyObject* {
    std::tuple<typename Held<std::tuple_element_t<i, Parameters>>::type...> held;
    if (!(arg(args, i, std::get<i>(held)) && ...)) return nullptr;
    return run([&](const auto& input) { return function(input, std::get<i>(held)...); });
  }(std::make_index_sequence<std::tuple_size_v<Parameters>>{});
}

// The number of parameters of `function` after its input.
template <auto function>
inline constexpr std::size_t parameter_count =
    std::tuple_size_v<typename CoreSignature<decltype(function)>::Arguments>;

// The input type of `function`.
template <auto function>
using InputOf = typename CoreSignature<decltype(function)>::Input;

}  // namespace pelorix::py::surface
