/*
 * Tests read_document, which turns the JSON text of an export document into a WorkbookData. The
 * main test builds one BookRecord, reads it directly with read_book and also through
 * write_book_json followed by read_document, and requires the two results to agree cell by cell.
 * The other tests cover JSON string escapes, which text values become date-times, Python's
 * non-finite number tokens, the error prefix for malformed input, and skipping unknown members
 * however deeply they nest.
 */
#include "pelorix/xlsx/document_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "pelorix/json_writer.h"
#include "pelorix/xlsx/book_reader.h"
#include "pelorix/xlsx/error.h"

namespace pelorix::xlsx {
namespace {

// A sheet object with the keys every export document has, around `cells`.
std::string document(const std::string& cells) {
  // The cells text is pasted between the brackets as it is, so a caller passing several cells must
  // join them with commas itself.
  return R"({"sheets":[{"name":"S","sheet_state":"visible","cells":[)" + cells +
         R"(],"row_dimensions":{"default_height":20.0},"column_dimensions":{"default_width":22.5},"comments":[]}]})";
}

// Uses at(), so a book with no sheet or no cell throws std::out_of_range and fails the test.
const CellData& only_cell(const WorkbookData& book) { return book.sheets.at(0).cells.at(0); }

TEST(DocumentReader, ReadsWhatTheBookReaderReadsFromTheSameBook) {
  BookRecord book;
  SheetHandle sheet = SheetHandle::make("Data", "hidden");
  book.sheets.push_back(sheet);
  {
    // The braces end the write handle's lifetime before read_book and write_book_json read the
    // sheet below.
    auto s = sheet.write();
    cell(*s, {2, 1}, "a \"quoted\"\ttext é");
    cell(*s, {1, 3}, "42");
    cell(*s, {1, 1}, "2024-01-05 10:20:30").write()->set_formula("=NOW()");
    cell(*s, {3, 2}, "1.5").write()->set_style("money");
    cell(*s, {3, 3}, "true");
    // Under IEEE doubles, 1e300 * 1e300 overflows to positive infinity.
    cell(*s, {3, 4}, std::nullopt).write()->set_value(CellValue::number(1e300 * 1e300));  // not finite
    add_merge_cells(*s, {1, 1, 1, 3});
    set_height_row(*s, 4, 31.5);
    set_hidden_column(*s, 2, true);
    add_comment(*s, CommentHandle::make(CommentRecord{"note", "Ana", {2, 1}}));
  }
  const WorkbookData from_book = read_book(book);
  // Both reads start from the same book; the second goes through JSON text, so any gap between the
  // two readers shows up as a mismatch below.
  const WorkbookData from_text = read_document(write_book_json(book).view());

  ASSERT_EQ(from_text.sheets.size(), 1u);
  const SheetData& a = from_book.sheets[0];
  const SheetData& b = from_text.sheets[0];
  EXPECT_EQ(b.name, "Data");
  EXPECT_EQ(b.state, "hidden");
  ASSERT_EQ(a.cells.size(), b.cells.size());
  // Cells are compared by index, so both readers must list cells in the same order. Here that is
  // row then column: {1,1}, {1,3}, {2,1}, {3,2}, {3,3}, {3,4}.
  for (std::size_t i = 0; i < a.cells.size(); ++i) {
    const CellData &x = a.cells[i], &y = b.cells[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(x.row, y.row);
    EXPECT_EQ(x.column, y.column);
    EXPECT_EQ(x.has_formula, y.has_formula);
    // The one difference: a book's non-finite number reaches the checks (which refuse
    // it), the document holds null there.
    if (i == 5) continue;
    EXPECT_EQ(x.kind, y.kind);
    // Bool cells keep their value in the number field, so they are compared through it.
    if (x.kind == CellKind::Number || x.kind == CellKind::Bool) EXPECT_EQ(x.number, y.number);
    if (x.kind == CellKind::DateTime) EXPECT_EQ(x.date_time, y.date_time);
    if (x.kind == CellKind::Text) EXPECT_EQ(from_book.text(x.text), from_text.text(y.text));
    if (x.has_formula) EXPECT_EQ(from_book.text(x.formula), from_text.text(y.formula));
    // Only whether each cell has a style is compared, not the style id itself.
    EXPECT_EQ(x.style == kNoStyle, y.style == kNoStyle);
  }
  EXPECT_EQ(b.cells[0].kind, CellKind::DateTime);  // a formula cell: by its layout
  EXPECT_EQ(b.cells[5].kind, CellKind::Empty);     // null
  EXPECT_EQ(a.cells[5].kind, CellKind::Number);
  ASSERT_EQ(b.merges.size(), 1u);
  // The merge {1, 1, 1, 3} spans row 1 from column 1 to column 3.
  EXPECT_EQ(b.merges[0].end_col, 3u);
  ASSERT_EQ(b.rows.size(), 1u);
  EXPECT_EQ(b.rows[0].height, 31.5);
  ASSERT_EQ(b.columns.size(), 1u);
  EXPECT_TRUE(b.columns[0].hidden);
  ASSERT_EQ(b.comments.size(), 1u);
  EXPECT_EQ(b.comments[0].author, "Ana");
}

TEST(DocumentReader, StringsKeepTheirEscapesAndPairs) {
  const WorkbookData book = read_document(document(R"({"row":1,"column":1,"value":"\u00e9\ud83d\ude00\/\n","data_type":"s"})"));
  EXPECT_EQ(book.text(only_cell(book).text), "é😀/\n");
}

TEST(DocumentReader, DateTimesByDataTypeAndLayout) {
  // Builds one cell whose value is a JSON string, with the given data_type code.
  auto kind_of = [](const std::string& value, const std::string& type) {
    return only_cell(read_document(
                         document(R"({"row":1,"column":1,"value":")" + value + R"(","data_type":")" + type + R"("})")))
        .kind;
  };
  EXPECT_EQ(kind_of("2024-01-05T10:20:30.250", "d"), CellKind::DateTime);
  EXPECT_EQ(kind_of("2024-01-05T10:20:30", "s"), CellKind::Text);  // a text that looks like one
  // A "d" cell needs a real calendar day and the T separator. Otherwise it falls back to Text, as
  // the next two cases show.
  EXPECT_EQ(kind_of("2023-02-30T00:00:00", "d"), CellKind::Text);  // no such day
  EXPECT_EQ(kind_of("2024-01-05 10:20:30", "d"), CellKind::Text);
}

TEST(DocumentReader, PythonsNonFiniteNumbersAreEmpty) {
  // Python's json module writes NaN and Infinity as bare tokens, and 1e999 overflows a double.
  for (const char* token : {"NaN", "Infinity", "-Infinity", "1e999"}) {
    SCOPED_TRACE(token);
    const WorkbookData book =
        read_document(document(std::string(R"({"row":1,"column":1,"value":)") + token + R"(,"data_type":"n"})"));
    EXPECT_EQ(only_cell(book).kind, CellKind::Empty);
  }
}

TEST(DocumentReader, RefusesWhatIsNotAnExportDocument) {
  // Each text is refused: an unclosed array, trailing text after the document, a sheet without its
  // other keys, a fractional row, a lone high surrogate, and a cell object that lacks its closing
  // brace.
  for (const std::string text : {
           std::string("{\"sheets\":[}"),
           std::string("{\"sheets\":[]}{}"),
           std::string("{\"sheets\":[{\"name\":\"S\"}]}"),
           document(R"({"row":1.5,"column":1,"value":null,"data_type":"n"})"),
           document(R"({"row":1,"column":1,"value":"\ud83d","data_type":"s"})"),
           document(R"({"row":1,"column":1,"value":"x","data_type":"s")"),
       }) {
    SCOPED_TRACE(text);
    try {
      read_document(text);
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      // rfind with position 0 can match only at the start, so this checks the prefix.
      EXPECT_EQ(std::string(e.what()).rfind("not an export document: ", 0), 0u) << e.what();
    }
  }
}

// Members the reader does not know are skipped whatever their depth: a walk without
// recursion, so a deep one cannot exhaust the stack (the Python tests run it on a
// thread with a small stack).
TEST(DocumentReader, SkipsDeeplyNestedMembersWithoutRecursion) {
  const std::size_t depth = 200'000;
  auto nested = [&](std::string_view inner_open, std::string_view inner_close) {
    std::string out;
    // Even i opens "[" and odd i opens inner_open; the closing loop runs i downward so each closer
    // matches its opener. With depth 4 this gives [{"k":[{"k":1}]}].
    for (std::size_t i = 0; i < depth; ++i) out += i % 2 ? inner_open : "[";
    out += "1";
    for (std::size_t i = depth; i-- > 0;) out += i % 2 ? inner_close : "]";
    return out;
  };
  const std::string deep = nested(R"({"k":)", "}");
  // Unknown members on both sides of "sheets" are skipped, including one whose value is 200,000
  // levels deep.
  const WorkbookData book = read_document(R"({"extra":)" + deep + R"(,"sheets":[],"more":[1,{"a":[true,null,"x"]}]})");
  EXPECT_TRUE(book.sheets.empty());

  for (const auto& [text, message] : std::initializer_list<std::pair<std::string, std::string>>{
           {R"({"extra":)" + deep.substr(0, deep.size() - 1) + R"(,"sheets":[]})", "expected ',' or ']'"},
           {R"({"extra":[{"k":1]],"sheets":[]})", "expected ',' or '}'"},
           {R"({"extra":[{1:2}],"sheets":[]})", "expected a member name"},
           {R"({"extra":[1,{"k":nul}],"sheets":[]})", "expected a value"},
       }) {
    try {
      read_document(text);
      ADD_FAILURE() << "accepted " << message;
    } catch (const Error& e) {
      // Only requires that the message contain the expected phrase somewhere.
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace pelorix::xlsx
