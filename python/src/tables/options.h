// The table options as both entry points take them: the same keywords, in the same
// order, converted in one place.
#pragma once

#include "binding/signature.h"
#include "pelorix/tables/options.h"

namespace pelorix::py::tables {

// The keywords of the options, as they appear in the text signatures.
#define PELORIX_TABLE_OPTIONS                                                                          \
  "rows=None, columns=None, section=None, header_row=0, skip_rows=0, n_rows=None, use_columns=None, " \
  "dtypes=None, strict=False, formulas=False, fill_merged=False"
inline constexpr std::size_t kTableOptionCount = 11;

// Converts arguments first .. first + kTableOptionCount - 1; false with an error set.
bool take_options(const Args& args, std::size_t first, pelorix::tables::TableOptions& out);

}  // namespace pelorix::py::tables
