// The rules of the reader that need no archive: references, moved formulas, date
// formats and serials, string escapes, and worksheets parsed from memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "pelorix/snapshot.h"
#include "pelorix/value.h"
#include "pelorix/xlsx/cell_formats.h"
#include "pelorix/xlsx/dates.h"
#include "pelorix/xlsx/error.h"
#include "pelorix/xlsx/package.h"
#include "pelorix/xlsx/references.h"
#include "pelorix/xlsx/strings.h"
#include "pelorix/xlsx/worksheet.h"

namespace pelorix::xlsx {
namespace {

TEST(References, CellsAndRangesInsideTheGrid) {
  // Coordinate is {row, column}: B7 is row 7, column 2. XFD1048576 is the last cell of the grid,
  // at column 16384 and row 1048576.
  EXPECT_EQ(parse_cell_reference("B7"), (Coordinate{7, 2}));
  EXPECT_EQ(parse_cell_reference("XFD1048576"), (Coordinate{1048576, 16384}));
  // These are refused: empty text, row 0, a column past XFD, a row past 1048576, a missing column
  // or row part, $ markers, trailing text, and four letters.
  for (const char* bad : {"", "A0", "XFE1", "A1048577", "7", "B", "$B$7", "B7C", "AAAA1"}) {
    EXPECT_FALSE(parse_cell_reference(bad)) << bad;
  }
  // MergedRange is {start_row, end_row, start_col, end_col}. A single cell gives a range whose
  // start and end are the same.
  EXPECT_EQ(parse_range_reference("A1:C2"), (MergedRange{1, 2, 1, 3}));
  EXPECT_EQ(parse_range_reference("D4"), (MergedRange{4, 4, 4, 4}));
  EXPECT_FALSE(parse_range_reference("A1:"));
}

// One case: a formula, the row and column offsets to move it by, and the text expected after the
// move.
struct Moved {
  const char* formula;
  int64_t rows, columns;
  const char* expected;
};

class MoveFormula : public testing::TestWithParam<Moved> {};

TEST_P(MoveFormula, MovesRelativePartsOnly) {
  const Moved& m = GetParam();
  EXPECT_EQ(move_formula(m.formula, m.rows, m.columns), m.expected);
}

// The cases cover several rules. $ fixes a part in place, and whole columns and rows move too.
// Sheet prefixes, quoted sheet names, string literals, function names with digits, numbers, TRUE,
// table references and defined names stay as written. A reference pushed off the grid becomes
// #REF!, and a range with either end off the grid becomes a single #REF!.
INSTANTIATE_TEST_SUITE_P(
    Cases, MoveFormula,
    testing::Values(Moved{"A1*2", 1, 0, "A2*2"}, Moved{"$A$1+A$1+$A1", 2, 3, "$A$1+D$1+$A3"},
                    Moved{"SUM(A1:B2)", 1, 1, "SUM(B2:C3)"}, Moved{"SUM(A:A)+SUM(1:1)", 1, 1, "SUM(B:B)+SUM(2:2)"},
                    Moved{"SUM($A:B)", 0, 1, "SUM($A:C)"}, Moved{"Sheet2!A1+'My Sheet'!B2", 1, 0, "Sheet2!A2+'My Sheet'!B3"},
                    Moved{"\"A1\"&A1&\"B\"\"2\"", 1, 0, "\"A1\"&A2&\"B\"\"2\""},
                    Moved{"'A1 sheet'!A1", 1, 0, "'A1 sheet'!A2"}, Moved{"LOG10(A1)+ATAN2(1,2)", 1, 0, "LOG10(A2)+ATAN2(1,2)"},
                    Moved{"A1-1.5E+3+TRUE", 0, 1, "B1-1.5E+3+TRUE"}, Moved{"Table1[[#This Row],[A1]]*C3", 1, 0,
                                                                             "Table1[[#This Row],[A1]]*C4"},
                    Moved{"A1+B2", -1, 0, "#REF!+B1"}, Moved{"XFD1+A1048576", 1, 1, "#REF!+#REF!"},
                    Moved{"SUM(A1:A2)", 0, -1, "SUM(#REF!)"}, Moved{"my_name1+A1", 1, 0, "my_name1+A2"},
                    Moved{"Sheet1:Sheet3!A1", 1, 0, "Sheet1:Sheet3!A2"}));

TEST(DateFormats, TokensOutsideLiteralsAndSections) {
  for (const char* code : {"yyyy-mm-dd", "d/m/yy h:mm", "[h]:mm:ss", "[mm]:ss", "mmm", "[$-409]dddd", "[Red]yyyy",
                           "hh:mm AM/PM"}) {
    EXPECT_TRUE(is_date_format_code(code)) << code;
  }
  for (const char* code : {"General", "0.00", "#,##0;[Red]-#,##0", "0.00\"days\"", "\\d0", "0_m", "[>100]0;0",
                           "0.00E+00", "@", "*m0", "[$$-409]#,##0.00"}) {
    EXPECT_FALSE(is_date_format_code(code)) << code;
  }
  // Among built-in number format ids, 14, 22 and 46 count as dates; 0 and 49 do not.
  EXPECT_TRUE(is_builtin_date_format(14));
  EXPECT_TRUE(is_builtin_date_format(22));
  EXPECT_TRUE(is_builtin_date_format(46));
  EXPECT_FALSE(is_builtin_date_format(0));
  EXPECT_FALSE(is_builtin_date_format(49));
}

// format_date_time returns how many characters it wrote into buffer. A serial with no date-time
// gives "none".
std::string date_text(double serial, DateSystem system) {
  auto dt = serial_to_date_time(serial, system);
  if (!dt) return "none";
  char buffer[48];
  return std::string(buffer, format_date_time(*dt, ' ', buffer));
}

TEST(Serials, BothSystemsAndThePhantomLeapDay) {
  const auto k1900 = DateSystem::k1900, k1904 = DateSystem::k1904;
  // In the 1900 system, serial 1 is 1900-01-01 and 61 is 1900-03-01, while 60 would be the
  // nonexistent 1900-02-29.
  EXPECT_EQ(date_text(1, k1900), "1900-01-01 00:00:00");
  EXPECT_EQ(date_text(59, k1900), "1900-02-28 00:00:00");
  EXPECT_EQ(date_text(60, k1900), "none");  // 1900-02-29 never was
  EXPECT_EQ(date_text(61, k1900), "1900-03-01 00:00:00");
  // The fraction 0.4302083333 of a day is 37170 seconds, or 10:19:30. In the case after next,
  // 0.000005787 of a day is 0.5 s, printed as .500.
  EXPECT_EQ(date_text(45296.4302083333, k1900), "2024-01-05 10:19:30");
  EXPECT_EQ(date_text(0.5, k1900), "1899-12-31 12:00:00");
  EXPECT_EQ(date_text(45296.5000057870, k1900), "2024-01-05 12:00:00.500");
  // In the 1904 system, serial 0 is 1904-01-01 itself.
  EXPECT_EQ(date_text(0, k1904), "1904-01-01 00:00:00");
  EXPECT_EQ(date_text(43834, k1904), "2024-01-05 00:00:00");
  // The last representable instant stays in 9999 rather than rolling over. The next whole day and
  // negative serials give none.
  EXPECT_EQ(date_text(2958465.99999999, k1900), "9999-12-31 23:59:59.999");
  EXPECT_EQ(date_text(2958466, k1900), "none");
  EXPECT_EQ(date_text(-1, k1900), "none");
}

TEST(IsoDates, DatesAndDateTimes) {
  // Same formatting as date_text, applied to parse_iso_date_time.
  auto text = [](const char* s) {
    auto dt = parse_iso_date_time(s);
    if (!dt) return std::string("none");
    char buffer[48];
    return std::string(buffer, format_date_time(*dt, ' ', buffer));
  };
  // A bare date is read as midnight. Fractional seconds print to milliseconds, and a Z or +02:00
  // offset is accepted with the clock time kept as written.
  EXPECT_EQ(text("2024-01-05"), "2024-01-05 00:00:00");
  EXPECT_EQ(text("2024-01-05T10:20:30"), "2024-01-05 10:20:30");
  EXPECT_EQ(text("2024-01-05T10:20:30.25Z"), "2024-01-05 10:20:30.250");
  EXPECT_EQ(text("2024-01-05T10:20+02:00"), "2024-01-05 10:20:00");
  // Refused: a February 29 outside a leap year, a space instead of T, unpadded fields, hour 25,
  // and plain text.
  for (const char* bad : {"2023-02-29", "2024-01-05 10:20:30", "2024-1-5", "2024-01-05T25:00:00", "x"}) {
    EXPECT_EQ(text(bad), "none") << bad;
  }
}

TEST(Escapes, DecodedOnceLeftToRight) {
  EXPECT_EQ(decode_escapes("a_x000D_b"), "a\rb");
  // _x005F_ decodes to an underscore, and the x000D_ after it is not decoded again, so the result
  // is literally _x000D_.
  EXPECT_EQ(decode_escapes("_x005F_x000D_"), "_x000D_");
  // A surrogate pair across two escapes joins into one UTF-8 character. A lone surrogate becomes
  // U+FFFD, whose bytes are EF BF BD.
  EXPECT_EQ(decode_escapes("_xD83D__xDE00_"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(decode_escapes("_xD83D_"), "\xEF\xBF\xBD");
  // Escapes with fewer than four hex digits, or with non-hex characters, are left untouched.
  EXPECT_EQ(decode_escapes("_x12_ _xZZZZ_ plain"), "_x12_ _xZZZZ_ plain");
}

TEST(SharedStrings, RunsJoinedPhoneticsLeftOut) {
  // Each si element becomes one entry. Rich-text runs are joined with their preserved spaces, rPh
  // phonetic text is dropped, escapes are decoded, and an empty si gives "".
  const SharedStrings s = SharedStrings::parse_xml(
      "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
      "<si><t>plain</t></si>"
      "<si><r><rPr><b/></rPr><t>bold</t></r><r><t xml:space=\"preserve\"> and more</t></r></si>"
      "<si><t>\xE6\x9D\xB1\xE4\xBA\xAC</t><rPh sb=\"0\" eb=\"2\"><t>TOKYO</t></rPh><phoneticPr fontId=\"1\"/></si>"
      "<si><t>line_x000A_break</t></si><si/></sst>");
  ASSERT_EQ(s.size(), 5u);
  EXPECT_EQ(s[0], "plain");
  EXPECT_EQ(s[1], "bold and more");
  EXPECT_EQ(s[2], "\xE6\x9D\xB1\xE4\xBA\xAC");
  EXPECT_EQ(s[3], "line\nbreak");
  EXPECT_EQ(s[4], "");
}

TEST(CellFormats, CellFormatsByBuiltinAndCustomCodes) {
  // cellXfs entries 0 to 4 use numFmtId 0, 164, 165, 22 and 14. The cellStyleXfs entry is not one
  // of them, so is_date's index counts only cellXfs.
  const CellFormats styles = CellFormats::parse_xml(
      "<styleSheet><numFmts><numFmt numFmtId=\"164\" formatCode=\"yyyy-mm-dd\"/>"
      "<numFmt numFmtId=\"165\" formatCode=\"0.00&quot;d&quot;\"/><numFmt numFmtId=\"14\" formatCode=\"0.0\"/></numFmts>"
      "<cellStyleXfs><xf numFmtId=\"22\"/></cellStyleXfs>"
      "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"164\"/><xf numFmtId=\"165\"/><xf numFmtId=\"22\"/>"
      "<xf numFmtId=\"14\"/></cellXfs></styleSheet>");
  EXPECT_FALSE(styles.is_date(0));
  EXPECT_TRUE(styles.is_date(1));
  // Format 165's d sits inside quotes, so it is not a date.
  EXPECT_FALSE(styles.is_date(2));
  EXPECT_TRUE(styles.is_date(3));
  EXPECT_FALSE(styles.is_date(4));  // a built-in id redefined by the workbook
  EXPECT_FALSE(styles.is_date(5));  // no such cell format
}

TEST(Package, TargetsResolvedFromTheSource) {
  // A relative target resolves against the source's directory, and a leading / starts from the
  // package root. Dot segments collapse, so xl/ plus ../other/./s.xml gives other/s.xml. An empty
  // source leaves the target as it is.
  EXPECT_EQ(resolve_target("xl/workbook.xml", "worksheets/sheet1.xml"), "xl/worksheets/sheet1.xml");
  EXPECT_EQ(resolve_target("xl/workbook.xml", "/xl/worksheets/sheet1.xml"), "xl/worksheets/sheet1.xml");
  EXPECT_EQ(resolve_target("xl/workbook.xml", "../other/./s.xml"), "other/s.xml");
  EXPECT_EQ(resolve_target("", "xl/workbook.xml"), "xl/workbook.xml");
}

// ---- Worksheets from memory ----

struct Row {
  // One cell rendered as text. The defaulted == compares all four fields, and << gives gtest
  // readable failure messages.
  std::string letter, value, data_type, formula;
  friend bool operator==(const Row&, const Row&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Row& r) {
    return os << r.letter << " '" << r.value << "' " << r.data_type << " " << r.formula;
  }
};

// Dereferences snapshot_index without checking it, so the sheet must have been read as a snapshot.
// outcome below also handles the case of no index.
std::vector<Row> rows_of(const SheetHandle& sheet) {
  std::vector<Row> out;
  auto record = sheet.read();
  for (const CellHandle& cell : snapshot_index(*record)->cells) {
    const CellRecord& c = cell.unlocked();
    // A cell without a formula gets an empty formula field.
    out.push_back({a1_text(c.coordinate()), TextForm(c.value()).str(), std::string(c.data_type()),
                   c.formula().value_or("")});
  }
  return out;
}

class Worksheet : public testing::Test {
 protected:
  // rest goes after sheetData inside worksheet, for elements such as mergeCells.
  SheetHandle read(const std::string& sheet_data, const std::string& rest = "") {
    return read_worksheet_xml("<worksheet><sheetData>" + sheet_data + "</sheetData>" + rest + "</worksheet>",
                              "Data", context_);
  }
  // Shared string 1 is "007", so a t="s" cell holding 1 reads as text with its leading zeros kept.
  SharedStrings strings_ = SharedStrings::parse_xml("<sst><si><t>zero</t></si><si><t>007</t></si></sst>");
  // Style 1 uses numFmtId 14, a built-in date format, so numbers in s="1" cells read as dates.
  CellFormats styles_ = CellFormats::parse_xml("<styleSheet><cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/></cellXfs></styleSheet>");
  WorkbookContext context_{&strings_, &styles_, DateSystem::k1900};
};

TEST_F(Worksheet, ValuesByType) {
  // I1 has a style but no value, so it produces no cell. 3000000000 is beyond 32-bit range. K1
  // reads as data type f with a leading = and &amp; decoded. L1's serial 60 stays the number 60
  // because it has no date.
  const auto rows = rows_of(read(
      "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>1</v></c><c r=\"B1\"><v>42</v></c><c r=\"C1\"><v>1.50</v></c>"
      "<c r=\"D1\" t=\"b\"><v>1</v></c><c r=\"E1\" t=\"e\"><v>#N/A</v></c><c r=\"F1\" s=\"1\"><v>45296</v></c>"
      "<c r=\"G1\" t=\"d\"><v>2024-01-05T10:20:30</v></c><c r=\"H1\" t=\"inlineStr\"><is><t>in_x0020_line</t></is></c>"
      "<c r=\"I1\" s=\"1\"/><c r=\"J1\"><v>3000000000</v></c><c r=\"K1\" t=\"str\"><f>\"a\"&amp;\"b\"</f><v>ab</v></c>"
      "<c r=\"L1\" s=\"1\"><v>60</v></c></row>"));
  std::vector<Row> expected = {{"A1", "007", "s", ""},
                               {"B1", "42", "n", ""},
                               {"C1", "1.5", "n", ""},
                               {"D1", "true", "b", ""},
                               {"E1", "#N/A", "e", ""},
                               {"F1", "2024-01-05 00:00:00", "d", ""},
                               {"G1", "2024-01-05 10:20:30", "d", ""},
                               {"H1", "in line", "s", ""},
                               {"J1", "3000000000", "n", ""},
                               {"K1", "ab", "f", "=\"a\"&\"b\""},
                               {"L1", "60", "n", ""}};
  EXPECT_EQ(rows, expected);
}

TEST_F(Worksheet, SharedFormulasMoveFromTheirFirstCell) {
  // Shared formula 0 is written in B2. C2 moves it one column, B3 one row, and C3 both. $A$1 stays
  // fixed while A:A follows the column.
  const auto rows = rows_of(read(
      "<row r=\"2\"><c r=\"B2\"><f t=\"shared\" ref=\"B2:C3\" si=\"0\">A2*$A$1+SUM(A:A)</f><v>1</v></c>"
      "<c r=\"C2\"><f t=\"shared\" si=\"0\"/><v>2</v></c></row>"
      "<row r=\"3\"><c r=\"B3\"><f t=\"shared\" si=\"0\"/></c><c r=\"C3\"><f t=\"shared\" si=\"0\"/><v>4</v></c></row>"));
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].formula, "=A2*$A$1+SUM(A:A)");
  EXPECT_EQ(rows[1].formula, "=B2*$A$1+SUM(B:B)");
  EXPECT_EQ(rows[2].formula, "=A3*$A$1+SUM(A:A)");
  EXPECT_EQ(rows[2].value, "");  // no cached value: Empty
  EXPECT_EQ(rows[3].formula, "=B3*$A$1+SUM(B:B)");
  for (const Row& r : rows) EXPECT_EQ(r.data_type, "f");
}

TEST_F(Worksheet, ImplicitPositionsAndLaterCellsWin) {
  // A row without r follows the previous row, and a cell without r follows the previous cell. The
  // third row's A1, holding 5, replaces the first A1, holding 1, which leaves four cells: A1, B1,
  // C2 and D2.
  const auto rows = rows_of(read("<row><c><v>1</v></c><c><v>2</v></c></row><row><c r=\"C2\"><v>3</v></c><c><v>4</v></c></row>"
                                 "<row r=\"1\"><c r=\"A1\"><v>5</v></c></row>"));
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], (Row{"A1", "5", "n", ""}));
  EXPECT_EQ(rows[1], (Row{"B1", "2", "n", ""}));
  EXPECT_EQ(rows[3], (Row{"D2", "4", "n", ""}));
}

