#include "pelorix/xlsx/zip_writer.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "pelorix/xlsx/error.h"
#include "pelorix/xlsx/writer.h"

namespace pelorix::xlsx {
namespace {

ReadLimits unlimited() {
  ReadLimits limits;
  limits.max_part_size = limits.max_total_size = UINT64_MAX;
  limits.max_ratio = HUGE_VAL;
  return limits;
}

std::string read_part(const Archive& archive, const std::string& part) {
  std::string out;
  archive.stream(part, [&](std::string_view piece) {
    out.append(piece);
    return true;
  });
  return out;
}

// Text like a sheet's: runs that repeat and runs that do not, so that the compressor
// makes blocks of every kind (stored ones included, for the random runs).
std::string sheet_like(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string out;
  while (out.size() < size) {
    if (random() % 3 == 0) {
      for (int i = 0; i < 200; ++i) out += static_cast<char>(random());
    } else {
      out += "<c r=\"B" + std::to_string(random() % 100000) + "\" t=\"inlineStr\"><is><t>Customer " +
             std::to_string(random()) + "</t></is></c>";
    }
  }
  out.resize(size);
  return out;
}

// Parts cut into pieces read back whole, at sizes around every piece boundary and
// at several levels (fixed and dynamic blocks).
TEST(ZipWriter, PiecesJoinIntoOneStream) {
  constexpr std::size_t kPiece = ZipWriter::kPieceSize;
  const std::size_t sizes[] = {0, 1, kPiece - 1, kPiece, kPiece + 1, 2 * kPiece - 1, 2 * kPiece + 1, 3 * kPiece};
  for (const int level : {1, 5, 9}) {
    ZipWriter zip(level);
    std::vector<std::string> parts;
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
      parts.push_back(sheet_like(sizes[i], static_cast<unsigned>(i)));
      zip.add("part" + std::to_string(i), parts.back());
    }
    const std::string bytes = zip.finish();
    const Archive archive(bytes, unlimited());
    for (std::size_t i = 0; i < parts.size(); ++i) {
      EXPECT_EQ(read_part(archive, "part" + std::to_string(i)), parts[i]) << "level " << level << ", size " << sizes[i];
    }
  }
}

TEST(ZipWriter, CopiedPartsKeepTheirBytes) {
  ZipWriter first;
  first.add("a.xml", sheet_like(3000, 1));
  first.add("b.bin", std::string(10, 'b'));
  const std::string source = first.finish();
  const Archive from(source, unlimited());

  ZipWriter second;
  second.add_copy(from, "a.xml", "renamed.xml");
  second.add("c.xml", "<c/>");
  const std::string bytes = second.finish();
  const Archive archive(bytes, unlimited());
  EXPECT_EQ(read_part(archive, "renamed.xml"), sheet_like(3000, 1));
  EXPECT_EQ(archive.raw("renamed.xml").bytes, from.raw("a.xml").bytes);
  EXPECT_EQ(read_part(archive, "c.xml"), "<c/>");
  ZipWriter third;
  EXPECT_THROW(third.add_copy(from, "missing.xml", "x"), Error);
}

// More parts than the end record counts: the zip64 records carry the count.
TEST(ZipWriter, Zip64ForManyParts) {
  ZipWriter zip(1);
  constexpr std::size_t kParts = 70'000;
  for (std::size_t i = 0; i < kParts; ++i) zip.add("p" + std::to_string(i), std::to_string(i * 7));
  const std::string bytes = zip.finish();
  const Archive archive(bytes, unlimited());
  ASSERT_EQ(archive.names().size(), kParts);
  EXPECT_EQ(read_part(archive, "p69999"), std::to_string(69'999 * 7));
}

TEST(ZipWriter, CrcOfJoinedRuns) {
  const std::string a = sheet_like(5000, 3), b = sheet_like(7777, 4);
  const auto crc = [](std::string_view s) { return libdeflate_crc32(0, s.data(), s.size()); };
  EXPECT_EQ(crc32_combine(crc(a), crc(b), b.size()), crc(a + b));
  EXPECT_EQ(crc32_combine(crc(a), crc(""), 0), crc(a));
}

// A part whose compression fails midway leaves no file, and no file beside it.
TEST(ZipWriter, FailedCompressionLeavesNoFile) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                       ("pelorix-zip-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  WorkbookData book;
  SheetData& sheet = book.sheets.emplace_back();
  sheet.name = "S";
  sheet.default_height = 15;
  sheet.default_width = 8.43;
  for (uint32_t row = 1; row <= 40000; ++row) {
    CellData& cell = sheet.cells.emplace_back();
    cell.row = row;
    cell.column = 1;
    cell.kind = CellKind::Text;
    cell.text = book.add_text("text " + std::to_string(row) + " of a sheet long enough to be cut into pieces");
  }
  // Pieces are numbered in the order they are handed in: the sheet's cells first,
  // of which this is the third piece, the parts made at the end after them.
  set_compression_hook_for_testing([](std::size_t piece) {
    if (piece == 2) throw Error("compression failed");
  });
  EXPECT_THROW(write_workbook(book, StyleTable(), (folder / "out.xlsx").string()), Error);
  set_compression_hook_for_testing({});
  EXPECT_TRUE(std::filesystem::is_empty(folder));
  write_workbook(book, StyleTable(), (folder / "out.xlsx").string());
  // The file written and the one made in memory hold the same sheet.
  std::ifstream in(folder / "out.xlsx", std::ios::binary);
  const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string rendered = render_workbook(book, StyleTable());
  EXPECT_EQ(read_part(Archive(written, unlimited()), "xl/worksheets/sheet1.xml"),
            read_part(Archive(rendered, unlimited()), "xl/worksheets/sheet1.xml"));
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace pelorix::xlsx
