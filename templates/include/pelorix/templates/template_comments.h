// The comments a template worksheet shows, read to tell whether the book changed them:
// unchanged comments keep their parts as they are.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pelorix/xlsx/workbook_data.h"

namespace pelorix::templates {

// The comments of a comments part (each cell's text, its runs joined, with its
// author), in sheet order. Throws xlsx::Error naming `part` for XML that is not
// well-formed.
std::vector<xlsx::CommentData> read_comments(std::string_view document, const std::string& part);

// Whether two lists of comments in sheet order are the same.
bool same_comments(const std::vector<xlsx::CommentData>& a, const std::vector<xlsx::CommentData>& b);

}  // namespace pelorix::templates
