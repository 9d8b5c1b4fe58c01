// The compact form: a snapshot loads back equal (every cell, its text form and rare
// texts, the sheet's name, state and merged ranges, its index with the counted texts
// kept out of the buffer), across the pieces the cells are built in; and bytes made on
// purpose, with a checksum that matches, are refused field by field without building
// anything.
#include "pelorix/snapshots/compact.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../src/checksum.h"
#include "pelorix/snapshot.h"

namespace pelorix::snapshots {
namespace {

constexpr std::size_t kHeader = 32, kChecksumAt = 24;
constexpr std::size_t kCellsAt = kHeader;  // a cell's body: the count of its cells (u64), then their entries

SheetHandle sealed_sheet(std::size_t rows) {
  SheetHandle sheet = SheetHandle::make("Données", "hidden");
  sheet.unshared().merge_cells = {{1, 2, 1, 3}, {5, 5, 2, 2}};
  std::vector<CellHandle> cells;
  // Texts that many cells hold, as the shared strings of a file are read.
  const CellValue counted[] = {CellValue::counted_text("a text that many cells share"),
                               CellValue::counted_text("another one, é, shared too")};
  for (uint32_t r = 1; r <= rows; ++r) {
    cells.push_back(CellHandle::make(Coordinate{r, 1}, CellValue::text("row " + std::to_string(r) + " é"), "s", std::nullopt));
    cells.push_back(CellHandle::make(Coordinate{r, 2}, CellValue::number(r * 1.25), "f", "=A" + std::to_string(r)));
    cells.push_back(CellHandle::make(Coordinate{r, 3}, CellValue::date_time({2024, 2, 29, 1, 2, 3, 0}), "custom", std::nullopt));
    cells.push_back(CellHandle::make(Coordinate{r, 4}, CellValue::boolean(r % 2), "b", std::nullopt));
    cells.push_back(CellHandle::make(Coordinate{r, 5}, CellValue(), "General", std::nullopt));
    cells.push_back(CellHandle::make(Coordinate{r, 6}, CellValue::text(std::string("a\0b", 3) + std::string(40, 'x')), "s",
                                     std::nullopt));
    cells.push_back(CellHandle::make(Coordinate{r, 7}, CellValue(counted[r % 3 == 0]), "s", std::nullopt));
  }
  if (rows > 0) {
    cells[3].unshared().set_style("money");
    cells[4].unshared().set_hidden_value("secret");
  }
  seal_snapshot(sheet.unshared(), std::move(cells), true);
  return sheet;
}

std::string encode(const Encoding& e) {
  std::string out(e.size(), '\0');
  e.write_to(out.data());
  return out;
}

void expect_same_cell(const CellRecord& a, const CellRecord& b) {
  EXPECT_EQ(a.coordinate(), b.coordinate());
  EXPECT_EQ(a.value().kind(), b.value().kind());
  EXPECT_EQ(a.value().stored_text_form(), b.value().stored_text_form());
  EXPECT_EQ(a.data_type(), b.data_type());
  EXPECT_EQ(a.formula(), b.formula());
  EXPECT_EQ(a.style(), b.style());
  EXPECT_EQ(a.hidden_value(), b.hidden_value());
}

void expect_same_sheet(const SheetRecord& a, const SheetRecord& b) {
  EXPECT_EQ(a.name, b.name);
  EXPECT_EQ(a.sheet_state, b.sheet_state);
  EXPECT_EQ(a.merge_cells, b.merge_cells);
  const SnapshotIndex& x = *snapshot_index(a);
  const SnapshotIndex& y = *snapshot_index(b);
  ASSERT_EQ(x.size(), y.size());
  EXPECT_EQ(x.texts, y.texts);
  EXPECT_EQ(x.offsets, y.offsets);
  EXPECT_EQ(x.distinct_shared, y.distinct_shared);
  ASSERT_EQ(x.shared.size(), y.shared.size());
  for (std::size_t k = 0; k < x.shared.size(); ++k) {
    EXPECT_EQ(x.shared[k].position, y.shared[k].position);
    EXPECT_EQ(x.shared[k].text, y.shared[k].text);
    EXPECT_TRUE(y.cell(y.shared[k].position).unlocked().value().shares_text());
  }
  for (std::size_t i = 0; i < x.size(); ++i) expect_same_cell(x.cell(i).unlocked(), y.cell(i).unlocked());
}

// 12'000 rows: 84'000 cells, more than two pieces.
TEST(CompactForm, SheetsLoadBackEqual) {
  const std::vector<SheetHandle> sheets = {sealed_sheet(12'000), sealed_sheet(0), sealed_sheet(3)};
  const std::vector<SheetHandle> loaded = decode_sheets(encode(Encoding::of_sheets(sheets)));
  ASSERT_EQ(loaded.size(), sheets.size());
  for (std::size_t k = 0; k < sheets.size(); ++k) expect_same_sheet(sheets[k].unlocked(), loaded[k].unlocked());

  expect_same_sheet(sheets[2].unlocked(), decode_sheet(encode(Encoding::of_sheet(sheets[2]))).unlocked());
  for (std::size_t i = 0; i < 7; ++i) {
    const CellHandle& cell = snapshot_index(sheets[2].unlocked())->cell(i);
    expect_same_cell(cell.unlocked(), decode_cell(encode(Encoding::of_cell(cell))).unlocked());
  }
}

// The compact form of one cell with its checksum made to match again.
std::string with_checksum(std::string bytes) {
  const uint64_t sum = checksum(std::string_view(bytes).substr(kHeader));
  std::memcpy(bytes.data() + kChecksumAt, &sum, sizeof sum);
  return bytes;
}

// A cell as a snapshot keeps it: its text form kept.
std::string one_cell(CellValue value, std::string_view data_type = "s") {
  CellHandle cell = CellHandle::make(Coordinate{3, 2}, std::move(value), data_type, std::nullopt);
  cell.unshared().keep_text_form();
  return encode(Encoding::of_cell(cell));
}

std::string refusal(const std::string& bytes, bool as_cell = true) {
  try {
    if (as_cell) decode_cell(bytes);
    else decode_sheet(bytes);
  } catch (const FormatError& e) {
    return e.what();
  }
  return "loaded";
}

TEST(CompactForm, RefusesDamagedAndMadeUpBytes) {
  const std::string good = one_cell(CellValue::text("héllo"));
  ASSERT_EQ(refusal(good), "loaded");
  const std::size_t entry = kCellsAt + 8, text = good.size() - 6;  // "héllo" is 6 bytes, last
  auto changed = [&](std::size_t at, std::string_view bytes) {
    std::string out = good;
    out.replace(at, bytes.size(), bytes);
    return with_checksum(out);
  };

  EXPECT_EQ(refusal(good.substr(0, good.size() - 1)), "the data is cut short");
  EXPECT_EQ(refusal(good.substr(0, 10)), "the data is cut short");
  EXPECT_EQ(refusal(std::string(good).replace(text, 1, "H")), "the data was altered (its checksum does not match)");
  EXPECT_EQ(refusal("X" + good.substr(1)), "not the compact form of a snapshot");
  EXPECT_EQ(refusal(good, false), "the data holds something else than was asked for");
  EXPECT_EQ(refusal(std::string(good).replace(8, 1, "\x07")), "made by an unknown version of the compact form (7)");

  EXPECT_EQ(refusal(changed(entry + 10, "\x09")), "cell 0 has an unknown value kind");
  EXPECT_EQ(refusal(changed(entry + 11, "\x80")), "cell 0 has unknown flags");
  EXPECT_EQ(refusal(changed(entry + 11, "\x40")), "cell 0 has a counted text that its kind cannot have");
  EXPECT_EQ(refusal(changed(entry + 10, std::string(1, '\0'))), "cell 0 has a text form that its kind cannot have");  // Empty
  EXPECT_EQ(refusal(changed(text, "\xFF")), "a cell's text form is not valid UTF-8");
  EXPECT_EQ(refusal(changed(kCellsAt, std::string("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x0F", 8))), "the data is cut short");
  EXPECT_EQ(refusal(changed(entry + 11, "\x08")), "the data is cut short");  // a formula read out of what follows
  EXPECT_EQ(refusal(with_checksum(good + "x")), "unexpected bytes after the end of the data");

  const std::string boolean = one_cell(CellValue::boolean(true), "b");
  EXPECT_EQ(refusal(with_checksum(std::string(boolean).replace(boolean.size() - 4, 4, "tru\xC3"))),
            "a cell's text form is not valid UTF-8");
  EXPECT_EQ(refusal(with_checksum(std::string(boolean).replace(boolean.size() - 4, 4, "yes!"))),
            "cell 0 is a boolean whose text form is neither true nor false");
}

// A number, integer or date-time whose text is not the form its kind writes: a table
// of such a cell would read back a made-up value, or fail inside.
TEST(CompactForm, RefusesTextFormsTheirKindNeverWrites) {
  const CellValue date = CellValue::date_time({2024, 2, 29, 1, 2, 3, 0});  // "2024-02-29 01:02:03"
  struct Case {
    CellValue value;
    std::string_view text;  // in place of the value's text form, of the same size
    bool loads;
  };
  const Case cases[] = {
      {CellValue::integer(150), "1.5", false},
      {CellValue::integer(112), "012", false},
      {CellValue::number(2.25), "2.50", false},  // reads as a number, but not its shortest form
      {CellValue::number(1234), "1e+3", false},
      {date, "1.50000000000000000", false},
      {date, "2023-02-29 01:02:03", false},  // no such day
      {CellValue::number(2.5), "1.5", true},
      {date, "2023-02-28 01:02:03", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    std::string bytes = one_cell(c.value, "n");
    ASSERT_EQ(TextForm(c.value).view().size(), c.text.size());
    bytes.replace(bytes.size() - c.text.size(), c.text.size(), c.text);  // the text form is last
    EXPECT_EQ(refusal(with_checksum(bytes)), c.loads ? "loaded" : "cell 0 has a text form that its kind cannot have");
  }
}

TEST(CompactForm, RefusesMadeUpCountedTexts) {
  SheetHandle sheet = SheetHandle::make("S", "visible");
  std::vector<CellHandle> cells;
  cells.push_back(CellHandle::make(Coordinate{1, 1}, CellValue::counted_text("a counted text é"), "s", std::nullopt));
  seal_snapshot(sheet.unshared(), std::move(cells), true);
  const std::string good = encode(Encoding::of_sheet(sheet));
  ASSERT_EQ(refusal(good, false), "loaded");
  // The sheet's head, the count and the one entry; then the counted texts (one, of 17
  // bytes) and the cell's number of its text.
  const std::size_t entry = kHeader + 4 + 1 + 4 + 7 + 4 + 8, texts = entry + 12, number = texts + 4 + 4 + 17;
  auto changed = [&](std::size_t at, std::string_view bytes) {
    std::string out = good;
    out.replace(at, bytes.size(), bytes);
    return refusal(with_checksum(out), false);
  };
  EXPECT_EQ(changed(number, "\x01"), "cell 0 names a counted text that is not there");
  EXPECT_EQ(changed(texts + 8, "\xFF"), "a counted text is not valid UTF-8");
  EXPECT_EQ(changed(entry + 10, "\x02"), "cell 0 has a counted text that its kind cannot have");  // a Number
  EXPECT_EQ(changed(entry + 4, "\x01"), "cell 0 has a counted text that its kind cannot have");   // in the buffer too
}

TEST(CompactForm, RefusesCellsOutOfSheetOrder) {
  std::string bytes = encode(Encoding::of_sheet(sealed_sheet(1)));
  // The sheet's head: name, state, merged ranges; then the count and the entries.
  const std::size_t entries = kHeader + 4 + std::strlen("Données") + 4 + 6 + 4 + 2 * 12 + 8;
  std::memcpy(bytes.data() + entries + 12 + 8, "\x01\x00", 2);  // cell 1 now at A1, as cell 0
  EXPECT_EQ(refusal(with_checksum(bytes), false), "cell 1 is out of sheet order");
}

}  // namespace
}  // namespace pelorix::snapshots