// What a cell holds, elements of a cell's name included, stays inside it: the next
// cell starts afresh.
TEST_F(Worksheet, ACellEndsAtItsOwnEndTag) {
  // The c element nested inside the inline string is not taken as a cell of its own.
  const auto rows = rows_of(read("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>a</t><c><v>2</v></c></is></c>"
                                 "<c r=\"B1\" t=\"inlineStr\"><is><t>b</t></is></c></row>"));
  EXPECT_EQ(rows, (std::vector<Row>{{"A1", "a", "s", ""}, {"B1", "b", "s", ""}}));
}

TEST_F(Worksheet, MergedRangesInFileOrder) {
  const SheetHandle sheet = read("", "<mergeCells><mergeCell ref=\"C3:D4\"/><mergeCell ref=\"A1:B1\"/></mergeCells>");
  // Ranges stay in the order of the file, not sorted; C3:D4 is {3, 4, 3, 4}.
  EXPECT_EQ(sheet.read()->merge_cells, (std::vector<MergedRange>{{3, 4, 3, 4}, {1, 1, 1, 2}}));
}

TEST_F(Worksheet, BadInputNamesThePart) {
  // Refused cases: a column past XFD, shared string 2 with only two entries, a negative index, row
  // 0, shared formula 3 never defined, and an unterminated cell. Each must raise an Error prefixed
  // by the worksheet part's path.
  for (const char* data : {"<row><c r=\"XFE1\"><v>1</v></c></row>", "<row><c r=\"A1\" t=\"s\"><v>2</v></c></row>",
                           "<row><c r=\"A1\" t=\"s\"><v>-1</v></c></row>", "<row r=\"0\"/>",
                           "<row><c r=\"B2\"><f t=\"shared\" si=\"3\"/></c></row>", "<row><c r=\"A1\">"}) {
    try {
      read(data);
      ADD_FAILURE() << "accepted " << data;
    } catch (const Error& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with("xl/worksheets/sheet1.xml: ")) << e.what();
    }
  }
}

