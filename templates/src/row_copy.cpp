#include "row_copy.h"

#include <algorithm>
#include <charconv>

#include "pelorix/coordinate.h"
#include "pelorix/xlsx/references.h"

namespace pelorix::templates {
namespace {

using xlsx::CellData;

std::optional<uint32_t> number(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  uint32_t v = 0;
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), v);
  if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return v;
}

// The columns of a row's cells by their `r`, else one past the one before; nullopt
// unless they ascend.
std::optional<std::vector<uint32_t>> cell_columns(const std::vector<Element>& cells, std::string_view xml) {
  std::vector<uint32_t> out;
  out.reserve(cells.size());
  uint32_t last = 0;
  for (const Element& e : cells) {
    const std::optional<std::string_view> r = attribute(e.start_tag(xml), "r");
    const std::optional<Coordinate> at = r ? xlsx::parse_cell_reference(*r) : std::nullopt;
    if (r && !at) return std::nullopt;
    const uint32_t n = at ? at->column : last + 1;
    if (n <= last) return std::nullopt;
    out.push_back(last = n);
  }
  return out;
}

// Whether a template cell defines a shared formula (its <f t="shared" ref="...">):
// other cells of the part then refer to it by its index.
bool defines_shared_formula(std::string_view xml, const Element& cell, std::string_view part) {
  for (const Element& child : children(xml, cell, part)) {
    if (child.name != "f") continue;
    const std::string_view tag = child.start_tag(xml);
    if (attribute(tag, "t") == "shared" && attribute(tag, "ref")) return true;
  }
  return false;
}

// A row's start tag, with the `r`, size and spans the rendered row has. `size` is the
// book's, for a row whose size it set: what of it differs from the row's element is
// written (a height the row shows by default stays unwritten).
std::string row_tag(std::string_view template_tag, uint32_t row, const xlsx::RowData* size, double default_height,
                    uint32_t first_column, uint32_t last_column) {
  std::string tag = template_tag.empty() ? "<row r=\"" + std::to_string(row) + "\">" : opened(template_tag);
  if (!attribute(tag, "r")) tag = with_attribute(tag, "r", std::to_string(row));
  if (size) {
    const auto ht = attribute(tag, "ht");
    double shown = default_height;
    if (ht) std::from_chars(ht->data(), ht->data() + ht->size(), shown);
    if (shown != size->height) {
      tag = with_attribute(tag, "ht", xlsx::number_text(size->height));
      tag = with_attribute(tag, "customHeight", "1");
    }
    const auto hidden = attribute(tag, "hidden");
    if (size->hidden != (hidden == "1" || hidden == "true")) tag = with_attribute(tag, "hidden", size->hidden ? "1" : "0");
  }
  // Spans are a hint of the columns the row's cells cover: widened where a cell was
  // added beyond them.
  if (const auto spans = attribute(tag, "spans"); spans && first_column) {
    const std::size_t colon = spans->find(':');
    const auto from = number(spans->substr(0, colon)), to = number(colon == std::string_view::npos ? *spans : spans->substr(colon + 1));
    if (from && to && (first_column < *from || last_column > *to)) {
      tag = with_attribute(tag, "spans", std::to_string(std::min(first_column, *from)) + ":" +
                                             std::to_string(std::max(last_column, *to)));
    }
  }
  return tag;
}

}  // namespace

