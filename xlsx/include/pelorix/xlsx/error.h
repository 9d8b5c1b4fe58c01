// The one error of the file-format layer: bad input (a document, a workbook file, a
// target path) described in words that name the sheet, cell or part at fault.
#pragma once

#include <stdexcept>
#include <string>

namespace pelorix::xlsx {

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message);
};

}  // namespace pelorix::xlsx
