/*
 * Reads a comments part into cell comments. A handler gathers the authors as they come. It then
 * turns each comment that has a readable ref into its cell, its author (looked up by index among
 * the authors read so far) and its text, which StringItemText builds from the elements and runs
 * inside the comment. read_comments then sorts the comments by cell, and same_comments compares
 * two such lists.
 */
#include "pelorix/templates/template_comments.h"

#include <algorithm>
#include <charconv>

#include "pelorix/xlsx/references.h"
#include "pelorix/xlsx/strings.h"
#include "pelorix/xlsx/xml.h"

namespace pelorix::templates {
namespace {

class CommentsHandler final : public xlsx::XmlHandler {
 public:
  void start(std::string_view name, const xlsx::Attributes& a) override {
    if (name == "author") {
      in_author_ = wants_text_ = true;
    } else if (name == "comment") {
      // An authorId that does not parse leaves the index at 0, the first author. An index past the
      // authors read so far gives an empty author, so authors must come before the comments that
      // use them.
      const auto at = xlsx::parse_cell_reference(a.get("ref"));
      std::size_t author = 0;
      const std::string_view id = a.get("authorId");
      std::from_chars(id.data(), id.data() + id.size(), author);
      // A comment whose ref is not a cell reference is not recorded, and its content is not
      // collected.
      in_comment_ = at.has_value();
      if (in_comment_) comments.push_back({at->row, at->column, author < authors.size() ? authors[author] : "", {}});
    } else if (in_comment_) {
      // Elements inside a comment, such as runs and their properties, are handed to item_, which
      // follows the comment's rich text.
      wants_text_ = item_.start(name);
    }
  }
  void end(std::string_view name) override {
    if (name == "author") {
      authors.push_back(std::move(author_));
      author_.clear();
      in_author_ = wants_text_ = false;
    } else if (name == "comment") {
      // The text gathered since the comment began becomes the text of the comment pushed at its
      // start.
      if (in_comment_) comments.back().text = item_.take();
      in_comment_ = wants_text_ = false;
    } else if (in_comment_) {
      wants_text_ = item_.end(name);
    }
  }
  void text(std::string_view piece) override {
    if (in_author_) author_.append(piece);
    else item_.text(piece);
  }

  std::vector<std::string> authors;
  std::vector<xlsx::CommentData> comments;

 private:
  xlsx::StringItemText item_;
  std::string author_;
  bool in_author_ = false, in_comment_ = false;
};

}  // namespace

std::vector<xlsx::CommentData> read_comments(std::string_view document, const std::string& part) {
  CommentsHandler handler;
  xlsx::parse_xml(document, part, handler);
  // Stable, so two comments on one cell keep their order in the file.
  std::stable_sort(handler.comments.begin(), handler.comments.end(),
                   [](const xlsx::CommentData& a, const xlsx::CommentData& b) {
                     return a.row != b.row ? a.row < b.row : a.column < b.column;
                   });
  return std::move(handler.comments);
}

// Equal only with the same length and each pair alike in order, so both lists should come sorted
// by read_comments.
bool same_comments(const std::vector<xlsx::CommentData>& a, const std::vector<xlsx::CommentData>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const xlsx::CommentData& x, const xlsx::CommentData& y) {
    return x.row == y.row && x.column == y.column && x.author == y.author && x.text == y.text;
  });
}

}  // namespace pelorix::templates
