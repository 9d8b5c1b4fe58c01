// The scanner against expat: whenever both read a document, they must hand the
// handler the same events; on the documents workbooks are made of, the scanner must
// not give up.
#include <gtest/gtest.h>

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

std::optional<std::string> by_scanner(const std::string& doc) {
  Recorder r;
  if (!scan_xml(doc, r)) return std::nullopt;
  return r.events;
}

const std::vector<std::string> kDocuments = {
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w><c r=\"A1\" t='s'><v>1</v></c></w>",
    "\xEF\xBB\xBF<x:w xmlns:x=\"urn:x\"><x:c x:r=\"B2\"/><x:v>a &amp; b &lt;&gt;&quot;&apos; &#233;&#x1F600;</x:v></x:w>",
    "<w><!-- a comment --><?pi data?><v><![CDATA[<not a tag> & raw]]></v><v>\xE6\x9D\xB1</v></w>",
    "<w   ><c r = \"A1\"   s=\"&#49;&amp;\" /><v xml:space=\"preserve\">  two  spaces </v></w  >",
    "<w><v>line\nbreak\ttab</v><e/><e></e></w>",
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

TEST(Scanner, GivesUpOnWhatItDoesNotRead) {
  for (const char* doc : {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><w>\xE9</w>", "<w>a\r\nb</w>",
                          "<w a=\"x\ny\"/>", "<!DOCTYPE w><w/>", "<w>&custom;</w>", "<w>", "<w></v>", "<w/><w/>",
                          "text<w/>", "<w>\xC3</w>", "<w>\xED\xA0\x80</w>", "<w>&#0;</w>", "<w a=\"<\"/>"}) {
    EXPECT_FALSE(by_scanner(doc)) << doc;
  }
}

TEST(Scanner, AgreesWithExpatOnMutatedDocuments) {
  std::mt19937 rng(14);
  const std::string alphabet = "<>/=\"'&;#x!?-[]CDATA \n\r\t\xC3\xA9\xED\x80";
  int both = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string doc = kDocuments[rng() % kDocuments.size()];
    for (int edits = 1 + rng() % 3; edits > 0 && !doc.empty(); --edits) {
      const std::size_t at = rng() % doc.size();
      switch (rng() % 3) {
        case 0: doc[at] = alphabet[rng() % alphabet.size()]; break;
        case 1: doc.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
        default: doc.erase(at, 1 + rng() % 4); break;
      }
    }
    const auto scanner = by_scanner(doc);
    const auto expat = by_expat(doc);
    if (scanner && expat) {
      ++both;
      EXPECT_EQ(*scanner, *expat) << doc;
    }
  }
  EXPECT_GT(both, 1000);
}

}  // namespace
}  // namespace pelorix::xlsx
