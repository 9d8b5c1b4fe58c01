#include "pelorix/sheet_order.h"

namespace pelorix {

void SheetOrder::coordinates_moved() {}

}  // namespace pelorix
