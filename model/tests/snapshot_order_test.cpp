// A frozen sheet order (the one a snapshot builds at import) survives coordinate
// moves elsewhere in the process; an ordinary cached order does not.
#include <gtest/gtest.h>

#include "pelorix/search/operations.h"
#include "pelorix/sheet.h"

namespace pelorix {
namespace {

SheetRecord sheet_with_cells() {
  SheetRecord sheet("S", "visible");
  for (Coordinate at : {Coordinate{2, 1}, Coordinate{1, 3}, Coordinate{1, 1}}) {
    sheet.cells.emplace(at, CellHandle::make(at));
  }
  return sheet;
}

TEST(SnapshotOrder, FrozenOrderOutlivesMovesElsewhere) {
  SheetRecord sheet = sheet_with_cells();
  const auto built = search::sheet_order(sheet);
  sheet.order.freeze(built);
  SheetOrder::coordinates_moved();
  EXPECT_EQ(search::sheet_order(sheet), built);  // the same order, not a rebuilt one
  ASSERT_EQ(built->size(), 3u);
  EXPECT_EQ((*built)[0]->read()->coordinate(), (Coordinate{1, 1}));
  EXPECT_EQ((*built)[2]->read()->coordinate(), (Coordinate{2, 1}));
}

TEST(SnapshotOrder, CachedOrderGoesStaleAndInvalidateUnfreezes) {
  SheetRecord sheet = sheet_with_cells();
  const auto cached = search::sheet_order(sheet);
  SheetOrder::coordinates_moved();
  EXPECT_NE(search::sheet_order(sheet), cached);  // built anew

  sheet.order.freeze(cached);
  sheet.order.invalidate();
  EXPECT_NE(search::sheet_order(sheet), cached);
}

}  // namespace
}  // namespace pelorix
