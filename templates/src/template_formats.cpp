/*
 * Collects from a template worksheet the formats a rendered cell falls back on. These are each
 * cell's nonzero style keyed by row and column, the row attributes the book does not model (with
 * the row's style when customFormat is set), and the column ranges with their attributes and
 * styles. read first tries the part in pieces scanned in parallel and joins them in file order.
 * Failing that it scans the whole part, and failing that it parses it. It then sorts the cell keys
 * and rows for cell_xf, which looks a cell's style up in its own s, its row's style, its column
 * range, else 0.
 */
#include "pelorix/templates/template_formats.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <memory>
#include <numeric>
#include <optional>

#include "pelorix/base/parallel.h"
#include "pelorix/xlsx/references.h"
#include "pelorix/xlsx/worksheet.h"
#include "pelorix/xlsx/xml.h"

namespace pelorix::templates {
namespace {

// Text that does not start with digits gives 0. Text with trailing junk gives its leading digits:
// "12x" gives 12.
uint32_t number(std::string_view text) {
  uint32_t n = 0;
  std::from_chars(text.data(), text.data() + text.size(), n);
  return n;
}

bool is_true(std::string_view v) { return v == "1" || v == "true"; }

// The attributes of a row or column that the book does not model, written back as
// they were.
constexpr std::string_view kRowKept[] = {"s", "customFormat", "outlineLevel", "collapsed", "thickTop", "thickBot", "ph"};
constexpr std::string_view kColumnKept[] = {"style", "outlineLevel", "collapsed", "bestFit", "phonetic"};

// Each attribute present is written with its raw value, in the order of `names` rather than the
// tag's. Example: ` outlineLevel="1" collapsed="1"`.
template <std::size_t N>
std::string kept_attributes(const xlsx::Attributes& a, const std::string_view (&names)[N]) {
  std::string out;
  for (std::string_view name : names) {
    if (const std::string_view* v = a.find(name)) {
      out.append(" ").append(name).append("=\"").append(*v).append("\"");
    }
  }
  return out;
}

// A piece that cannot be read alone: the part is read whole.
struct PieceGaveUp {};

}  // namespace

class TemplateFormatsHandler final : public xlsx::XmlHandler {
 public:
  explicit TemplateFormatsHandler(TemplateFormats& out) : out_(out) {}

  // For a piece that starts at a row tag, after the part's head: a row numbered only by
  // counting cannot be placed.
  void continue_after_head() { row_known_ = false; }

  void start(std::string_view name, const xlsx::Attributes& a) override {
    // A cell without a readable r takes the column after the cell before it. A row resets the
    // column to 0, so the first unnumbered cell of a row is column 1.
    if (xlsx::same_name(name, "c")) {
      const std::string_view* r = a.find("r");
      if (const auto c = r ? xlsx::parse_cell_reference(*r) : std::nullopt) {
        column_ = c->column;
      } else {
        ++column_;
      }
      const std::string_view* s = a.find("s");
      // Only nonzero styles are recorded. Example: s="7" at B3 records the key of (3, 2) with 7.
      if (const uint32_t xf = s ? number(*s) : 0) {
        out_.cell_keys_.push_back(TemplateFormats::key(row_, column_));
        out_.cell_xfs_.push_back(xf);
      }
    } else if (xlsx::same_name(name, "row")) {
      const std::string_view* r = a.find("r");
      // A piece after the first starts at a row whose number before it is unknown, so an
      // unnumbered row there cannot be counted on. The piece gives up, and read then takes the
      // part whole.
      if (!r && !row_known_) throw PieceGaveUp{};
      row_ = r ? number(*r) : row_ + 1;
      row_known_ = true;
      column_ = 0;
      std::string kept = kept_attributes(a, kRowKept);
      if (!kept.empty()) {
        // Here s counts as the row's style only with customFormat true. Without it the row's style
        // is 0, though ` s="5"` is still kept among its attributes.
        const uint32_t style = is_true(a.get("customFormat")) ? number(a.get("s")) : 0;
        out_.rows_.push_back({row_, style, std::move(kept)});
      }
    } else if (xlsx::same_name(name, "col")) {
      std::string kept = kept_attributes(a, kColumnKept);
      if (!kept.empty()) {
        // min, max and style are taken as written; a missing one is 0.
        out_.columns_.push_back({number(a.get("min")), number(a.get("max")), std::move(kept)});
        out_.column_styles_.push_back(number(a.get("style")));
      }
    }
  }
  void end(std::string_view) override {}
  void text(std::string_view) override {}