// Everything a read of a worksheet gives, or the error it raises, to compare reads;
// copies of shared formulas limited to `copies` bytes.
std::string outcome(const std::string& document, bool for_book, uint64_t copies, std::size_t piece_bytes) {
  // No shared strings and no styles, so only inline text appears and no style makes a number a
  // date.
  SharedStrings strings;
  CellFormats styles;
  CountLimit limit = formula_copies_limit(copies);
  WorkbookContext context{&strings, &styles, DateSystem::k1900, &limit};
  context.for_book = for_book;
  std::ostringstream out;
  try {
    const SheetHandle sheet = read_worksheet_xml(document, "Data", context, true, piece_bytes);
    const auto record = sheet.read();
    std::vector<const CellRecord*> cells;
    // Book reads give no index, so their cells are sorted by coordinate key to get the same order
    // as a snapshot.
    if (const SnapshotIndex* index = snapshot_index(*record)) {
      for (const CellHandle& cell : index->cells) cells.push_back(&cell.unlocked());
    } else {
      for (const auto& [at, cell] : record->cells) cells.push_back(&cell.unlocked());
      std::sort(cells.begin(), cells.end(),
                [](auto* a, auto* b) { return a->coordinate().key() < b->coordinate().key(); });
    }
    for (const CellRecord* c : cells) {
      out << a1_text(c->coordinate()) << "=" << TextForm(c->value()).str() << ":" << c->data_type() << ":"
          << c->formula().value_or("") << " ";
    }
    for (const MergedRange& m : record->merge_cells) out << "merge " << m.start_row << "," << m.start_col << " ";
    // Copying rows and columns into a std::map prints them in ascending number, whatever the order
    // of the record's containers.
    std::map<uint32_t, RowEntry> rows(record->rows.begin(), record->rows.end());
    for (const auto& [n, e] : rows) out << "row " << n << " " << e.height << (e.hidden ? " hidden " : " ");
    std::map<uint16_t, ColumnEntry> columns(record->columns.begin(), record->columns.end());
    for (const auto& [n, e] : columns) out << "column " << n << " " << e.width << " ";
    out << "defaults " << record->default_height << " " << record->default_width;
  } catch (const Error& e) {
    // The error text replaces the whole outcome, so a failing read matches only a read that fails
    // with the same message.
    return std::string("error: ") + e.what();
  }
  return out.str();
}

