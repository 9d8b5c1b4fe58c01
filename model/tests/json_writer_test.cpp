/*
 * Tests write_book_json, which renders a BookRecord's sheets as one JSON document: name, state,
 * merges, cells, row and column dimensions, and comments. OneSheet builds a book around a single
 * shared sheet handle and files cells through CellHandle, so a test can compare the whole document
 * or just its cells array. The cases cover each value kind, non-finite numbers written as null,
 * string escaping at every byte position, buffer growth under worst-case escaping, cell order in
 * small, dense and sparse sheets, records moved onto other coordinates, and writing through a
 * custom ByteStorage under both read modes.
 */
#include "pelorix/json_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace pelorix {
namespace {

// These non-finite values check that numbers with no JSON form are written as null.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The view is copied into a std::string, so the result no longer depends on the writer's buffer.
std::string json(const BookRecord& book) { return std::string(write_book_json(book).view()); }

// A book of one sheet, and that sheet's record to fill in.
struct OneSheet {
  BookRecord book;
  // The same handle is pushed into book.sheets by the constructor and edited through sheet(), so
  // every edit shows up in the written document.
  SheetHandle handle = SheetHandle::make("S", "visible");
  OneSheet() { book.sheets.push_back(handle); }
  SheetRecord& sheet() { return *handle.write(); }  // tests run on one thread