 private:
  TemplateFormats& out_;
  uint32_t row_ = 0, column_ = 0;
  bool row_known_ = true;
};

// The pieces start at row tags given by worksheet_piece_starts. Fewer than two means there is
// nothing to split. nullopt sends read to its whole-part scan.
std::optional<TemplateFormats> TemplateFormats::read_in_pieces(std::string_view worksheet, std::size_t piece_bytes) {
  const std::vector<std::size_t> starts = xlsx::worksheet_piece_starts(worksheet, piece_bytes);
  const std::size_t n = starts.size();
  if (n < 2) return std::nullopt;
  std::vector<TemplateFormats> pieces(n);
  std::vector<std::unique_ptr<TemplateFormatsHandler>> handlers(n);
  for (std::size_t i = 0; i < n; ++i) handlers[i] = std::make_unique<TemplateFormatsHandler>(pieces[i]);
  // The head (the columns) goes with the first piece, which goes on from it.
  const std::optional<xlsx::OpenElements> open = xlsx::scan_xml_head(worksheet.substr(0, starts[0]), *handlers[0]);
  if (!open) return std::nullopt;
  for (std::size_t i = 1; i < n; ++i) handlers[i]->continue_after_head();
  std::vector<uint8_t> read(n, 0);
  parallel_for_each_task(n, [&](std::size_t i) {
    const std::size_t begin = starts[i], end = i + 1 < n ? starts[i + 1] : worksheet.size();
    try {
      // Only the last piece is told that it ends the part. A piece that gives up, or whose scan
      // fails, leaves its flag at 0.
      read[i] = xlsx::scan_xml_piece(worksheet.substr(begin, end - begin), *open, i + 1 == n, *handlers[i]);
    } catch (const PieceGaveUp&) {
    }
  });
  // If any piece failed, the pieces' results are dropped.
  if (std::find(read.begin(), read.end(), 0) != read.end()) return std::nullopt;
  // Joined in file order, as one walk over the part would have found them.
  TemplateFormats out = std::move(pieces[0]);
  for (std::size_t i = 1; i < n; ++i) {
    TemplateFormats& p = pieces[i];
    out.cell_keys_.insert(out.cell_keys_.end(), p.cell_keys_.begin(), p.cell_keys_.end());
    out.cell_xfs_.insert(out.cell_xfs_.end(), p.cell_xfs_.begin(), p.cell_xfs_.end());
    std::move(p.rows_.begin(), p.rows_.end(), std::back_inserter(out.rows_));
    std::move(p.columns_.begin(), p.columns_.end(), std::back_inserter(out.columns_));
    out.column_styles_.insert(out.column_styles_.end(), p.column_styles_.begin(), p.column_styles_.end());
  }
  return out;
}

TemplateFormats TemplateFormats::read(std::string_view worksheet, const std::string& part, std::size_t piece_bytes) {
  TemplateFormats out;
  if (std::optional<TemplateFormats> pieces = read_in_pieces(worksheet, piece_bytes)) {
    out = std::move(*pieces);
  } else if (TemplateFormatsHandler handler(out); !xlsx::scan_xml(worksheet, handler)) {
    out = TemplateFormats();
    TemplateFormatsHandler again(out);
    xlsx::parse_xml(worksheet, part, again);
  }
  // Written in order by every program; put in order otherwise.
  if (!std::is_sorted(out.cell_keys_.begin(), out.cell_keys_.end())) {
    std::vector<std::size_t> order(out.cell_keys_.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return out.cell_keys_[a] < out.cell_keys_[b]; });
    std::vector<uint64_t> keys;
    std::vector<uint32_t> xfs;
    for (std::size_t i : order) {
      keys.push_back(out.cell_keys_[i]);
      xfs.push_back(out.cell_xfs_[i]);
    }
    out.cell_keys_ = std::move(keys);
    out.cell_xfs_ = std::move(xfs);
  }
  auto by_row = [](const RowFormat& a, const RowFormat& b) { return a.row < b.row; };
  std::stable_sort(out.rows_.begin(), out.rows_.end(), by_row);
  // Each row is listed once, even when the template holds it twice.
  for (const RowFormat& r : out.rows_) {
    if (!r.attributes.empty() && (out.attributed_rows_.empty() || out.attributed_rows_.back() != r.row)) {
      out.attributed_rows_.push_back(r.row);
    }
  }
  return out;
}

