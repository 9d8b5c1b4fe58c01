// The styles part's entries for the styles a write uses: fonts, fills, borders,
// number formats and cell formats (xfs), each added once, on first use. Starts from
// an empty style sheet (a new file) or after the entries of an existing styles part
// (a template), whose ids the added entries follow.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "pelorix/xlsx/styles.h"

namespace pelorix::xlsx {

class StyleSheet {
 public:
  // Entries already in a styles part, and the number format id to add from (164, the
  // first custom one, or the part's highest custom id + 1).
  struct Counts {
    uint32_t fonts = 0, fills = 0, borders = 0, cell_xfs = 0;
    uint32_t next_num_fmt_id = kFirstCustomNumFmt;
  };
  static constexpr uint32_t kFirstCustomNumFmt = 164;

  // A new file's: the default font, the two fills every file starts with, an empty
  // border and the default xf (0).
  StyleSheet();
  // After the entries of an existing styles part; adds nothing of its own.
  explicit StyleSheet(const Counts& existing);

  // The xf of a cell of `style` (nullptr: none) holding a date-time or not. A
  // date-time whose style has no number format gets the default date-time format.
  uint32_t xf(const Style* style, bool date_time);

  // The entries added, as XML elements without their container, in id order.
  const std::string& fonts() const { return fonts_; }
  const std::string& fills() const { return fills_; }
  const std::string& borders() const { return borders_; }
  const std::string& num_fmts() const { return num_fmts_; }
  const std::string& cell_xfs() const { return cell_xfs_; }
  // Existing and added entries together, and the next number format id.
  Counts counts() const { return counts_; }
  uint32_t num_fmt_count() const { return num_fmt_count_; }  // added only

  // The whole styles part of a new file.
  std::string document() const;

  static constexpr std::string_view kDateTimeFormat = "yyyy-mm-dd hh:mm:ss";

 private:
  uint32_t intern(absl::flat_hash_map<std::string, uint32_t>& seen, std::string& out, uint32_t& count,
                  std::string element);
  uint32_t num_fmt(std::string_view code);

  Counts counts_;
  uint32_t num_fmt_count_ = 0;
  std::string fonts_, fills_, borders_, num_fmts_, cell_xfs_;
  absl::flat_hash_map<std::string, uint32_t> font_ids_, fill_ids_, border_ids_, xf_ids_, num_fmt_ids_;
};

}  // namespace pelorix::xlsx
