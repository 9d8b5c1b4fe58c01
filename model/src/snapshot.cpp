#include "pelorix/snapshot.h"

#include <memory>
#include <utility>

#include "pelorix/search/operations.h"

namespace pelorix {
namespace {

// An order over handles that it owns, like every sheet order.
std::shared_ptr<const SheetOrder::Cells> owned_order(std::vector<CellHandle>&& handles) {
  struct Owned {
    std::vector<CellHandle> handles;
    SheetOrder::Cells cells;
  };
  auto owned = std::make_shared<Owned>();
  owned->handles = std::move(handles);
  owned->cells.reserve(owned->handles.size());
  for (const CellHandle& cell : owned->handles) owned->cells.push_back(&cell);
  return {owned, &owned->cells};
}

}  // namespace

void seal_snapshot(SheetRecord& sheet, std::vector<CellHandle>* cells_in_order) {
  // A snapshot never changes, so its sheet order is built here, once, for every
  // search and every `cells` reading to share.
  sheet.order.freeze(cells_in_order ? owned_order(std::move(*cells_in_order)) : search::sheet_order(sheet));
}

}  // namespace pelorix