std::optional<RowCopy> RowCopy::plan(const xlsx::SheetData& sheet, std::string_view xml, const Element& cells,
                                     std::string_view part) {
  RowCopy copy(sheet, xml, cells);
  if (xml.size() > UINT32_MAX) return std::nullopt;

  // The changed rows: those with a cell that is not as loaded, and those resized.
  std::vector<uint32_t> changed;
  for (const CellData& c : sheet.cells) {
    copy.book_range_.add(c.row, c.column);
    if (!c.as_loaded && (changed.empty() || changed.back() != c.row)) changed.push_back(c.row);
  }
  if (const xlsx::SheetOriginData& o = sheet.origin; o.changes_only && o.first_row) {  // the cells left out too
    copy.book_range_.add(o.first_row, o.first_column);
    copy.book_range_.add(o.last_row, o.last_column);
  }
  std::vector<uint32_t> changed_rows;
  std::set_union(changed.begin(), changed.end(), sheet.origin.resized_rows.begin(), sheet.origin.resized_rows.end(),
                 std::back_inserter(changed_rows));

  // The template's rows: each one's number (by `r`, else one past the row before) and
  // place, ascending, and the elements of the changed ones.
  std::vector<Element> changed_elements;
  std::size_t next_changed = 0;
  bool in_order = true;
  for_each_child(xml, cells, part, [&](const Element& e) {
    const std::optional<std::string_view> r = attribute(e.start_tag(xml), "r");
    const uint32_t last = copy.numbers_.empty() ? 0 : copy.numbers_.back();
    const std::optional<uint32_t> n = r ? number(*r) : std::optional<uint32_t>(last + 1);
    in_order &= e.name == "row" && n && *n > last;
    if (!in_order) return;
    copy.numbers_.push_back(*n);
    copy.begins_.push_back(static_cast<uint32_t>(e.begin));
    while (next_changed < changed_rows.size() && changed_rows[next_changed] < *n) ++next_changed;
    if (next_changed < changed_rows.size() && changed_rows[next_changed] == *n) changed_elements.push_back(e);
  });
  if (!in_order) return std::nullopt;

  auto cell = sheet.cells.begin();
  auto element = changed_elements.begin();
  for (const uint32_t r : changed_rows) {
    ChangedRow& row = copy.changed_.emplace_back();
    row.row = r;
    cell = std::lower_bound(cell, sheet.cells.end(), r, [](const CellData& c, uint32_t n) { return c.row < n; });
    row.first_cell = static_cast<std::size_t>(cell - sheet.cells.begin());
    while (cell != sheet.cells.end() && cell->row == r) ++cell;
    row.end_cell = static_cast<std::size_t>(cell - sheet.cells.begin());
    if (!std::binary_search(copy.numbers_.begin(), copy.numbers_.end(), r)) continue;
    row.template_row = *element++;
    row.template_cells = children(xml, *row.template_row, part);
    for (const Element& e : row.template_cells) {
      if (e.name != "c") return std::nullopt;
    }
    auto columns = cell_columns(row.template_cells, xml);
    if (!columns) return std::nullopt;
    row.template_columns = std::move(*columns);
    // A changed cell that defines a shared formula would leave its users without it.
    std::size_t t = 0;
    for (std::size_t i = row.first_cell; i < row.end_cell; ++i) {
      const CellData& c = sheet.cells[i];
      while (t < row.template_columns.size() && row.template_columns[t] < c.column) ++t;
      if (!c.as_loaded && t < row.template_columns.size() && row.template_columns[t] == c.column &&
          defines_shared_formula(xml, row.template_cells[t], part)) {
        return std::nullopt;
      }
    }
  }
  return copy;
}

std::string RowCopy::rendered_rows_document() const {
  if (cells_.empty()) return std::string(xml_);
  std::string out(xml_.substr(0, cells_.start_tag_end));
  for (const ChangedRow& row : changed_) {
    if (row.template_row) out += row.template_row->bytes(xml_);
  }
  out += xml_.substr(cells_.content_end);
  return out;
}