// Where two outcomes part, for a failure's message.
std::string first_difference(const std::string& a, const std::string& b) {
  // Since both strings agree before at, from never passes either size. The window starts up to 40
  // characters before the difference and shows up to 100.
  const std::size_t at = std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin();
  const std::size_t from = at < 40 ? 0 : at - 40;
  return "'" + a.substr(from, 100) + "' against '" + b.substr(from, 100) + "'";
}

// Rows of a number, a text and a formula; row 1 defines shared formula 0 and row
// `second` shared formula 1, every other row uses the one defined last. `edit` may
// change any row's XML.
std::string sheet_of_rows(uint32_t count, uint32_t second,
                          const std::function<void(uint32_t, std::string&)>& edit = {}) {
  // Every sheet has a default row height of 15 and columns B to C at width 20.
  std::string xml = "<worksheet><sheetFormatPr defaultRowHeight=\"15\"/><cols><col min=\"2\" max=\"3\" width=\"20\" "
                    "customWidth=\"1\"/></cols><sheetData>";
  for (uint32_t r = 1; r <= count; ++r) {
    const std::string n = std::to_string(r);
    const uint32_t si = r < second ? 0 : 1;
    // The defining rows hold the formula text and a ref down to the last row. With count 300 and
    // second 140, row 140 gets ref="C140:C300">A140*3</f>, and every other row gets an empty
    // shared f.
    std::string formula = "<f t=\"shared\" si=\"" + std::to_string(si) + "\"" +
                          (r == 1 || r == second ? " ref=\"C" + n + ":C" + std::to_string(count) + "\">A" + n + "*" +
                                                       std::to_string(si + 2) + "</f>"
                                                 : "/>");
    // Every 7th row gets height 30 and every 11th row is hidden.
    std::string row = "<row r=\"" + n + "\"" + (r % 7 == 0 ? " ht=\"30\" customHeight=\"1\"" : "") +
                      (r % 11 == 0 ? " hidden=\"1\"" : "") + "><c r=\"A" + n + "\"><v>" + n + ".5</v></c><c r=\"B" + n +
                      "\" t=\"inlineStr\"><is><t>row " + n + "</t></is></c><c r=\"C" + n + "\">" + formula + "<v>" + n +
                      "</v></c></row>";
    if (edit) edit(r, row);
    xml += row;
  }
  // The merge D100:E101 lies past the end of a 60-row sheet, but it is still read.
  return xml +
         "</sheetData><mergeCells><mergeCell ref=\"A2:B3\"/><mergeCell ref=\"D100:E101\"/></mergeCells></worksheet>";
}

