// A book written into a template made in memory: the template read on the pool ahead
// of the write, its refusals thrown where the write meets them.
#include "pelorix/templates/template_writer.h"

#include <gtest/gtest.h>

#include <string>

#include "pelorix/templates/template_package.h"
#include "pelorix/xlsx/error.h"
#include "pelorix/xlsx/writer.h"
#include "pelorix/xlsx/zip_writer.h"

namespace pelorix::templates {
namespace {

void add_sheet(xlsx::WorkbookData& book, const std::string& name, uint32_t rows) {
  xlsx::SheetData& sheet = book.sheets.emplace_back();
  sheet.name = name;
  sheet.state = "visible";
  sheet.default_height = 15;
  sheet.default_width = 8.43;
  for (uint32_t row = 1; row <= rows; ++row) {
    xlsx::CellData& cell = sheet.cells.emplace_back();
    cell.row = row;
    cell.column = 1;
    cell.kind = xlsx::CellKind::Number;
    cell.number = row;
  }
}

TEST(TemplateWriter, SheetsWrittenIntoATemplateReadAhead) {
  xlsx::WorkbookData book;
  add_sheet(book, "A", 3000);
  add_sheet(book, "B", 2000);
  const std::string template_bytes = xlsx::render_workbook(book, xlsx::StyleTable());
  add_sheet(book, "C", 10);  // a sheet the template lacks
  book.sheets[0].cells.resize(5);
  const std::string out = render_into_template(book, xlsx::StyleTable(), template_bytes, xlsx::ReadLimits());
  const xlsx::Archive written(out, xlsx::ReadLimits());
  EXPECT_EQ(read_part(written, "xl/worksheets/sheet1.xml").find("A6\""), std::string::npos);
  EXPECT_NE(read_part(written, "xl/worksheets/sheet2.xml").find("\"A2000\""), std::string::npos);
  EXPECT_NE(read_part(written, "xl/worksheets/sheet3.xml").find("\"A10\""), std::string::npos);

  // What the reading refused, thrown by the write: the package's refusal, else the
  // first worksheet's in workbook order.
  EXPECT_THROW(render_into_template(book, xlsx::StyleTable(), "not a workbook", xlsx::ReadLimits()), xlsx::Error);
  const xlsx::Archive archive(template_bytes, xlsx::ReadLimits());
  xlsx::ZipWriter broken;
  for (const std::string& name : archive.names()) {
    if (name == "xl/worksheets/sheet1.xml") broken.add(name, "<worksheet><sheetData></worksheet>");
    else if (name == "xl/worksheets/sheet2.xml") broken.add(name, "<chartsheet/>");
    else broken.add(name, read_part(archive, name));
  }
  const std::string broken_bytes = broken.finish();
  for (int i = 0; i < 5; ++i) {
    try {
      render_into_template(book, xlsx::StyleTable(), broken_bytes, xlsx::ReadLimits());
      FAIL() << "a broken template was written into";
    } catch (const xlsx::Error& e) {
      EXPECT_EQ(std::string(e.what()).rfind("xl/worksheets/sheet1.xml: ", 0), 0u) << e.what();
    }
  }
}

}  // namespace
}  // namespace pelorix::templates
