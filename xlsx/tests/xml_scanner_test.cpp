// The scanner against expat: whenever both read a document, they must hand the
// handler the same events; on the documents workbooks are made of, the scanner must
// not give up.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "pelorix/xlsx/error.h"
#include "pelorix/xlsx/xml.h"

namespace pelorix::xlsx {
namespace {

// Pieces of text are joined (handlers only ever append them), so that the two
// parsers' different piecing does not count.
class Recorder final : public XmlHandler {
 public:
  Recorder() { wants_text_ = true; }
  void start(std::string_view name, const Attributes& a) override {
    flush();
    events += "<" + std::string(name);
    for (const char* key : {"r", "t", "s", "v", "id", "x"}) {
      if (const std::string_view* v = a.find(key)) events += " " + std::string(key) + "=" + std::string(*v);
    }
    events += ">";
  }
  void end(std::string_view name) override {
    flush();
    events += "</" + std::string(name) + ">";
  }
  void text(std::string_view piece) override { pending_ += piece; }
  void flush() {
    if (!pending_.empty()) events += "[" + pending_ + "]";
    pending_.clear();
  }
  std::string events;

 private:
  std::string pending_;
};

std::optional<std::string> by_expat(const std::string& doc) {
  Recorder r;
  try {
    parse_xml(doc, "part.xml", r);
  } catch (const Error&) {
    return std::nullopt;
  }
  return r.events;
}

std::optional<std::string> by_scanner(const std::string& doc, std::size_t piece = SIZE_MAX) {
  Recorder r;
  if (!scan_xml(doc, r, piece)) return std::nullopt;
  return r.events;
}

const std::vector<std::string> kDocuments = {
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w><c r=\"A1\" t='s'><v>1</v></c></w>",
    "\xEF\xBB\xBF<x:w xmlns:x=\"urn:x\"><x:c x:r=\"B2\"/><x:v>a &amp; b &lt;&gt;&quot;&apos; &#233;&#x1F600;</x:v></x:w>",
    "<w><!-- a comment --><?pi data?><v><![CDATA[<not a tag> & raw]]></v><v>\xE6\x9D\xB1</v></w>",
    "<w   ><c r = \"A1\"   s=\"&#49;&amp;\" /><v xml:space=\"preserve\">  two  spaces </v></w  >",
    "<w><v>line\nbreak\ttab</v><e/><e></e></w>",
    "\xEF\xBB\xBF<?xml version='1.0' encoding='utf-8'?>\n<w a-b.c=\"1\" _x:y2=\"2\"><?xml-stylesheet href=\"a\"?>"
    "<v>a ] ]] &gt; b]]</v><!-- - --></w>",
};

TEST(Scanner, ReadsWhatWorkbooksAreMadeOfAsExpatDoes) {
  for (const std::string& doc : kDocuments) {
    const auto expat = by_expat(doc);
    ASSERT_TRUE(expat) << doc;
    const auto scanner = by_scanner(doc);
    ASSERT_TRUE(scanner) << "gave up on " << doc;
    EXPECT_EQ(*scanner, *expat) << doc;
  }
}

// A part comes in pieces, and a token may straddle any number of them: the scanner
// reads what it reads whole, however it is cut, down to a byte at a time.
TEST(Scanner, ReadsTheSameHoweverThePartIsCut) {
  std::vector<std::string> documents = kDocuments;
  documents.push_back("<w><v a=\"" + std::string(3000, '>') + "\">" + std::string(3000, '>') + "</v><!--" +
                      std::string(2000, '>') + "--></w>");
  for (const std::string& doc : documents) {
    const auto whole = by_scanner(doc);
    ASSERT_TRUE(whole) << doc;
    for (std::size_t piece : {1, 2, 3, 7, 64}) EXPECT_EQ(by_scanner(doc, piece), whole) << piece << " " << doc;
  }
  for (std::size_t piece : {1, 5}) {
    EXPECT_FALSE(by_scanner("<w>a\x01b</w>", piece));
    EXPECT_FALSE(by_scanner("<w><v>1</v>", piece));
    EXPECT_FALSE(by_scanner("<w>\xE6\x9D</w>", piece));
  }
}

TEST(Scanner, GivesUpOnWhatItDoesNotRead) {
  for (const char* doc : {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><w>\xE9</w>", "<w>a\r\nb</w>",
                          "<w a=\"x\ny\"/>", "<!DOCTYPE w><w/>", "<w>&custom;</w>", "<w>", "<w></v>", "<w/><w/>",
                          "text<w/>", "<w>\xC3</w>", "<w>\xED\xA0\x80</w>", "<w>&#0;</w>", "<w a=\"<\"/>"}) {
    EXPECT_FALSE(by_scanner(doc)) << doc;
  }
}

// Each kind of malformation, in a document expat refuses: the scanner must give up on
// it rather than read it.
TEST(Scanner, GivesUpOnWhatIsNotWellFormed) {
  using namespace std::string_literals;
  for (const std::string& doc :
       {"<w>a\x01b</w>"s, "<w>a\0b</w>"s, "<w a=\"\x1F\"/>"s, "<w><!-- \x0B --></w>"s, "<?pi \x7F\x02?><w/>"s,
        "<w>\xEF\xBF\xBE</w>"s, "<w a=\"\xEF\xBF\xBF\"/>"s, "<w a=\"1\" a=\"2\"/>"s, "<w x:a=\"1\" b=\"\" x:a=\"1\"/>"s,
        "<w 1a=\"1\"/>"s, "<w a@=\"1\"/>"s, "<w -a=\"1\"/>"s, "<1w/>"s, "<w@/>"s, "<w>a]]>b</w>"s, "<w>]]&gt;]]></w>"s,
        "<w><!-- a -- b --></w>"s, "<w><!-- a ---></w>"s, "<?" "?><w/>"s, "<?1pi?><w/>"s, "<?pi\"x\"?><w/>"s,
        "<?xml?><w/>"s, "<?xml encoding=\"UTF-8\"?><w/>"s, "<?xml version=\"1.0\"encoding=\"UTF-8\"?><w/>"s,
        "<?xml version=\"1.0\" standalone=\"yes\" encoding=\"UTF-8\"?><w/>"s, "<?xml version=\"1.0\" standalone=\"maybe\"?><w/>"s,
        "<?xml version=\"1.0\" other=\"x\"?><w/>"s, " <?xml version=\"1.0\"?><w/>"s, "<w/><?xml version=\"1.0\"?>"s,
        "<?XML version=\"1.0\"?><w/>"s, "<w><?Xml x?></w>"s}) {
    EXPECT_FALSE(by_expat(doc)) << "expat reads " << doc;
    EXPECT_FALSE(by_scanner(doc)) << "scanner reads " << doc;
  }
}

// Random edits of the documents above, from pieces that make the malformations the
// scanner must catch. Whatever the scanner reads, expat must read too, with the same
// events.
TEST(Scanner, AgreesWithExpatOnMutatedDocuments) {
  using namespace std::string_literals;
  std::mt19937 rng(14);
  const std::vector<std::string> pieces = {
      "<", ">", "/", "=", "\"", "'", "&", ";", "#", "x", "!", "?", "-", "--", "[", "]", "]]>", "CDATA", " ", "\n", "\r",
      "\t", "\xC3\xA9", "\xED\x80", "\0"s, "\x01", "\x1F", "\xEF\xBF\xBE", "\xEF\xBF\xBF", "@", "1", ":", "xml",
      " r=\"A1\"", "<?xml version=\"1.0\"?>", " encoding=\"UTF-8\"", " standalone=\"no\""};
  int both = 0;
  for (int round = 0; round < 30000; ++round) {
    std::string doc = kDocuments[rng() % kDocuments.size()];
    for (int edits = 1 + rng() % 3; edits > 0 && !doc.empty(); --edits) {
      const std::size_t at = rng() % doc.size();
      const std::string& piece = pieces[rng() % pieces.size()];
      switch (rng() % 4) {
        case 0: doc.replace(at, 1, piece); break;
        case 1: doc.insert(at, piece); break;
        case 2: doc.erase(at, 1 + rng() % 4); break;
        default: doc.insert(at, doc.substr(rng() % doc.size(), 1 + rng() % 12)); break;  // repeats a name or attribute
      }
    }
    const auto scanner = by_scanner(doc, round % 2 ? SIZE_MAX : 1 + rng() % 16);
    const auto expat = by_expat(doc);
    if (scanner) {
      ASSERT_TRUE(expat) << "the scanner reads what expat refuses: " << doc;
      ++both;
      EXPECT_EQ(*scanner, *expat) << doc;
    }
  }
  EXPECT_GT(both, 1000);
}

}  // namespace
}  // namespace pelorix::xlsx