template <class T>
const T* TemplateFormats::find_row(const std::vector<T>& rows, uint32_t row) {
  // Of rows with equal numbers, the first is found.
  const auto it = std::lower_bound(rows.begin(), rows.end(), row, [](const T& r, uint32_t n) { return r.row < n; });
  return it != rows.end() && it->row == row ? &*it : nullptr;
}

// A key holds the row above the low 16 bits and the column in them, as
// formatted_cells_missing_from takes them apart. `from` is a cursor the caller keeps between
// lookups.
uint32_t TemplateFormats::cell_xf(uint32_t row, uint32_t column, std::size_t& from) const {
  const uint64_t k = key(row, column);
  // A few steps on from where the last cell was looked up (every key before that place
  // lies before this cell when asked in order), else a search of what lies beyond, or
  // of all when asked out of order.
  std::size_t i = from <= cell_keys_.size() && (from == 0 || cell_keys_[from - 1] < k) ? from : 0;
  for (const std::size_t stop = std::min(i + 4, cell_keys_.size()); i < stop && cell_keys_[i] < k;) ++i;
  if (i < cell_keys_.size() && cell_keys_[i] < k) {
    i = std::lower_bound(cell_keys_.begin() + static_cast<std::ptrdiff_t>(i), cell_keys_.end(), k) - cell_keys_.begin();
  }
  from = i;
  if (i < cell_keys_.size() && cell_keys_[i] == k) return cell_xfs_[i];
  if (const RowFormat* r = find_row(rows_, row); r && r->style) return r->style;
  // Ranges are taken in the order read. The first one that begins past the column ends the search.
  for (std::size_t i = 0; i < columns_.size() && columns_[i].min <= column; ++i) {
    if (column <= columns_[i].max) return column_styles_[i];
  }
  return 0;
}

// A merge walk. `cells` must be in row-then-column order like the keys. Each formatted template
// cell that the book lacks comes back as a default CellData at its place.
std::vector<xlsx::CellData> TemplateFormats::formatted_cells_missing_from(
    const std::vector<xlsx::CellData>& cells) const {
  std::vector<xlsx::CellData> out;
  auto c = cells.begin();
  for (const uint64_t k : cell_keys_) {
    while (c != cells.end() && key(c->row, c->column) < k) ++c;
    if (c != cells.end() && key(c->row, c->column) == k) continue;
    xlsx::CellData& blank = out.emplace_back();
    blank.row = static_cast<uint32_t>(k >> 16);
    blank.column = static_cast<uint32_t>(k & 0xFFFF);
  }
  return out;
}

// The view points into rows_ and stays valid while this object lives. A row with no kept
// attributes gives an empty view.
std::string_view TemplateFormats::row_attributes(uint32_t row) const {
  const RowFormat* r = find_row(rows_, row);
  return r ? std::string_view(r->attributes) : std::string_view();
}

}  // namespace pelorix::templates