  // The cell is filed in the sheet's map under the same coordinate it was made with. The default
  // CellValue is empty and is written as null. The handle is returned so a test can add a formula,
  // style or hidden value afterwards.
  CellHandle cell(uint32_t row, uint16_t col, CellValue v = {}) {
    CellHandle c = CellHandle::make(Coordinate{row, col});
    c.write()->set_value(std::move(v));
    sheet().cells.emplace(Coordinate{row, col}, c);
    return c;
  }
  // The "cells" array of the document.
  std::string cells() {
    const std::string doc = json(book);
    // Adding 8 skips the key "\"cells\":" itself. The cut ends at the array's closing bracket,
    // which is found because "row_dimensions" follows the cells.
    const auto begin = doc.find("\"cells\":") + 8;
    return doc.substr(begin, doc.find("],\"row_dimensions\"") + 1 - begin);
  }
};

TEST(JsonWriter, EmptyBookAndFreshSheet) {
  BookRecord book;
  // An empty book still writes an empty sheets array. A fresh sheet omits merge_cells but always
  // writes cells, both dimension objects with their defaults of 20.0 and 22.5, and comments.
  EXPECT_EQ(json(book), R"({"sheets":[]})");
  book.sheets.push_back(SheetHandle::make("S", "visible"));
  book.sheets.push_back(SheetHandle::make("", "hidden"));
  EXPECT_EQ(json(book),
            R"({"sheets":[{"name":"S","sheet_state":"visible","cells":[],)"
            R"("row_dimensions":{"default_height":20.0},"column_dimensions":{"default_width":22.5},)"
            R"("comments":[]},)"
            R"({"name":"","sheet_state":"hidden","cells":[],)"
            R"("row_dimensions":{"default_height":20.0},"column_dimensions":{"default_width":22.5},)"
            R"("comments":[]}]})");
}

TEST(JsonWriter, WholeSheetWithEveryOptionalKey) {
  OneSheet s;
  s.cell(2, 1, CellValue::text("x"));
  CellHandle formula = s.cell(1, 3, CellValue::integer(5));
  formula.write()->set_formula("=A2");
  formula.write()->set_style("bold");
  formula.write()->set_hidden_value("h");
  // A cell with no value is written with value null and data type "General".
  s.cell(1, 1);
  SheetRecord& sheet = s.sheet();
  sheet.merge_cells.push_back({1, 2, 1, 3});
  sheet.merge_cells.push_back({5, 2, 4, 1});  // stored as given, start after end
  sheet.rows.emplace(3, RowEntry{3, 30.5, false});
  sheet.columns.emplace(2, ColumnEntry{2, 10.0, true});
  sheet.comments.push_back(CommentHandle::make(CommentRecord{"Check", "author1", Coordinate{2, 3}}));
  sheet.comments.push_back(CommentHandle::make(CommentRecord{"Again", "author2", Coordinate{2, 3}}));

  // merge_cells comes before cells. Cells appear by row, then column, so (2,1), filed first, is
  // written last. formula, style_id and hidden_value appear only when set, in that order. Row and
  // column keys are decimal strings. Comments keep their insertion order.
  EXPECT_EQ(json(s.book),
            R"({"sheets":[{"name":"S","sheet_state":"visible","merge_cells":[[1,2,1,3],[5,2,4,1]],"cells":[)"
            R"({"row":1,"column":1,"value":null,"data_type":"General"},)"
            R"({"row":1,"column":3,"value":5,"formula":"=A2","data_type":"f","style_id":"bold","hidden_value":"h"},)"
            R"({"row":2,"column":1,"value":"x","data_type":"s"}],)"
            R"("row_dimensions":{"rows":{"3":{"row_num":3,"height":30.5,"hidden":false}},"default_height":20.0},)"
            R"("column_dimensions":{"columns":{"2":{"col_num":2,"width":10.0,"hidden":true}},"default_width":22.5},)"
            R"("comments":[{"row":2,"column":3,"author":"author1","text":"Check"},)"
            R"({"row":2,"column":3,"author":"author2","text":"Again"}]}]})");
}

// Only the value text varies per case, because the expected code comes from data_type_of.
// number(5.0) keeps ".0" to stay apart from integer 5. The lowest int32 is written exactly. A
// date-time with a zero fraction has no fraction part, 250 ms shows as ".250", and a full
// nanosecond count shows as nine digits. Year 1 is padded to four digits.
TEST(JsonWriter, ValuesByKind) {
  const std::pair<CellValue, std::string> cases[] = {
      {CellValue(), "null"},
      {CellValue::text("a b"), R"("a b")"},
      {CellValue::integer(5), "5"},
      {CellValue::integer(-2147483647 - 1), "-2147483648"},
      {CellValue::number(5.0), "5.0"},
      {CellValue::number(0.1), "0.1"},
      {CellValue::number(1e21), "1e21"},
      {CellValue::number(-0.0), "-0.0"},
      {CellValue::number(kNaN), "null"},
      {CellValue::number(kInf), "null"},
      {CellValue::number(-kInf), "null"},
      {CellValue::boolean(true), "true"},
      {CellValue::boolean(false), "false"},
      {CellValue::date_time({2024, 1, 5, 10, 20, 30, 0}), R"("2024-01-05T10:20:30")"},
      {CellValue::date_time({2024, 1, 5, 10, 20, 30, 250'000'000}), R"("2024-01-05T10:20:30.250")"},
      {CellValue::date_time({1, 12, 31, 23, 59, 59, 123'456'789}), R"("0001-12-31T23:59:59.123456789")"},
  };
  for (const auto& [value, want] : cases) {
    OneSheet s;
    s.cell(1, 1, value);
    const std::string code(data_type_code(data_type_of(value.kind())));
    EXPECT_EQ(s.cells(), R"([{"row":1,"column":1,"value":)" + want + R"(,"data_type":")" + code + R"("}])");
  }
}

// A non-finite height or width becomes null while the entry itself is still written. Column 0 gets
// the key "0".
TEST(JsonWriter, NonFiniteDimensionsAreNull) {
  OneSheet s;
  s.sheet().rows.emplace(1, RowEntry{1, kNaN, true});
  s.sheet().columns.emplace(0, ColumnEntry{0, -kInf, false});
  const std::string doc = json(s.book);
  EXPECT_NE(doc.find(R"("rows":{"1":{"row_num":1,"height":null,"hidden":true}})"), std::string::npos) << doc;
  EXPECT_NE(doc.find(R"("columns":{"0":{"col_num":0,"width":null,"hidden":false}})"), std::string::npos) << doc;
}

TEST(JsonWriter, StringEscapes) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain / text", R"("plain / text")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\0\x01\x0b\x1f\x20", 5), R"("\u0000\u0001\u000b\u001f ")"},
      {"\x7f", "\"\x7f\""},
      {"ümlaut 日本 😀", "\"ümlaut 日本 😀\""},
  };
  for (const auto& [text, want] : cases) {
    OneSheet s;
    s.sheet().name = text;
    CellHandle c = s.cell(1, 1, CellValue::text(text));
    c.write()->set_formula(text);
    c.write()->set_style(text);
    c.write()->set_hidden_value(text);
    s.sheet().comments.push_back(CommentHandle::make(CommentRecord{text, text, Coordinate{1, 1}}));
    const std::string doc = json(s.book);
    // 20 is the length of the prefix {"sheets":[{"name": plus the comma that follows the escaped
    // name.
    EXPECT_EQ(doc.substr(0, 20 + want.size()), R"({"sheets":[{"name":)" + want + ",") << want;
    EXPECT_NE(doc.find(R"("value":)" + want + R"(,"formula":)" + want + R"(,"data_type":"f","style_id":)" + want +
                       R"(,"hidden_value":)" + want + "}"),
              std::string::npos)
        << doc;
    EXPECT_NE(doc.find(R"("author":)" + want + R"(,"text":)" + want + "}"), std::string::npos) << doc;
  }
}

