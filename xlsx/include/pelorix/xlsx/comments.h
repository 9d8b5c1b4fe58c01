// The comments of a worksheet, from the comments part its relationships name.
#pragma once

#include <string>
#include <vector>

#include "pelorix/sheet.h"
#include "pelorix/xlsx/archive.h"

namespace pelorix::xlsx {

// The comments of `part` in file order, each with its author (empty when the comment
// names none of the part's authors). Throws Error naming the part for a reference
// outside the grid and XML that is not well-formed.
std::vector<CommentHandle> read_comments(const Archive& archive, const std::string& part);

}  // namespace pelorix::xlsx
