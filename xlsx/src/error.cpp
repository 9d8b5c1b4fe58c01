/*
 * Defines Error, a std::runtime_error carrying the given message.
 */
#include "pelorix/xlsx/error.h"

namespace pelorix::xlsx {

Error::Error(const std::string& message) : std::runtime_error(message) {}

}  // namespace pelorix::xlsx