// The escape rule written the plain way, byte by byte.
std::string reference_string(std::string_view text) {
  std::string out = "\"";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\u%04x", c);
          out += hex;
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

// Texts are scanned in blocks of bytes: a byte to escape must be found at every
// position of every length, next to plain ASCII and to multi-byte characters.
TEST(JsonWriter, EscapesAtEveryPositionOfShortAndLongTexts) {
  // The quote, backslash, newline, NUL and 0x1f must be escaped. DEL, the space and the two-byte é
  // must come out untouched.
  const std::string specials[] = {"\"", "\\", "\n", std::string(1, '\0'), "\x1f", "\x7f", " ", "\xc3\xa9"};
  // Every length up to 19 and every insert position, both ends included, puts the special at each
  // offset of the text.
  for (std::size_t length = 0; length <= 19; ++length) {
    for (std::size_t at = 0; at <= length; ++at) {
      for (const std::string& special : specials) {
        std::string text(length, 'a');
        // The filler is the distinct letters a, b, c and so on, so a byte moved or dropped by the
        // writer changes the output.
        for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>('a' + i);
        text.insert(at, special);
        OneSheet s;
        s.sheet().name = text;
        const std::string doc = json(s.book);
        const std::string want = R"({"sheets":[{"name":)" + reference_string(text) + R"(,"sheet_state":)";
        ASSERT_EQ(doc.substr(0, want.size()), want) << length << " " << at;
      }
    }
  }
}

// Texts that grow sixfold when escaped, long enough to force the buffers to grow
// several times: the room asked for must cover the worst case.
TEST(JsonWriter, WorstCaseEscapingGrowsTheBuffers) {
  OneSheet s;
  const std::string controls(50'000, '\x01');
  std::string escaped = "\"";
  for (std::size_t i = 0; i < controls.size(); ++i) escaped += "\\u0001";
  escaped += '"';
  std::string cells;
  for (uint16_t col = 1; col <= 8; ++col) {
    s.cell(1, col, CellValue::text(controls));
    cells += (col == 1 ? "" : ",") + std::string(R"({"row":1,"column":)") + std::to_string(col) +
             R"(,"value":)" + escaped + R"(,"data_type":"s"})";
  }
  s.sheet().comments.push_back(CommentHandle::make(CommentRecord{controls, controls, Coordinate{1, 1}}));
  EXPECT_EQ(json(s.book), R"({"sheets":[{"name":"S","sheet_state":"visible","cells":[)" + cells +
                              R"(],"row_dimensions":{"default_height":20.0},"column_dimensions":{"default_width":22.5},)"
                              R"("comments":[{"row":1,"column":1,"author":)" +
                              escaped + R"(,"text":)" + escaped + "}]}]}");
}

TEST(JsonWriter, CellsInSheetOrderWhateverTheMapOrder) {
  OneSheet s;
  std::vector<std::pair<uint32_t, uint16_t>> coords;
  // Rows and columns sit at byte and 16-bit boundaries and at the maxima 4294967295 and 65535.
  // They are filed in a shuffled order with a fixed seed.
  for (uint32_t row : {0u, 1u, 2u, 255u, 256u, 65536u, 4294967295u})
    for (uint16_t col : {0, 1, 2, 255, 256, 65535}) coords.emplace_back(row, col);
  std::vector<std::pair<uint32_t, uint16_t>> shuffled = coords;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(42));
  for (auto [row, col] : shuffled) s.cell(row, col, CellValue::integer(static_cast<int32_t>(row % 1000 + col)));

  // Both lists are ascending, so the nested loop order is row-then-column order.
  std::string want = "[";
  for (auto [row, col] : coords) {
    if (want.size() > 1) want += ',';
    want += R"({"row":)" + std::to_string(row) + R"(,"column":)" + std::to_string(col) + R"(,"value":)" +
            std::to_string(row % 1000 + col) + R"(,"data_type":"n"})";
  }
  EXPECT_EQ(s.cells(), want + "]");
}

// Large sheets are put in order through a table of their bounding rectangle when
// they are dense, and sorted when they are sparse; both must give sheet order.
TEST(JsonWriter, LargeDenseAndSparseSheetsInSheetOrder) {
  struct Shape {
    uint32_t first_row, rows, row_step;
    uint16_t first_column, columns, column_step;
  };
  // The first two shapes fill a 60 by 30 rectangle; the second sits at the very top of both number
  // ranges. The third steps rows by 3 and columns by 2. The fourth spreads 1200 rows 1000003 apart
  // in a single column.
  const Shape shapes[] = {
      {5, 60, 1, 2, 30, 1},                 // dense, with holes
      {4294967295u - 59, 60, 1, 65535 - 29, 30, 1},  // dense, at the largest numbers
      {5, 40, 3, 2, 30, 2},                 // sparse
      {0, 1200, 1000003, 0, 1, 1},          // one column, rows far apart
  };
  for (const Shape& shape : shapes) {
    OneSheet s;
    std::vector<Coordinate> coords;
    for (uint32_t r = 0; r < shape.rows; ++r)
      for (uint16_t c = 0; c < shape.columns; ++c)
        if ((r * 7 + c) % 11 != 0)
          coords.push_back({shape.first_row + r * shape.row_step,
                            static_cast<uint16_t>(shape.first_column + c * shape.column_step)});
    // Each shape must give at least 1024 cells. For example, 60 by 30 is 1800 cells, and the holes
    // leave about 1636. The single column keeps 1090 of its 1200 rows.
    ASSERT_GE(coords.size(), 1024u);
    std::vector<Coordinate> shuffled = coords;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
    // Taking row % 9973 keeps every value within int32 even for the largest rows.
    for (Coordinate at : shuffled) s.cell(at.row, at.column, CellValue::integer(static_cast<int32_t>(at.row % 9973)));

    std::string want = "[";
    for (Coordinate at : coords) {
      if (want.size() > 1) want += ',';
      want += R"({"row":)" + std::to_string(at.row) + R"(,"column":)" + std::to_string(at.column) + R"(,"value":)" +
              std::to_string(at.row % 9973) + R"(,"data_type":"n"})";
    }
    EXPECT_EQ(s.cells(), want + "]");
  }
}

// A record shared with a copied sheet can be moved onto the coordinate of another
// cell: both are written, with their own coordinates, the one filed first ahead.
TEST(JsonWriter, CellsMovedOntoOneCoordinateAreAllWritten) {
  OneSheet s;
  s.cell(1, 1, CellValue::text("stays"));
  CellHandle moved = s.cell(4, 1, CellValue::text("moved"));
  // The map still files this handle under (4,1), but its record now reports (1,1). The writer
  // places it by the record's coordinate, after "stays" and before row 2.
  moved.write()->set_coordinate(Coordinate{1, 1});
  s.cell(2, 1, CellValue::text("between"));
  EXPECT_EQ(s.cells(), R"([{"row":1,"column":1,"value":"stays","data_type":"s"},)"
                       R"({"row":1,"column":1,"value":"moved","data_type":"s"},)"
                       R"({"row":2,"column":1,"value":"between","data_type":"s"}])");
}

TEST(JsonWriter, MovedCellInALargeSheetFallsBackToTheRecordsOrder) {
  OneSheet s;
  for (uint32_t row = 1; row <= 100; ++row)
    for (uint16_t col = 1; col <= 20; ++col) s.cell(row, col, CellValue::integer(static_cast<int32_t>(row * 100 + col)));
  // As a deletion of row 1 in a sheet sharing this record would leave it.
  s.sheet().cells.at(Coordinate{50, 5}).write()->set_coordinate(Coordinate{1, 25});
  // 100 rows by 20 columns give 2000 cells. The record filed under (50,5) must appear as (1,25),
  // just after (1,20) and before row 2, and nothing may be written at (50,5).
  const std::string cells = s.cells();
  const std::string moved = R"({"row":1,"column":25,"value":5005,"data_type":"n"})";
  const std::string after = R"({"row":1,"column":20,"value":120,"data_type":"n"},)";
  EXPECT_NE(cells.find(after + moved + R"(,{"row":2,"column":1,)"), std::string::npos);
  EXPECT_EQ(cells.find(R"("row":50,"column":5,)"), std::string::npos);
}

TEST(JsonWriter, CustomDataTypeIsEscaped) {
  OneSheet s;
  // The code is passed explicitly and contains a quote, which must be escaped like any other
  // string.
  s.sheet().cells.emplace(Coordinate{1, 1},
                          CellHandle::make(Coordinate{1, 1}, CellValue::text("v"), "odd\"code", std::nullopt));
  EXPECT_EQ(s.cells(), R"([{"row":1,"column":1,"value":"v","data_type":"odd\"code"}])");
}