struct PieceCase {
  const char* name;
  std::string document;
};

// A large worksheet is read in pieces at once: whatever the cut, the sheet (writable
// or a snapshot) or the error is that of the part read whole.
TEST(WorksheetPieces, ReadAsWhole) {
  // Returns an edit that replaces the first occurrence of from in row row only. from must occur
  // there, or replace throws std::out_of_range.
  const auto set = [](uint32_t row, std::string from, std::string to) {
    return [=](uint32_t r, std::string& xml) {
      if (r == row) xml.replace(xml.find(from), from.size(), to);
    };
  };
  const std::vector<PieceCase> cases = {
      {"shared formulas used in later pieces", sheet_of_rows(300, 140)},
      // A second definition of shared formula 0 in a later piece: the first one holds.
      {"shared formula defined again", sheet_of_rows(300, 140, set(200, "si=\"1\"/>", "si=\"0\" ref=\"C200\">Z9</f>"))},
      {"shared formula used before any definition", sheet_of_rows(300, 140, set(250, "si=\"1\"", "si=\"4\""))},
      {"rows numbered by counting", sheet_of_rows(300, 140, set(180, "<row r=\"180\"", "<row"))},
      {"cells out of order", sheet_of_rows(300, 140, set(220, "r=\"C220\"", "r=\"C5\""))},
      {"the first error in file order", sheet_of_rows(300, 140, [](uint32_t r, std::string& xml) {
         // Replacing r=" by r="0 turns the reference A90 into 0A90, which is invalid. Every cut
         // must report row 90's error, not row 260's.
         if (r == 90 || r == 260) xml.replace(xml.find("r=\"A"), 3, "r=\"0");
       })},
      {"a column range after the cells",
       sheet_of_rows(300, 140, set(300, "</row>", "</row><cols><col min=\"1\" max=\"1\"/></cols>"))},
  };
  for (const bool for_book : {false, true}) {
    // A limit of 1 << 30 bytes never binds here, while 500 bytes does.
    for (const uint64_t copies : {uint64_t{1} << 30, uint64_t{500}}) {
      for (const PieceCase& c : cases) {
        // SIZE_MAX as the piece size reads the part whole, giving the outcome every cut must
        // match.
        const std::string whole = outcome(c.document, for_book, copies, SIZE_MAX);
        for (const std::size_t piece_bytes : {500, 2000, 7000}) {
          const std::string pieces = outcome(c.document, for_book, copies, piece_bytes);
          EXPECT_EQ(pieces, whole) << c.name << ", pieces of " << piece_bytes
                                   << (for_book ? ", a book" : ", a snapshot") << ", copies up to " << copies << ": "
                                   << first_difference(pieces, whole);
        }
      }
    }
  }
  // What the pieces read: formulas moved in later pieces, and the copies' limit.
  const std::string read = outcome(sheet_of_rows(300, 140), true, uint64_t{1} << 30, 2000);
  // C299 uses formula 1, A140*3 defined in C140, moved 159 rows to A299*3. C139 uses formula 0,
  // A1*2, moved 138 rows to A139*2.
  EXPECT_NE(read.find("C299=299:f:=A299*3 "), std::string::npos);
  EXPECT_NE(read.find("C139=139:f:=A139*2 "), std::string::npos);
  // Row 11 is hidden at the default height of 15; rows 7 and 14 have custom height 30.
  EXPECT_NE(read.find("row 7 30 row 11 15 hidden row 14 30 "), std::string::npos) << read.substr(read.find("row "), 80);
  // With only 500 bytes allowed for copies, the 298 copied formulas exceed the limit and the read
  // fails.
  EXPECT_TRUE(outcome(sheet_of_rows(300, 140), true, 500, 2000).starts_with("error: the cells' copies"));
}

