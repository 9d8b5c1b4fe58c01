// Strings of a workbook: the text of a string item (shared or inline), the _xHHHH_
// escapes, and the shared-string table.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "pelorix/xlsx/archive.h"

namespace pelorix::xlsx {

// Decodes the escapes by which workbooks carry characters XML cannot: "_x000D_" is a
// carriage return, "_x005F_" an underscore (so "_x005F_x000D_" stays "_x000D_" as
// text). UTF-16 surrogate pairs are joined; a lone surrogate becomes U+FFFD.
std::string decode_escapes(std::string_view text);

// The text a writer puts in a string item so that decode_escapes gives `text` back:
// characters XML cannot carry (control characters but tab and line feed, U+FFFE,
// U+FFFF) as their escapes, and the underscore that begins what would read as an
// escape as "_x005F_". `text` itself when it needs none, else a view of `scratch`.
std::string_view encode_escapes(std::string_view text, std::string& scratch);

// The text of one string item (<si> or <is>): the <t> of the item or of each run
// <r>, joined, without the phonetic runs <rPh>. Fed the element events inside it.
class StringItemText {
 public:
  // Both return whether character data is wanted from now on.
  bool start(std::string_view name);
  bool end(std::string_view name);
  void text(std::string_view piece) { text_.append(piece); }
  // The decoded text; the collector is ready for the next item.
  std::string take();

 private:
  std::string text_;
  int phonetic_depth_ = 0;
  bool in_text_ = false;
};

// The shared-string table, all texts in one buffer.
class SharedStrings {
 public:
  // Reads `part` (sharedStrings.xml).
  static SharedStrings parse(const Archive& archive, const std::string& part);
  static SharedStrings parse_xml(std::string_view document);  // tests

  std::size_t size() const { return ends_.size(); }
  std::string_view operator[](std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(texts_).substr(begin, ends_[i] - begin);
  }
  void add(std::string_view text) {
    texts_.append(text);
    ends_.push_back(texts_.size());
  }

 private:
  std::string texts_;
  std::vector<std::size_t> ends_;
};

}  // namespace pelorix::xlsx