// A storage that keeps its block in a vector and counts the calls it gets.
class CountingStorage final : public ByteStorage {
 public:
  // It checks that it gets back its own block, which is null before the first call. It grows the
  // vector to the requested capacity and counts the call.
  char* resize(char* bytes, std::size_t size, std::size_t capacity) override {
    EXPECT_EQ(bytes, block_.empty() ? nullptr : block_.data());
    block_.resize(capacity);  // keeps the first `size` bytes
    EXPECT_LE(size, capacity);
    ++resizes;
    return block_.data();
  }
  // It records the committed bytes from `from` to `size`, the piece that holds a non-ASCII byte.
  // On the first call it moves the whole block to new memory, so the buffer must carry on from the
  // returned pointer.
  Committed on_non_ascii(char* bytes, std::size_t from, std::size_t size, std::size_t capacity) override {
    EXPECT_EQ(bytes, block_.data());
    non_ascii_commits.emplace_back(bytes + from, size - from);
    if (non_ascii_commits.size() == 1) {
      moved_.assign(bytes, bytes + capacity);  // moves, as a storage may
      std::vector<char>().swap(block_);
      block_.swap(moved_);
    }
    return {block_.data(), size};
  }
  int resizes = 0;
  std::vector<std::string> non_ascii_commits;

