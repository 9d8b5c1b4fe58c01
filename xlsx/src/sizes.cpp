#include "pelorix/xlsx/sizes.h"

#include <cmath>
#include <cstdint>

#include "pelorix/xlsx/references.h"

namespace pelorix::xlsx {
namespace {

constexpr double kDigitPixels = 7, kPaddingPixels = 5;
// Below one character a width is counted in twelfths of the padded cell.
constexpr double kNarrowPixels = 12;
// The row height a file means when it gives none, in points.
constexpr double kFormatRowHeight = 15;

// A size attribute: a finite number, not negative; nullopt for anything else.
std::optional<double> size_of(const std::string_view* v) {
  if (!v) return std::nullopt;
  const auto size = parse_number<double>(*v);
  if (!size || !std::isfinite(*size) || *size < 0) return std::nullopt;
  return size;
}

double hundredths(double v) { return std::round(v * 100) / 100; }

}  // namespace

double shown_width(double stored) {
  const double pixels = std::floor(stored * kDigitPixels + 0.5);
  if (pixels < kNarrowPixels) return hundredths(pixels / kNarrowPixels);
  return hundredths((pixels - kPaddingPixels) / kDigitPixels);
}

void SheetSizes::format(const Attributes& a) {
  has_format_ = true;
  default_height_ = size_of(a.find("defaultRowHeight"));
  if (const auto stored = size_of(a.find("defaultColWidth"))) default_width_ = shown_width(*stored);
  if (const std::string_view* base = a.find("baseColWidth")) {
    if (const auto chars = parse_number<uint8_t>(*base)) base_width_ = *chars;
  }
}

bool SheetSizes::column_range(const Attributes& a) {
  const auto first = parse_number<uint16_t>(a.get("min"));
  const auto last = parse_number<uint16_t>(a.get("max"));
  const uint16_t after = columns_.empty() ? 0 : columns_.back().last;
  if (!first || !last || *first <= after || *first > *last || *last > kMaxColumn) return false;
  const auto stored = size_of(a.find("width"));
  columns_.push_back({*first, *last, stored ? std::optional(shown_width(*stored)) : std::nullopt, is_true(a.get("hidden"))});
  return true;
}

void SheetSizes::row(uint32_t row, const Attributes& a) {
  const std::string_view* ht = a.find("ht");
  const std::string_view* hidden = a.find("hidden");
  if (!ht && !hidden) return;  // most rows: nothing to keep
  RowSize size{row, size_of(ht), hidden && is_true(*hidden)};
  if (size.height || size.hidden) rows_.push_back(size);
}

bool SheetSizes::add_rows_of(const SheetSizes& later) {
  if (later.has_format_ || !later.columns_.empty()) return false;
  rows_.insert(rows_.end(), later.rows_.begin(), later.rows_.end());
  return true;
}

std::size_t SheetSizes::apply(SheetRecord& sheet) const {
  sheet.default_height = default_height_.value_or(kFormatRowHeight);
  for (const RowSize& r : rows_) {
    const double height = r.height.value_or(sheet.default_height);
    if (height == sheet.default_height && !r.hidden) continue;  // some writers size every row
    sheet.rows.insert_or_assign(r.row, RowEntry{r.row, height, r.hidden});
  }

  // The default a file declares: its default width, or the base width padded to whole
  // multiples of 8 pixels, as programs draw a column that has no width of its own.
  const double declared = default_width_.value_or(
      hundredths((std::ceil((base_width_ * kDigitPixels + kPaddingPixels) / 8) * 8 - kPaddingPixels) / kDigitPixels));
  const bool tail = !columns_.empty() && columns_.back().last == kMaxColumn && !columns_.back().hidden &&
                    columns_.back().width;
  sheet.default_width = tail ? *columns_.back().width : declared;

  std::size_t made = 0;
  auto set = [&](uint32_t first, uint32_t last, double width, bool hidden) {
    if (width == sheet.default_width && !hidden) return;
    for (uint32_t col = first; col <= last; ++col) {
      const auto c = static_cast<uint16_t>(col);
      sheet.columns.insert_or_assign(c, ColumnEntry{c, width, hidden});
      ++made;
    }
  };
  uint32_t next = 1;  // the first column after the ranges so far
  for (const ColumnRange& c : columns_) {
    // Columns between ranges keep the declared default, which the tail replaced.
    if (tail) set(next, c.first - 1u, declared, false);
    set(c.first, c.last, c.width.value_or(sheet.default_width), c.hidden);
    next = c.last + 1u;
  }
  return made;
}

}  // namespace pelorix::xlsx
