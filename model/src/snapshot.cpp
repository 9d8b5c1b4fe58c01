#include "pelorix/snapshot.h"

#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include "pelorix/search/operations.h"
#include "pelorix/search/parallel.h"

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

// Every cell keeps its text form; returns the forms' sizes, offsets[i + 1] for cell i.
std::vector<uint64_t> keep_text_forms(const SheetOrder::Cells& cells) {
  std::vector<uint64_t> ends(cells.size() + 1, 0);
  search::parallel_for(cells.size(), [&](std::size_t i) {
    const CellHandle& cell = *cells[i];
    // Not shared yet: only this import reaches the record. Numbers and dates are
    // formatted here, once, under the (uncontended) lock that writes them.
    if (!cell.unlocked().value().has_stored_text_form()) cell.write()->keep_text_form();
    ends[i + 1] = cell.unlocked().value().stored_text_form().size();
  });
  for (std::size_t i = 0; i < cells.size(); ++i) ends[i + 1] += ends[i];
  return ends;
}

std::shared_ptr<const SnapshotIndex> build_index(std::shared_ptr<const SheetOrder::Cells> order) {
  auto index = std::make_shared<SnapshotIndex>();
  index->order = std::move(order);
  const SheetOrder::Cells& cells = *index->order;
  const std::vector<uint64_t> ends = keep_text_forms(cells);
  if (ends.back() > std::numeric_limits<uint32_t>::max()) return index;  // no buffer: see SnapshotIndex
  index->offsets.assign(ends.begin(), ends.end());
  index->texts.resize(ends.back());
  search::parallel_for(cells.size(), [&](std::size_t i) {
    const std::string_view text = cells[i]->unlocked().value().stored_text_form();
    if (!text.empty()) std::memcpy(index->texts.data() + ends[i], text.data(), text.size());
  });
  return index;
}

}  // namespace

void seal_snapshot(SheetRecord& sheet, std::vector<CellHandle>* cells_in_order) {
  // A snapshot never changes, so its sheet order and its texts are built here, once,
  // for every search and every `cells` reading to share.
  auto order = cells_in_order ? owned_order(std::move(*cells_in_order)) : search::sheet_order(sheet);
  sheet.order.freeze(order);
  sheet.sealed.index = build_index(std::move(order));
}

}  // namespace pelorix
