/*
 * Reads a comments part into one record per comment, with its text, author name and cell. Author
 * names are gathered first, in order, so a comment's authorId is an index into them. Inside a
 * comment's text element, start and end tags are handed to a string-item reader that returns
 * whether the text that follows belongs to the item.
 */
#include "pelorix/xlsx/comments.h"

#include <memory>
#include <optional>

#include "pelorix/xlsx/error.h"
#include "pelorix/xlsx/references.h"
#include "pelorix/xlsx/strings.h"
#include "pelorix/xlsx/xml.h"

namespace pelorix::xlsx {
namespace {

// <comments><authors><author>…</author></authors><commentList><comment ref authorId>
// <text>(a string item)</text></comment></commentList></comments>
class CommentsHandler final : public XmlHandler {
 public:
  explicit CommentsHandler(const std::string& part) : part_(part) {}

  void start(std::string_view name, const Attributes& a) override {
    if (in_text_) {
      // Inside text, tag handling is left to the string-item reader.
      wants_text_ = text_.start(name);
    } else if (name == "author") {
      author_.clear();
      in_author_ = wants_text_ = true;
    } else if (name == "comment") {
      const std::string_view ref = a.get("ref");
      const auto at = parse_cell_reference(ref);
      if (!at) throw Error(part_ + ": comment at '" + std::string(ref) + "', which is not a cell of the grid");
      at_ = *at;
      // The author index is kept until the comment ends; a missing or bad index gives an empty
      // author.
      author_id_ = parse_number<std::size_t>(a.get("authorId"));
    } else if (name == "text") {
      in_text_ = true;
    }
  }

  void end(std::string_view name) override {
    // Any end tag inside an author closes it, and the name is decoded once it is complete.
    if (in_author_) {
      authors_.push_back(decode_escapes(author_));
      in_author_ = wants_text_ = false;
    } else if (name == "text") {
      in_text_ = wants_text_ = false;
    } else if (in_text_) {
      wants_text_ = text_.end(name);
    } else if (name == "comment") {
      // An index past the authors read so far counts as unknown, so the author is empty.
      const bool known = author_id_ && *author_id_ < authors_.size();
      comments.push_back(CommentHandle::make(CommentRecord{text_.take(), known ? authors_[*author_id_] : "", at_}));
    }
  }

  void text(std::string_view piece) override {
    if (in_author_) author_.append(piece);
    else text_.text(piece);
  }

  std::vector<CommentHandle> comments;

 private:
  const std::string& part_;
  std::vector<std::string> authors_;
  std::string author_;
  bool in_author_ = false, in_text_ = false;
  Coordinate at_;
  std::optional<std::size_t> author_id_;
  StringItemText text_;
};

}  // namespace

std::vector<CommentHandle> read_comments(const Archive& archive, const std::string& part) {
  // The handler's comments are moved out before it is destroyed.
  return std::move(parse_part_fast(archive, part, [&] { return std::make_unique<CommentsHandler>(part); })->comments);
}

}  // namespace pelorix::xlsx
