// The one error of the tables room: options that do not fit the sheet (a column
// named that the table does not have) and cells that do not fit a column's type.
#pragma once

#include <stdexcept>

namespace pelorix::tables {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace pelorix::tables