void RowCopy::render_row(const ChangedRow& row, const xlsx::WorkbookData& book, const xlsx::CellXfs& xfs,
                         xlsx::DateSystem dates, std::string& out, std::string& scratch) const {
  const xlsx::SheetData& sheet = *sheet_;
  std::string cells;
  uint32_t first_column = 0, last_column = 0;
  auto cover = [&](uint32_t column) {
    if (!first_column) first_column = column;
    last_column = column;
  };
  // The template's cells and the book's, by column: a cell as loaded (or one the book
  // lacks, such as a formatted blank) stays as it stands, a changed or new one is
  // rendered, keeping what its template cell carries beyond value, formula and format.
  std::size_t t = 0;
  std::size_t b = row.first_cell;
  while (t < row.template_cells.size() || b < row.end_cell) {
    const uint32_t tc = t < row.template_cells.size() ? row.template_columns[t] : UINT32_MAX;
    const uint32_t bc = b < row.end_cell ? sheet.cells[b].column : UINT32_MAX;
    if (tc < bc || (tc == bc && sheet.cells[b].as_loaded)) {
      const Element& e = row.template_cells[t];
      const std::string_view tag = e.start_tag(xml_);
      if (attribute(tag, "r")) {
        cells.append(e.bytes(xml_));
      } else {  // numbered by its place, which a rendered cell before it may not keep
        cells += with_attribute(tag, "r", a1_text({row.row, static_cast<uint16_t>(tc)}));
        cells.append(xml_.substr(e.start_tag_end, e.end - e.start_tag_end));
      }
      cover(tc);
      ++t;
      if (tc == bc) ++b;
      continue;
    }
    const CellData& c = sheet.cells[b];
    const uint32_t xf = xfs.xf(c);
    if (c.kind != xlsx::CellKind::Empty || xf != 0 || c.has_formula) {
      // Value metadata, a picture's or a dynamic array's, belongs to the value it
      // came with, as does an array formula's range to its formula.
      const std::string kept =
          tc == bc ? attributes_except(row.template_cells[t].start_tag(xml_), {"r", "s", "t", "cm", "vm"})
                   : std::string();
      xlsx::append_cell_xml(cells, book, c, {xf, dates, xfs}, scratch, kept);
      cover(c.column);
    }
    if (tc == bc) ++t;
    ++b;
  }
  const xlsx::RowData* size = nullptr;
  if (std::binary_search(sheet.origin.resized_rows.begin(), sheet.origin.resized_rows.end(), row.row)) {
    const auto it = std::lower_bound(sheet.rows.begin(), sheet.rows.end(), row.row,
                                     [](const xlsx::RowData& r, uint32_t n) { return r.row < n; });
    if (it != sheet.rows.end() && it->row == row.row) size = &*it;
  }
  const std::string_view template_tag = row.template_row ? row.template_row->start_tag(xml_) : std::string_view();
  if (!row.template_row && !size && cells.empty()) return;  // nothing of the row to write
  out += row_tag(template_tag, row.row, size, sheet.default_height, first_column, last_column);
  out += cells;
  out += "</row>";
}

void RowCopy::write(const xlsx::WorkbookData& book, const xlsx::CellXfs& xfs, xlsx::DateSystem dates,
                    const std::function<void(std::string&&)>& sink, std::size_t piece_size,
                    const std::function<void(std::size_t)>& done_before) const {
  std::string out, scratch;
  std::size_t at = cells_.start_tag_end;  // the part's bytes before it are in `out` or handed on
  auto flush = [&](bool always) {
    if (!always && out.size() < piece_size) return;
    sink(std::move(out));
    out.clear();
    done_before(at);
  };
  // The template's bytes from `at` to `to`, in pieces.
  auto copy_to = [&](std::size_t to) {
    while (at < to) {
      const std::size_t room = out.size() < piece_size ? piece_size - out.size() : 1;
      const std::size_t n = std::min(to - at, room);
      out.append(xml_.substr(at, n));
      at += n;
      flush(false);
    }
  };
  const std::string_view start = cells_.start_tag(xml_);
  out += cells_.empty() ? opened(start) : std::string(start);
  const std::size_t content_end = cells_.empty() ? cells_.end : cells_.content_end;
  for (const ChangedRow& row : changed_) {
    std::size_t begin = content_end, end = content_end;
    if (row.template_row) {
      begin = row.template_row->begin;
      end = row.template_row->end;
    } else if (const auto next = std::upper_bound(numbers_.begin(), numbers_.end(), row.row); next != numbers_.end()) {
      begin = end = begins_[static_cast<std::size_t>(next - numbers_.begin())];
    }
    copy_to(begin);
    render_row(row, book, xfs, dates, out, scratch);
    at = end;
    flush(false);
  }
  copy_to(content_end);
  out += cells_.empty() ? std::string("</sheetData>") : std::string(xml_.substr(cells_.content_end, cells_.end - cells_.content_end));
  flush(true);
}

}  // namespace pelorix::templates
