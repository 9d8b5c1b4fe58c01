// The pieces of a template write that need no archive: outlines of parts, a worksheet
// cut around the pieces a book models, the template's formats, its style sheet.
#include <gtest/gtest.h>

#include <string>

#include "pelorix/templates/template_formats.h"
#include "pelorix/templates/template_strings.h"
#include "pelorix/templates/template_styles.h"
#include "pelorix/templates/worksheet_layout.h"
#include "pelorix/templates/xml_outline.h"
#include "pelorix/xlsx/error.h"

namespace pelorix::templates {
namespace {

// The prolog's comment hides a "<fake>" tag, a comment in the root hides "</x:root>", a CDATA
// section hides "</b>", and x:a's attribute values hold '>', '/' and a quote; none of these may
// end an element early or be counted as one.
TEST(Outline, ChildrenWithTheirBytesPastCommentsCdataAndQuotedMarkup) {
  const std::string doc =
      "<?xml version=\"1.0\"?>\n<!-- <fake> -->"
      "<x:root xmlns:x=\"u\"><x:a k=\"v>/\" j='\"'/><!-- </x:root> --><b><![CDATA[</b>]]><c/></b>"
      "<?pi </b>?><d>text &amp; more</d></x:root>\n";
  const Outline o = outline(doc, "p");
  EXPECT_EQ(o.root.name, "root");
  // Only x:a, b and d count: the comment and the processing instruction between them are not
  // elements, and c lies inside b.
  ASSERT_EQ(o.children.size(), 3u);
  // The '>' quoted in k's value does not end the start tag, and the "/>" after j's value makes x:a
  // an empty element.
  EXPECT_EQ(o.children[0].bytes(doc), "<x:a k=\"v>/\" j='\"'/>");
  EXPECT_TRUE(o.children[0].empty());
  // The first "</b>" after b's start tag lies in the CDATA section, so the one-search skip to b's
  // end tag is refused and b's content is walked, the CDATA passed over whole.
  EXPECT_EQ(o.children[1].bytes(doc), "<b><![CDATA[</b>]]><c/></b>");
  // Content is the raw bytes between the tags: the entity stays undecoded.
  EXPECT_EQ(o.children[2].content(doc), "text &amp; more");
  // The root's content ends where its end tag begins; white space after the root is accepted.
  EXPECT_EQ(doc.substr(o.root.content_end), "</x:root>\n");
  // Walking b again finds c alone, the CDATA section being no element.
  EXPECT_EQ(children(doc, o.children[1], "p").size(), 1u);
  // A value is returned as written, with its '>' and '/'.
  EXPECT_EQ(*attribute(o.children[0].start_tag(doc), "k"), "v>/");
}

TEST(Outline, RefusesWhatIsNotWellFormed) {
  // In order: no tag at all (twice), crossed end tags, a root never closed, two roots, a document
  // type declaration, a comment never closed, a quote never closed, an end tag with nothing open.
  for (const char* bad : {"", "text", "<a><b></a></b>", "<a>", "<a/><b/>", "<!DOCTYPE a><a/>", "<a><!-- </a>",
                          "<a k=\"v></a>", "</a>"}) {
    // Whichever words the error carries, the outline's or the XML parser's, it is thrown as
    // xlsx::Error.
    EXPECT_THROW(outline(bad, "p"), xlsx::Error) << bad;
  }
}

TEST(Outline, AttributesEditedInPlace) {
  // An attribute present has its value replaced in place, the others untouched.
  EXPECT_EQ(with_attribute("<a x=\"1\" count=\"2\">", "count", "5"), "<a x=\"1\" count=\"5\">");
  // An absent attribute goes before "/>", so the element stays empty.
  EXPECT_EQ(with_attribute("<a x=\"1\"/>", "count", "5"), "<a x=\"1\" count=\"5\"/>");
  EXPECT_EQ(with_attribute("<a>", "count", "5"), "<a count=\"5\">");
  // The space before "/>" goes with it.
  EXPECT_EQ(opened("<a count=\"0\" />"), "<a count=\"0\">");
  // An unprefixed name matches by local name, so "id" finds r:id.
  EXPECT_EQ(*attribute("<sheet name=\"A\" sheetId=\"3\" r:id=\"rId7\"/>", "id"), "rId7");
  EXPECT_EQ(decode_entities("R&amp;D &lt;&#x41;&#66;&gt;"), "R&D <AB>");
  // Attribute escaping: quotes become &quot; as well as '<' and '&'.
  EXPECT_EQ(escape_xml("a<b&\"c\""), "a&lt;b&amp;&quot;c&quot;");
}

// Every piece replaced by a marker naming it and whether the template had it.
std::string composed(const std::string& xml) {
  // Looked up by the integer value of a Piece.
  static constexpr const char* kNames[] = {"dim", "fmt", "cols", "data", "merge", "legacy"};
  const WorksheetLayout layout(xml, "sheet1.xml");
  std::string out;
  // `e` is the template's element for the piece, or null where it had none; a star marks one
  // found.
  layout.compose(out, [](Piece p, const Element* e, std::string& o) {
    o += std::string("[") + kNames[static_cast<int>(p)] + (e ? "*" : "") + "]";
  });
  return out;
}

TEST(WorksheetLayout, KeepsEverythingButThePiecesInPlaceAndPutsAbsentOnesWhereTheFormatSays) {
  const std::string head = "<?xml version=\"1.0\"?>\n<worksheet xmlns=\"m\" xmlns:r=\"r\">";
  // Present pieces are replaced where they stand; absent ones go to their place in the element
  // order (fmt and cols before sheetData, merge after it and its newline, legacy before
  // tableParts), and other elements keep their place.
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
  // A root other than a worksheet is refused.
  EXPECT_THROW(WorksheetLayout("<chartsheet/>", "p"), xlsx::Error);
}

TEST(TemplateFormats, CellThenRowThenColumnAsANewCellTakesThem) {
  const TemplateFormats f = TemplateFormats::read(
      "<worksheet><cols><col min=\"2\" max=\"4\" width=\"9\" style=\"7\" outlineLevel=\"1\"/></cols><sheetData>"
      "<row r=\"2\" s=\"5\" customFormat=\"1\" ht=\"20\"><c r=\"C2\" s=\"3\"/><c s=\"4\"/></row>"
      "<row r=\"3\" s=\"6\"><c r=\"A3\"><v>1</v></c></row></sheetData></worksheet>",
      "sheet1.xml");
  EXPECT_EQ(f.cell_xf(2, 3), 3u);
  // The second cell has no r, so it takes the column after C: 4.
  EXPECT_EQ(f.cell_xf(2, 4), 4u);  // no reference: the column after the last
  // No cell at column 9, and the row's customFormat makes its s the format.
  EXPECT_EQ(f.cell_xf(2, 9), 5u);  // the row's format
  // Row 3's s lacks customFormat, so column 2 falls to the col covering 2 to 4, style 7.
  EXPECT_EQ(f.cell_xf(3, 2), 7u);  // s without customFormat is not the row's format
  // A3 has no s and column 1 no col: format 0.
  EXPECT_EQ(f.cell_xf(3, 1), 0u);
  // Asked in sheet order, carrying the place found, and out of order: the same.
  for (std::size_t from : {std::size_t{0}, std::size_t{1}}) {
    for (uint32_t row = 1; row <= 3; ++row) {
      // The third argument carries a place found before; each answer must match the one found
      // without it.
      for (uint32_t column = 1; column <= 5; ++column) EXPECT_EQ(f.cell_xf(row, column, from), f.cell_xf(row, column));
    }
  }
  // Only s and customFormat are kept: ht is not among the row attributes returned.
  EXPECT_EQ(f.row_attributes(2), " s=\"5\" customFormat=\"1\"");
  EXPECT_EQ(f.row_attributes(4), "");
  ASSERT_EQ(f.columns().size(), 1u);
  // min, max and width are left out of a column's attributes.
  EXPECT_EQ(f.columns()[0].attributes, " style=\"7\" outlineLevel=\"1\"");
}

// What a cell, row or column takes from the formats, as text to compare.
std::string described(const TemplateFormats& f) {
  std::string out;
  // Given no cells, every formatted cell of the template is missing from them.
  for (const xlsx::CellData& c : f.formatted_cells_missing_from({})) {
    out += std::to_string(c.row) + "," + std::to_string(c.column) + "=" + std::to_string(f.cell_xf(c.row, c.column)) + ";";
  }
  for (uint32_t row : f.rows_with_attributes()) out += std::to_string(row) + std::string(f.row_attributes(row)) + ";";
  for (const xlsx::ColumnAttributes& c : f.columns()) out += std::to_string(c.min) + c.attributes + ";";
  // Column 30 lies under no col, so each row's own format, or 0, shows.
  for (uint32_t row = 1; row <= 12; ++row) out += std::to_string(f.cell_xf(row, 30));
  return out;
}

TEST(TemplateFormats, ReadInPiecesAsReadWhole) {
  // Rows of a few formatted cells each, the pieces cut every few rows; `odd` goes in
  // at row 7, where a piece may start.
  auto sheet = [](const std::string& odd) {
    std::string xml = "<worksheet><cols><col min=\"3\" max=\"3\" style=\"2\"/></cols><sheetData>";
    for (int r = 1; r <= 12; ++r) {
      const std::string row = std::to_string(r);
      if (r == 7) xml += odd;
      // With no odd row, row 7 has no r and is numbered by counting, with a row format 9.
      xml += r == 7 && odd.empty() ? "<row s=\"9\" customFormat=\"1\">" : "<row r=\"" + row + "\">";
      // The second cell has no r, so it is column B.
      xml += "<c r=\"A" + row + "\" s=\"" + row + "\"><v>1</v></c><c s=\"4\"/><c r=\"E" + row + "\"/></row>";
    }
    // A second cols list after sheetData must be read as well.
    return xml + "</sheetData><cols><col min=\"9\" max=\"9\" outlineLevel=\"1\"/></cols></worksheet>";
  };
  const struct {
    const char* what;
    std::string xml;
  } cases[] = {
      {"a row numbered by counting", sheet("")},
      {"a comment cut at a row tag", sheet("<!-- <row r=\"99\"><c r=\"A99\" s=\"8\"/></row> -->")},
      {"rows out of order", sheet("<row r=\"2\" thickTop=\"1\"><c r=\"Z2\" s=\"6\"/></row>")},
      {"text a piece cannot end in", sheet("<row r=\"40\"><c r=\"B40\" t=\"inlineStr\"><is><t><![CDATA[ <row ]]></t></is></c></row>")},
  };
  for (const auto& c : cases) {
    // SIZE_MAX reads the part as a single piece, the result every smaller piece size must match.
    const std::string whole = described(TemplateFormats::read(c.xml, "sheet1.xml", SIZE_MAX));
    for (std::size_t piece : {1, 40, 150}) {
      EXPECT_EQ(described(TemplateFormats::read(c.xml, "sheet1.xml", piece)), whole) << c.what << ", pieces of " << piece;
    }
  }
  // A crossed end tag must be refused even when read in pieces.
  EXPECT_THROW(TemplateFormats::read(sheet("<row r=\"1\"></c>") , "sheet1.xml", 40), xlsx::Error);
}

TEST(TemplateStrings, PlainEntriesByTheirDecodedTextTheFirstOfTwo) {
  const TemplateStrings strings = TemplateStrings::read(
      "<sst xmlns=\"m\"><si><t>North</t></si><si><r><t>Rich</t></r></si><si><t>Guide</t><rPh><t>g</t></rPh></si>"
      "<si><t xml:space=\"preserve\"> a &amp; b_x000D_</t></si><si><t>North</t></si><si/><si><t>Guide</t></si>"
      "<si><t></t></si></sst>",
      "xl/sharedStrings.xml");
  // North appears at 0 and 4; the first is returned.
  EXPECT_EQ(strings.index_of("North"), 0u);
  EXPECT_EQ(strings.index_of("Rich"), std::nullopt);  // runs carry formatting a reference would bring along
  EXPECT_EQ(strings.index_of("Guide"), 6u);           // the entry at 2 has a phonetic guide
  // Entities and the _x000D_ escape are decoded, and leading space is kept.
  EXPECT_EQ(strings.index_of(" a & b\r"), 3u);
  // Entry 5 (<si/>) has no text element, so the empty text is found at 7.
  EXPECT_EQ(strings.index_of(""), 7u);
  EXPECT_EQ(strings.index_of("South"), std::nullopt);
  // An si closed before its t is refused.
  EXPECT_THROW(TemplateStrings::read("<sst><si><t>a</si></sst>", "xl/sharedStrings.xml"), xlsx::Error);
}

TEST(TemplateStyles, AppendsAfterTheTemplatesEntriesAndAddsMissingLists) {
  TemplateStyles styles(
      "<styleSheet xmlns=\"m\"><fonts count=\"1\"><font/></fonts><fills count=\"0\"/>"
      "<cellXfs count=\"2\"><xf numFmtId=\"0\" fontId=\"0\"/><xf numFmtId=\"14\" fontId=\"0\"><alignment/></xf>"
      "</cellXfs></styleSheet>",
      "xl/styles.xml");
  EXPECT_EQ(styles.size(StyleList::Fonts), 1u);
  // With no numFmts list, custom number format ids start at 164.
  EXPECT_EQ(styles.next_number_format_id(), 164u);
  // Format 1 uses numFmtId 14, a built-in date format.
  EXPECT_TRUE(styles.is_date(1));
  EXPECT_FALSE(styles.changed());
  styles.append(StyleList::Fonts, "<font><b/></font>", 1);
  styles.append(StyleList::Fills, "<fill/>", 1);
  styles.append(StyleList::NumberFormats, "<numFmt numFmtId=\"164\" formatCode=\"0.0\"/>", 1);
  // Format 1 copied with numFmtId 164 and applyNumberFormat becomes entry 2; asking again returns
  // 2 without adding another, so cellXfs counts 3.
  EXPECT_EQ(styles.with_number_format(1, 164), 2u);
  EXPECT_EQ(styles.with_number_format(1, 164), 2u);
  // The missing numFmts list is added ahead of fonts, and fills' count rises from 0 to 1.
  EXPECT_EQ(styles.render(),
            "<styleSheet xmlns=\"m\"><numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"0.0\"/></numFmts>"
            "<fonts count=\"2\"><font/><font><b/></font></fonts><fills count=\"1\"><fill/></fills>"
            "<cellXfs count=\"3\"><xf numFmtId=\"0\" fontId=\"0\"/><xf numFmtId=\"14\" fontId=\"0\"><alignment/></xf>"
            "<xf numFmtId=\"164\" fontId=\"0\" applyNumberFormat=\"1\"><alignment/></xf></cellXfs></styleSheet>");
  // Styles made without a template still hold one cell format.
  EXPECT_EQ(TemplateStyles().size(StyleList::CellFormats), 1u);
}

}  // namespace
}  // namespace pelorix::templates