// Random edits of a sheet, from fragments that move rows and cells, define and use
// shared formulas, hide rows in comments and text sections, or break the XML: read in
// pieces of any size, it reads as it does whole.
TEST(WorksheetPieces, MutatedSheetsReadAsWhole) {
  // A fixed seed makes every run apply the same edits.
  std::mt19937 rng(20);
  const std::vector<std::string> fragments = {
      "<row r=\"5\">", "<row>", "</row>", "<row r=\"2\" ht=\"9\" hidden=\"1\">",
      "<c r=\"B3\"><v>1</v></c>", "<c><v>2</v></c>", "<c r=\"C2\"><f t=\"shared\" si=\"0\"/></c>",
      "<c r=\"D9\"><f t=\"shared\" si=\"1\" ref=\"D9:D99\">A1+1</f><v>3</v></c>", "<c r=\"E1\" t=\"s\"><v>0</v></c>",
      "<!-- <row r=\"7\"> -->", "<![CDATA[<row>]]>", "<sheetData>", "</sheetData>",
      "<cols><col min=\"1\" max=\"2\" width=\"30\"/></cols>", "<sheetFormatPr defaultRowHeight=\"20\"/>",
      "<mergeCell ref=\"A1:B2\"/>", "&amp;", "<", "\"", "r=\"A0\"", " ", "\x01"};
  const std::string base = sheet_of_rows(120, 60);
  int read = 0;
  constexpr int rounds = 1000;
  for (int round = 0; round < rounds; ++round) {
    std::string doc = base;
    for (int edits = 1 + rng() % 3; edits > 0; --edits) {
      // Mostly at a tag: a fragment before it, or the tag left out.
      std::size_t at = doc.find('<', rng() % doc.size());
      if (at == std::string::npos) at = 0;
      const std::string& fragment = fragments[rng() % fragments.size()];
      switch (rng() % 8) {
        // Case 0 overwrites one character, 1 to 6 past the '<', with the fragment. Case 1 deletes
        // the tag up to the next '<'. The other six of eight cases insert the fragment before the
        // tag.
        case 0: doc.replace(at + 1 + rng() % 6, 1, fragment); break;
        case 1: doc.erase(at, doc.find('<', at + 1) - at); break;
        default: doc.insert(at, fragment); break;
      }
    }
    const bool for_book = round % 2;
    // Reads alternate between book and snapshot, and every tenth round uses a copies limit of 300
    // bytes.
    const uint64_t copies = round % 10 == 0 ? 300 : uint64_t{1} << 30;
    const std::string whole = outcome(doc, for_book, copies, SIZE_MAX);
    read += !whole.starts_with("error: ");
    const std::size_t piece_bytes = 300 + rng() % 3000;
    const std::string pieces = outcome(doc, for_book, copies, piece_bytes);
    ASSERT_EQ(pieces, whole) << "pieces of " << piece_bytes << ": " << first_difference(pieces, whole) << "\n" << doc;
  }
  // More than an eighth of the rounds must read without error, so the check covers more than
  // errors.
  EXPECT_GT(read, rounds / 8);
}

TEST(Xml, DocumentTypeDeclarationsRefused) {
  // A default context is enough, since the document must be refused before anything else happens.
  WorkbookContext context;
  try {
    // A DOCTYPE declaring an internal entity must be refused, with a message that mentions the
    // document type.
    read_worksheet_xml("<!DOCTYPE x [<!ENTITY a \"aaaa\">]><worksheet/>", "Data", context);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("document type"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace pelorix::xlsx
