// The pieces of a template write that need no archive: outlines of parts, a worksheet
// cut around the pieces a book models, the template's formats, its style sheet.
#include <gtest/gtest.h>

#include <string>

#include "pelorix/templates/template_formats.h"
#include "pelorix/templates/template_styles.h"
#include "pelorix/templates/worksheet_layout.h"
#include "pelorix/templates/xml_outline.h"
#include "pelorix/xlsx/error.h"

namespace pelorix::templates {
namespace {

TEST(Outline, ChildrenWithTheirBytesPastCommentsCdataAndQuotedMarkup) {
  const std::string doc =
      "<?xml version=\"1.0\"?>\n<!-- <fake> -->"
      "<x:root xmlns:x=\"u\"><x:a k=\"v>/\" j='\"'/><!-- </x:root> --><b><![CDATA[</b>]]><c/></b>"
      "<?pi </b>?><d>text &amp; more</d></x:root>\n";
  const Outline o = outline(doc, "p");
  EXPECT_EQ(o.root.name, "root");
  ASSERT_EQ(o.children.size(), 3u);
  EXPECT_EQ(o.children[0].bytes(doc), "<x:a k=\"v>/\" j='\"'/>");
  EXPECT_TRUE(o.children[0].empty());
  EXPECT_EQ(o.children[1].bytes(doc), "<b><![CDATA[</b>]]><c/></b>");
  EXPECT_EQ(o.children[2].content(doc), "text &amp; more");
  EXPECT_EQ(doc.substr(o.root.content_end), "</x:root>\n");
  EXPECT_EQ(children(doc, o.children[1], "p").size(), 1u);
  EXPECT_EQ(*attribute(o.children[0].start_tag(doc), "k"), "v>/");
}

TEST(Outline, RefusesWhatIsNotWellFormed) {
  for (const char* bad : {"", "text", "<a><b></a></b>", "<a>", "<a/><b/>", "<!DOCTYPE a><a/>", "<a><!-- </a>",
                          "<a k=\"v></a>", "</a>"}) {
    EXPECT_THROW(outline(bad, "p"), xlsx::Error) << bad;
  }
}

TEST(Outline, AttributesEditedInPlace) {
  EXPECT_EQ(with_attribute("<a x=\"1\" count=\"2\">", "count", "5"), "<a x=\"1\" count=\"5\">");
  EXPECT_EQ(with_attribute("<a x=\"1\"/>", "count", "5"), "<a x=\"1\" count=\"5\"/>");
  EXPECT_EQ(with_attribute("<a>", "count", "5"), "<a count=\"5\">");
  EXPECT_EQ(opened("<a count=\"0\" />"), "<a count=\"0\">");
  EXPECT_EQ(*attribute("<sheet name=\"A\" sheetId=\"3\" r:id=\"rId7\"/>", "id"), "rId7");
  EXPECT_EQ(decode_entities("R&amp;D &lt;&#x41;&#66;&gt;"), "R&D <AB>");
  EXPECT_EQ(escape_xml("a<b&\"c\""), "a&lt;b&amp;&quot;c&quot;");
}

// Every piece replaced by a marker naming it and whether the template had it.
std::string composed(const std::string& xml) {
  static constexpr const char* kNames[] = {"dim", "fmt", "cols", "data", "merge", "legacy"};
  const WorksheetLayout layout(xml, "sheet1.xml");
  std::string out;
  layout.compose(out, [](Piece p, const Element* e, std::string& o) {
    o += std::string("[") + kNames[static_cast<int>(p)] + (e ? "*" : "") + "]";
  });
  return out;
}

TEST(WorksheetLayout, KeepsEverythingButThePiecesInPlaceAndPutsAbsentOnesWhereTheFormatSays) {
  const std::string head = "<?xml version=\"1.0\"?>\n<worksheet xmlns=\"m\" xmlns:r=\"r\">";
  EXPECT_EQ(composed(head +
                     "<sheetPr/><dimension ref=\"A1\"/><sheetViews><sheetView/></sheetViews>"
                     "<sheetData><row r=\"1\"/></sheetData>\n<conditionalFormatting sqref=\"A1\"/>"
                     "<pageMargins left=\"1\"/><drawing r:id=\"rId1\"/><tableParts count=\"0\"/>"
                     "<extLst><ext/></extLst></worksheet>"),
            head +
                "<sheetPr/>[dim*]<sheetViews><sheetView/></sheetViews>[fmt][cols][data*]\n[merge]"
                "<conditionalFormatting sqref=\"A1\"/><pageMargins left=\"1\"/><drawing r:id=\"rId1\"/>[legacy]"
                "<tableParts count=\"0\"/><extLst><ext/></extLst></worksheet>");
  // Elements the format does not name stay after the one before them; a second
  // element of a piece goes.
  EXPECT_EQ(composed(head + "<sheetData/><mc:AlternateContent/><mergeCells/><mergeCells/></worksheet>"),
            head + "[dim][fmt][cols][data*]<mc:AlternateContent/>[merge*][legacy]</worksheet>");
  // A root with a prefix declares the default namespace the pieces are written in.
  EXPECT_EQ(composed("<x:worksheet xmlns:x=\"m\"><x:sheetData/></x:worksheet>"),
            "<x:worksheet xmlns:x=\"m\" xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
            "[dim][fmt][cols][data*][merge][legacy]</x:worksheet>");
  EXPECT_THROW(WorksheetLayout("<chartsheet/>", "p"), xlsx::Error);
}

TEST(TemplateFormats, CellThenRowThenColumnAsANewCellTakesThem) {
  const TemplateFormats f = TemplateFormats::read(
      "<worksheet><cols><col min=\"2\" max=\"4\" width=\"9\" style=\"7\" outlineLevel=\"1\"/></cols><sheetData>"
      "<row r=\"2\" s=\"5\" customFormat=\"1\" ht=\"20\"><c r=\"C2\" s=\"3\"/><c s=\"4\"/></row>"
      "<row r=\"3\" s=\"6\"><c r=\"A3\"><v>1</v></c></row></sheetData></worksheet>",
      "sheet1.xml");
  EXPECT_EQ(f.cell_xf(2, 3), 3u);
  EXPECT_EQ(f.cell_xf(2, 4), 4u);  // no reference: the column after the last
  EXPECT_EQ(f.cell_xf(2, 9), 5u);  // the row's format
  EXPECT_EQ(f.cell_xf(3, 2), 7u);  // s without customFormat is not the row's format
  EXPECT_EQ(f.cell_xf(3, 1), 0u);
  EXPECT_EQ(f.row_attributes(2), " s=\"5\" customFormat=\"1\"");
  EXPECT_EQ(f.row_attributes(4), "");
  ASSERT_EQ(f.columns().size(), 1u);
  EXPECT_EQ(f.columns()[0].attributes, " style=\"7\" outlineLevel=\"1\"");
}

TEST(TemplateStyles, AppendsAfterTheTemplatesEntriesAndAddsMissingLists) {
  TemplateStyles styles(
      "<styleSheet xmlns=\"m\"><fonts count=\"1\"><font/></fonts><fills count=\"0\"/>"
      "<cellXfs count=\"2\"><xf numFmtId=\"0\" fontId=\"0\"/><xf numFmtId=\"14\" fontId=\"0\"><alignment/></xf>"
      "</cellXfs></styleSheet>",
      "xl/styles.xml");
  EXPECT_EQ(styles.size(StyleList::Fonts), 1u);
  EXPECT_EQ(styles.next_number_format_id(), 164u);
  EXPECT_TRUE(styles.is_date(1));
  EXPECT_FALSE(styles.changed());
  styles.append(StyleList::Fonts, "<font><b/></font>", 1);
  styles.append(StyleList::Fills, "<fill/>", 1);
  styles.append(StyleList::NumberFormats, "<numFmt numFmtId=\"164\" formatCode=\"0.0\"/>", 1);
  EXPECT_EQ(styles.with_number_format(1, 164), 2u);
  EXPECT_EQ(styles.with_number_format(1, 164), 2u);
  EXPECT_EQ(styles.render(),
            "<styleSheet xmlns=\"m\"><numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"0.0\"/></numFmts>"
            "<fonts count=\"2\"><font/><font><b/></font></fonts><fills count=\"1\"><fill/></fills>"
            "<cellXfs count=\"3\"><xf numFmtId=\"0\" fontId=\"0\"/><xf numFmtId=\"14\" fontId=\"0\"><alignment/></xf>"
            "<xf numFmtId=\"164\" fontId=\"0\" applyNumberFormat=\"1\"><alignment/></xf></cellXfs></styleSheet>");
  EXPECT_EQ(TemplateStyles().size(StyleList::CellFormats), 1u);
}

}  // namespace
}  // namespace pelorix::templates
