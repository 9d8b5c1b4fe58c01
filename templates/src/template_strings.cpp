/*
 * Maps the text of each plain shared-string item to its index, so an existing entry can be
 * referred to. The handler counts every <si> in order, whether plain or not. read tries the fast
 * scan first; if that fails, it starts again from an empty table with the full parser.
 */
#include "pelorix/templates/template_strings.h"

#include "pelorix/xlsx/strings.h"
#include "pelorix/xlsx/xml.h"

namespace pelorix::templates {

// Each <si> in turn: plain when its only child is one <t> holding text alone.
class TemplateStringsHandler final : public xlsx::XmlHandler {
 public:
  explicit TemplateStringsHandler(TemplateStrings& out) : out_(out) {}

  void start(std::string_view name, const xlsx::Attributes&) override {
    if (depth_ == 0) {
      if (name == "si") {
        depth_ = 1;
        children_ = 0;
        plain_ = true;
      }
      return;
    }
    if (depth_ == 1) {
      ++children_;
      // Plain needs exactly one direct child, a <t>; any other child or any grandchild, such as
      // rich-text runs, rules it out.
      plain_ = plain_ && name == "t";
    } else {
      plain_ = false;  // markup inside the text
    }
    ++depth_;
    wants_text_ = item_.start(name);
  }

  void end(std::string_view name) override {
    if (depth_ == 0) return;
    if (--depth_ > 0) {
      wants_text_ = item_.end(name);
      return;
    }
    std::string text = item_.take();
    // try_emplace keeps the first index of a text that occurs twice.
    if (plain_ && children_ == 1) out_.indexes_.try_emplace(std::move(text), index_);
    ++index_;
    wants_text_ = false;
  }

  void text(std::string_view piece) override { item_.text(piece); }

 private:
  TemplateStrings& out_;
  xlsx::StringItemText item_;
  uint32_t index_ = 0;
  int depth_ = 0;  // 1 inside an <si>, more inside its children
  std::size_t children_ = 0;
  bool plain_ = true;
};

TemplateStrings TemplateStrings::read(std::string_view xml, const std::string& part) {
  TemplateStrings out;
  // A failed scan's partial results are thrown away before the full parse.
  if (TemplateStringsHandler handler(out); xlsx::scan_xml(xml, handler)) return out;
  out = TemplateStrings();
  TemplateStringsHandler handler(out);
  xlsx::parse_xml(xml, part, handler);
  return out;
}

}  // namespace pelorix::templates