 private:
  std::vector<char> block_, moved_;
};

TEST(JsonWriter, DocumentThroughAStorageOfItsOwnAndWithoutLocks) {
  OneSheet s;
  for (uint32_t row = 1; row <= 300; ++row) {
    // Texts of 50 to 249 bytes over 300 rows make the document outgrow its block several times.
    s.cell(row, 1, CellValue::text(std::string(row % 200 + 50, 'x')));
    s.cell(row, 2, CellValue::number(row * 0.5));
  }
  // Only these two cells hold non-ASCII bytes, so exactly two commits should be reported.
  s.cell(200, 3, CellValue::text("Straße"));
  s.cell(250, 3, CellValue::text("日本"));
  s.sheet().comments.push_back(CommentHandle::make(CommentRecord{"note", "me", Coordinate{1, 1}}));
  // The reference text comes from the default overload. Both read modes must match it byte for
  // byte.
  const std::string expected = json(s.book);

  for (RecordReads reads : {RecordReads::Locked, RecordReads::WritersExcluded}) {
    CountingStorage storage;
    ByteBuffer out(storage);
    write_book_json(s.book, out, reads);
    EXPECT_EQ(std::string(out.view()), expected);
    EXPECT_FALSE(out.ascii());
    EXPECT_GT(storage.resizes, 1);  // it grew while writing
    // Told of each commit that holds a byte above 0x7F, and of nothing else.
    ASSERT_EQ(storage.non_ascii_commits.size(), 2u);
    // Each reported commit is one cell object together with its leading comma.
    EXPECT_EQ(storage.non_ascii_commits[0], R"(,{"row":200,"column":3,"value":"Straße","data_type":"s"})");
    EXPECT_EQ(storage.non_ascii_commits[1], R"(,{"row":250,"column":3,"value":"日本","data_type":"s"})");
  }
  // A buffer with no storage argument that has only received ASCII reports ascii() as true.
  ByteBuffer ascii;
  ascii.append("{\"plain\":1}");
  EXPECT_TRUE(ascii.ascii());
}

}  // namespace
}  // namespace pelorix
