// Reading .xlsx workbooks straight into sheet snapshots.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pelorix/sheet.h"

namespace pelorix::xlsx {

// Bounds on what an archive may make us inflate. The sizes are those the archive
// declares for its parts; a part that inflates beyond its declared size is an error,
// so the bounds hold for what is really read.
struct ReadLimits {
  uint64_t max_part_size = uint64_t{1} << 30;   // one part, uncompressed
  uint64_t max_total_size = uint64_t{4} << 30;  // every part read, uncompressed
  // Uncompressed over compressed size, for parts above kRatioFloor and for all parts
  // read together: ordinary sheets stay far below it, archives built to exhaust memory
  // far above.
  double max_ratio = 200.0;
  static constexpr uint64_t kRatioFloor = uint64_t{1} << 20;
  // The text that copies of shared formulas add to the cells (a formula written once
  // for a range is read out for each cell of it).
  uint64_t max_formula_size = uint64_t{256} << 20;
};

struct ReadOptions {
  // Names of the worksheets to read (in workbook order whatever the order here);
  // nullopt reads every worksheet. A name that no worksheet has is an error.
  std::optional<std::vector<std::string>> sheets;
  ReadLimits limits;
};

// Reads the worksheets of the workbook held in `archive` (the bytes of the file), in
// workbook order, one sealed snapshot each. Sheets are parsed in parallel on the
// pool; the result does not depend on the number of workers. Throws Error (naming
// the part at fault) for anything that is not a readable workbook, and for two
// worksheets to read that name one part.
std::vector<SheetHandle> read_workbook(std::string_view archive, const ReadOptions& options);

}  // namespace pelorix::xlsx
