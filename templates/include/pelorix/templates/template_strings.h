// The texts a template's shared-string table holds plainly (one text, no runs, no
// phonetic guide): a cell of the book holding one of them is written as a reference to
// it, less to compress than the text written inline, and read back the same.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "absl/container/flat_hash_map.h"

namespace pelorix::templates {

class TemplateStrings {
 public:
  TemplateStrings() = default;
  // Reads the table `xml` of part `part`; throws xlsx::Error for XML that is not
  // well-formed.
  static TemplateStrings read(std::string_view xml, const std::string& part);

  // The index of the first plain entry whose text, decoded as the reader decodes it,
  // is `text`.
  std::optional<uint32_t> index_of(std::string_view text) const {
    const auto it = indexes_.find(absl::string_view(text.data(), text.size()));
    return it == indexes_.end() ? std::nullopt : std::optional(it->second);
  }

 private:
  friend class TemplateStringsHandler;
  absl::flat_hash_map<std::string, uint32_t> indexes_;
};

}  // namespace pelorix::templates
