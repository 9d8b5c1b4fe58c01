#include <gtest/gtest.h>

#include <tbb/global_control.h>

#include <cstring>
#include <string>
#include <vector>

#include "pelorix/snapshot.h"
#include "pelorix/tables/arrow_export.h"
#include "pelorix/tables/build.h"

namespace pelorix::tables {
namespace {

// A sealed snapshot of `rows` x 3 cells: texts, numbers mixed with texts now and then,
// date-times with gaps.
SheetHandle sample_sheet(uint32_t rows) {
  SheetHandle sheet = SheetHandle::make("Data", "visible");
  std::vector<CellHandle> cells;
  for (uint32_t r = 1; r <= rows; ++r) {
    cells.push_back(CellHandle::make(Coordinate{r, 1}, "name " + std::to_string(r % 97)));
    cells.push_back(CellHandle::make(Coordinate{r, 2}, r % 1000 == 0 ? "n/a" : std::to_string(r * 0.25)));
    if (r % 3) cells.push_back(CellHandle::make(Coordinate{r, 3}, "2024-01-05 10:20:3" + std::to_string(r % 10)));
  }
  seal_snapshot(sheet.unshared(), std::move(cells), true);
  return sheet;
}

bool same_bytes(const Buffer& a, const Buffer& b) {
  return a.size() == b.size() && (a.size() == 0 || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

TEST(BuildTable, DoesNotDependOnTheNumberOfWorkers) {
  const SheetHandle sheet = sample_sheet(200'000);
  TableOptions options;
  options.header_row.reset();
  const TableHandle many = build_table(sheet.unlocked(), options);
  TableHandle one;
  {
    tbb::global_control single(tbb::global_control::max_allowed_parallelism, 1);
    one = build_table(sheet.unlocked(), options);
  }
  ASSERT_EQ(many->rows, 200'000);
  ASSERT_EQ(many->columns.size(), one->columns.size());
  const ColumnType want[] = {ColumnType::Utf8, ColumnType::Utf8, ColumnType::Timestamp};
  for (std::size_t k = 0; k < many->columns.size(); ++k) {
    const Column &a = many->columns[k], &b = one->columns[k];
    EXPECT_EQ(a.type, want[k]);
    EXPECT_EQ(a.null_count, b.null_count);
    EXPECT_TRUE(same_bytes(a.validity, b.validity) && same_bytes(a.values, b.values) && same_bytes(a.text, b.text));
  }
  // Offsets run across the pieces without a seam.
  const auto* offsets = many->columns[1].values.as<int32_t>();
  EXPECT_EQ(std::string(many->columns[1].text.as<char>() + offsets[98'303], offsets[98'304] - offsets[98'303]),
            "24576");  // row 98,304: the last of the third piece
}

// Every structure handed out stays valid on its own until released: the stream after
// the table, the batch after the stream, a child moved out after its parent.
TEST(ArrowExport, StructuresOutliveTheirOwnersAndReleaseOnce) {
  TableHandle table = build_table(sample_sheet(10).unlocked(), TableOptions{});
  ArrowArrayStream stream;
  export_stream(table, &stream);
  table.reset();

  ArrowSchema schema;
  ASSERT_EQ(stream.get_schema(&stream, &schema), 0);
  EXPECT_STREQ(schema.format, "+s");
  ASSERT_EQ(schema.n_children, 3);
  EXPECT_STREQ(schema.children[2]->format, "tsm:");
  ArrowSchema moved_schema = *schema.children[0];  // moved out, as consumers may
  schema.children[0]->release = nullptr;
  schema.release(&schema);
  EXPECT_EQ(schema.release, nullptr);
  EXPECT_STREQ(moved_schema.name, "name 1");
  moved_schema.release(&moved_schema);

  ArrowArray batch, end;
  ASSERT_EQ(stream.get_next(&stream, &batch), 0);
  ASSERT_EQ(stream.get_next(&stream, &end), 0);
  EXPECT_EQ(end.release, nullptr);  // one batch, then the end
  EXPECT_EQ(stream.get_last_error(&stream), nullptr);
  stream.release(&stream);

  ASSERT_EQ(batch.length, 9);
  ArrowArray dates = *batch.children[2];
  batch.children[2]->release = nullptr;
  batch.release(&batch);
  EXPECT_EQ(dates.null_count, 3);
  EXPECT_EQ(dates.n_buffers, 2);
  // 2024-01-05 10:20:32 (row 2), in milliseconds since 1970.
  EXPECT_EQ(static_cast<const int64_t*>(dates.buffers[1])[0], 1704450032000);
  dates.release(&dates);
}

}  // namespace
}  // namespace pelorix::tables
