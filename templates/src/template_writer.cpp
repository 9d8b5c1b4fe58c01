#include "pelorix/templates/template_writer.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "pelorix/base/parallel.h"
#include "pelorix/templates/template_formats.h"
#include "pelorix/templates/template_package.h"
#include "pelorix/templates/template_reading.h"
#include "pelorix/templates/template_strings.h"
#include "pelorix/templates/template_styles.h"
#include "pelorix/templates/worksheet_layout.h"
#include "pelorix/xlsx/comments.h"
#include "pelorix/xlsx/error.h"
#include "pelorix/xlsx/output_file.h"
#include "pelorix/xlsx/sheet_xml.h"
#include "pelorix/xlsx/style_sheet.h"
#include "pelorix/xlsx/writer.h"
#include "pelorix/xlsx/references.h"
#include "pelorix/xlsx/zip_writer.h"
#include "row_copy.h"

namespace pelorix::templates {
namespace {

using xlsx::CommentData;
using xlsx::SheetData;
using xlsx::WorkbookData;

constexpr std::string_view kRelationshipsNamespace =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// A sheet the template lacks is written into this one.
constexpr std::string_view kNewWorksheet =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
    "<sheetViews><sheetView workbookViewId=\"0\"/></sheetViews><sheetData/>"
    "<pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" footer=\"0.3\"/>"
    "</worksheet>";

// The longest <dimension> there is: a sheet's is written in a slot this long (padded
// inside its tag) before its cells, and filled once they are written.
constexpr std::string_view kWidestDimension = "<dimension ref=\"A1:XFD1048576\"/>";

bool is_hidden(std::string_view state) { return state == "hidden" || state == "veryHidden"; }

double number_or(std::optional<std::string_view> text, double fallback) {
  if (!text) return fallback;
  double v = fallback;
  std::from_chars(text->data(), text->data() + text->size(), v);
  return v;
}

// The cells' formats: a style id's from the book's styles (the checks made them), else
// the template's. Date-times without a style id that fall on a format not showing
// dates get that format with the default date-time format, made before the sheet is
// rendered (rendering only reads). A text the template's shared strings hold plainly
// refers to its entry there.
class TemplateXfs final : public xlsx::CellXfs {
 public:
  TemplateXfs(const xlsx::CellChecks& checks, TemplateFormats formats, const TemplateStrings& strings)
      : checks_(checks), formats_(std::move(formats)), strings_(strings) {}

  uint32_t xf(const xlsx::CellData& c) const override {
    if (c.style != xlsx::kNoStyle) return checks_.xf(c);
    const uint32_t xf = formats_.cell_xf(c.row, c.column, from_);
    if (c.kind != xlsx::CellKind::DateTime) return xf;
    const auto it = dates_.find(xf);
    return it == dates_.end() ? xf : it->second;
  }
  std::string_view row_attributes(uint32_t row) const override { return formats_.row_attributes(row); }
  std::span<const uint32_t> rows_with_attributes() const override { return formats_.rows_with_attributes(); }
  std::optional<uint32_t> shared_string(std::string_view text) const override { return strings_.index_of(text); }
  const TemplateFormats& formats() const { return formats_; }

  // The formats the sheet's unstyled date-times need; `date_format` makes the number
  // format's id on first use.
  // A copied sheet renders only its changed cells (`changed_only`).
  template <class DateFormat>
  void prepare_dates(const SheetData& sheet, bool changed_only, TemplateStyles& styles, DateFormat&& date_format) {
    std::size_t from = 0;  // the cells come in sheet order
    for (const xlsx::CellData& c : sheet.cells) {
      if (c.kind != xlsx::CellKind::DateTime || c.style != xlsx::kNoStyle || (changed_only && c.as_loaded)) continue;
      const uint32_t xf = formats_.cell_xf(c.row, c.column, from);
      if (!styles.is_date(xf) && !dates_.contains(xf)) dates_[xf] = styles.with_number_format(xf, date_format());
    }
  }

 private:
  const xlsx::CellChecks& checks_;
  TemplateFormats formats_;
  const TemplateStrings& strings_;
  absl::flat_hash_map<uint32_t, uint32_t> dates_;
  mutable std::size_t from_ = 0;  // the sheet is rendered in order, by one thread
};

// The comments a template part holds, as a write of them would hold them (one per
// cell, in sheet order), to tell whether the book changed them.
std::vector<CommentData> template_comments(const xlsx::Archive& archive, const std::string& part) {
  SheetData sheet;
  for (const CommentHandle& handle : xlsx::read_comments(archive, part)) {
    const auto c = handle.read();
    sheet.comments.push_back({c->coordinate.row, c->coordinate.column, c->author, c->text});
  }
  return xlsx::comments_to_write(sheet);
}

bool same_comments(const std::vector<CommentData>& a, const std::vector<CommentData>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const CommentData& x, const CommentData& y) {
    return x.row == y.row && x.column == y.column && x.author == y.author && x.text == y.text;
  });
}

// What a written sheet does with its comments.
enum class CommentsPlan : uint8_t { None, Keep, Write, Remove };

// One sheet of the book, and where it goes.
struct SheetJob {
  const SheetData* sheet = nullptr;
  const TemplateSheet* from = nullptr;  // nullptr: a sheet the template lacks
  std::string part;
  std::optional<WorksheetLayout> layout;
  std::optional<TemplateXfs> xfs;  // a new sheet's: no template formats
  std::vector<CommentData> comments;  // comments_to_write's
  std::optional<RelationshipsPart> relationships;
  CommentsPlan comments_plan = CommentsPlan::None;
  std::string comments_part, vml_part, legacy_drawing_id;
  std::size_t comments_number = 0;  // keeps the drawing's shape ids apart
  // A sheet loaded from this very part: its unchanged rows copied from the part's
  // bytes, held here, rather than rendered.
  xlsx::PartBytes xml;
  std::optional<RowCopy> copy;
};

// Whether the book's merged ranges are those of the template's <mergeCells> `e`
// (nullptr: none), in order.
bool same_merges(const xlsx::SheetData& sheet, const WorksheetLayout& layout, const Element* e, std::string_view part) {
  if (!e) return sheet.merges.empty();
  const std::vector<Element> cells = children(layout.xml(), *e, part);
  if (cells.size() != sheet.merges.size()) return false;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const auto ref = attribute(cells[i].start_tag(layout.xml()), "ref");
    const auto range = ref ? xlsx::parse_range_reference(*ref) : std::nullopt;
    const xlsx::MergeData& m = sheet.merges[i];
    if (!range || range->start_row != m.start_row || range->end_row != m.end_row || range->start_col != m.start_col ||
        range->end_col != m.end_col) {
      return false;
    }
  }
  return true;
}

// A loaded sheet's <cols>: each template column range as the file has it (widths are
// never converted back and forth), but for the columns whose size the book set, cut
// out of their ranges and written with the book's size and the range's other
// attributes.
std::string copied_columns(const SheetData& sheet, const WorksheetLayout& layout, const Element* e,
                           std::string_view part) {
  const std::vector<uint32_t>& resized = sheet.origin.resized_columns;
  const std::string_view xml = layout.xml();
  if (resized.empty()) return e ? std::string(e->bytes(xml)) : std::string();
  auto book_column = [&](uint32_t c) -> const xlsx::ColumnData* {
    const auto it = std::lower_bound(sheet.columns.begin(), sheet.columns.end(), c,
                                     [](const xlsx::ColumnData& d, uint32_t n) { return d.column < n; });
    return it != sheet.columns.end() && it->column == c ? &*it : nullptr;
  };
  auto resized_col = [&](std::string tag, uint32_t c) {
    const xlsx::ColumnData* d = book_column(c);
    tag = with_attribute(with_attribute(tag, "min", std::to_string(c)), "max", std::to_string(c));
    if (d) {
      tag = with_attribute(tag, "width", xlsx::number_text(xlsx::stored_width(d->width)));
      tag = with_attribute(tag, "customWidth", "1");
      if (d->hidden || attribute(tag, "hidden")) tag = with_attribute(tag, "hidden", d->hidden ? "1" : "0");
    }
    return tag;
  };
  std::vector<std::pair<uint32_t, std::string>> out;  // by first column
  std::vector<bool> placed(resized.size());
  for (const Element& col : e ? children(xml, *e, part) : std::vector<Element>()) {
    const std::string tag(col.start_tag(xml));
    const auto min = attribute(tag, "min"), max = attribute(tag, "max");
    uint32_t first = 0, last = 0;
    if (!min || !max || std::from_chars(min->data(), min->data() + min->size(), first).ec != std::errc() ||
        std::from_chars(max->data(), max->data() + max->size(), last).ec != std::errc()) {
      out.emplace_back(0, std::string(col.bytes(xml)));  // no range to cut: kept as it is
      continue;
    }
    const auto from = std::lower_bound(resized.begin(), resized.end(), first);
    const auto to = std::upper_bound(resized.begin(), resized.end(), last);
    if (from == to) {
      out.emplace_back(first, std::string(col.bytes(xml)));
      continue;
    }
    uint32_t next = first;
    for (auto it = from; it != to; ++it) {
      placed[static_cast<std::size_t>(it - resized.begin())] = true;
      if (next < *it) {
        out.emplace_back(next, with_attribute(with_attribute(tag, "min", std::to_string(next)), "max",
                                              std::to_string(*it - 1)));
      }
      out.emplace_back(*it, resized_col(tag, *it));
      next = *it + 1;
    }
    if (next <= last) {
      out.emplace_back(next, with_attribute(with_attribute(tag, "min", std::to_string(next)), "max", std::to_string(last)));
    }
  }
  for (std::size_t i = 0; i < resized.size(); ++i) {
    if (!placed[i]) out.emplace_back(resized[i], resized_col("<col/>", resized[i]));
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string cols = e ? opened(e->start_tag(xml)) : std::string("<cols>");
  for (const auto& [first, element] : out) cols += element;
  return cols + "</cols>";
}

// The template's <dimension> where it covers the book's cells, else one that covers
// both.
std::string copied_dimension(const Element& e, const WorksheetLayout& layout, const xlsx::UsedRange& book) {
  const std::string_view xml = layout.xml();
  const auto ref = attribute(e.start_tag(xml), "ref");
  std::optional<MergedRange> range;
  if (ref) {
    if (const auto one = xlsx::parse_cell_reference(*ref)) range = MergedRange{one->row, one->row, one->column, one->column};
    else range = xlsx::parse_range_reference(*ref);
  }
  if (!range) return xlsx::dimension_xml(book);
  if (book.first_row == 0 || (book.first_row >= range->start_row && book.last_row <= range->end_row &&
                              book.first_column >= range->start_col && book.last_column <= range->end_col)) {
    return std::string(e.bytes(xml));
  }
  xlsx::UsedRange both = book;
  both.add(range->start_row, range->start_col);
  both.add(range->end_row, range->end_col);
  return xlsx::dimension_xml(both);
}

// A new part's name: `stem` N `extension` for the first N from 1 that names no part.
class PartNames {
 public:
  explicit PartNames(const xlsx::Archive& archive) : archive_(archive) {}
  std::string unused(std::string_view stem, std::string_view extension, std::size_t* number = nullptr) {
    for (std::size_t n = 1;; ++n) {
      std::string name = std::string(stem) + std::to_string(n) + std::string(extension);
      if (archive_.contains(name) || !taken_.insert(name).second) continue;
      if (number) *number = n;
      return name;
    }
  }

 private:
  const xlsx::Archive& archive_;
  std::set<std::string> taken_;
};

// The sheet with the template's formatted cells it lacks added as empty cells; nullopt
// when it lacks none.
std::optional<SheetData> with_template_blanks(const SheetData& sheet, const TemplateFormats& formats) {
  std::vector<xlsx::CellData> blanks = formats.formatted_cells_missing_from(sheet.cells);
  if (blanks.empty()) return std::nullopt;
  SheetData out = xlsx::without_cells(sheet);
  out.cells.resize(sheet.cells.size() + blanks.size());
  std::merge(sheet.cells.begin(), sheet.cells.end(), blanks.begin(), blanks.end(), out.cells.begin(),
             [](const xlsx::CellData& a, const xlsx::CellData& b) {
               return a.row != b.row ? a.row < b.row : a.column < b.column;
             });
  return out;
}

// The sheet's worksheet into the archive: the template's bytes with the book's
// pieces, the cells compressed on the pool as they are rendered. The head, with the
// dimension, goes in once the cells are known.
void stream_sheet(const WorkbookData& book, SheetJob& job, xlsx::DateSystem dates, xlsx::ZipWriter& zip,
                  const std::string& name) {
  const TemplateXfs& xfs = *job.xfs;
  const RowCopy* copy = job.copy ? &*job.copy : nullptr;
  const std::optional<SheetData> blanks = copy ? std::nullopt : with_template_blanks(*job.sheet, xfs.formats());
  const SheetData& sheet = blanks ? *blanks : *job.sheet;
  const WorksheetLayout& layout = *job.layout;
  const std::size_t part = zip.begin_part(name);
  std::size_t head_place = 0, dimension_at = std::string::npos;
  xlsx::UsedRange used;
  std::string head, out;
  layout.compose(out, [&](Piece piece, const Element* e, std::string& o) {
    switch (piece) {
      case Piece::Dimension:
        if (copy) {
          if (e) o += copied_dimension(*e, layout, copy->book_range());
          break;
        }
        dimension_at = o.size();
        o.append(kWidestDimension.size(), ' ');
        break;
      case Piece::SheetFormat:
        if (!e) {
          o += xlsx::sheet_format_xml(sheet);
        } else if (const std::string_view tag = e->start_tag(layout.xml());
                   number_or(attribute(tag, "defaultRowHeight"), -1) == sheet.default_height) {
          o += e->bytes(layout.xml());
        } else {
          // The template's element, its other attributes and content kept.
          std::string edited = with_attribute(tag, "defaultRowHeight", xlsx::number_text(sheet.default_height));
          o += with_attribute(edited, "customHeight", "1");
          o += layout.xml().substr(e->start_tag_end, e->end - e->start_tag_end);
        }
        break;
      case Piece::Columns:
        if (copy) {
          o += copied_columns(sheet, layout, e, name);
          break;
        }
        o += xlsx::columns_xml(sheet, xfs.formats().columns());
        break;
      case Piece::SheetData: {
        head = std::move(o);
        o.clear();
        head_place = zip.reserve_piece(part);
        const auto to_zip = [&](std::string&& piece) { zip.add_piece(part, std::move(piece)); };
        if (copy) {
          // The part's bytes go as they are copied: the write holds little more of it
          // than the pieces being compressed.
          xlsx::PartBytes& xml = job.xml;
          copy->write(book, xfs, dates, to_zip, xlsx::ZipWriter::kPieceSize,
                      [&xml](std::size_t offset) { xml.release_before(offset); });
          break;
        }
        xlsx::SheetDataStream cells(sheet, xfs, to_zip, xlsx::ZipWriter::kPieceSize, dates);
        cells.add(book, sheet.cells);
        used = cells.finish();
        break;
      }
      case Piece::MergeCells:
        if (copy && same_merges(sheet, layout, e, name)) {
          if (e) o += e->bytes(layout.xml());
          break;
        }
        o += xlsx::merge_cells_xml(sheet);
        break;
      case Piece::LegacyDrawing:
        if (job.comments_plan == CommentsPlan::Keep && e) {
          o += e->bytes(layout.xml());
        } else if (!job.legacy_drawing_id.empty()) {
          // Declares its prefix: a template's root need not.
          o += "<legacyDrawing xmlns:r=\"" + std::string(kRelationshipsNamespace) + "\" r:id=\"";
          xlsx::append_xml_attribute(o, job.legacy_drawing_id);
          o += "\"/>";
        } else if (e && job.comments_plan == CommentsPlan::None) {
          o += e->bytes(layout.xml());  // a drawing of something other than comments
        }
        break;
    }
  });
  zip.add_piece(part, std::move(out));
  if (dimension_at != std::string::npos) {
    std::string dimension = xlsx::dimension_xml(used);
    dimension.insert(dimension.size() - 2, kWidestDimension.size() - dimension.size(), ' ');
    head.replace(dimension_at, dimension.size(), dimension);
  }
  zip.set_piece(part, head_place, std::move(head));
}

// The comments of a sheet: kept when the book holds the template's, else written into
// the template's parts (or new ones), or removed with them.
void plan_comments(TemplatePackage& package, PartNames& names, SheetJob& job, std::set<std::string>& dropped) {
  RelationshipsPart& rels = *job.relationships;
  const RelationshipsPart::Entry* comments = rels.find_type("comments");
  const RelationshipsPart::Entry* vml = rels.find_type("vmlDrawing");
  const xlsx::Archive& archive = package.archive();
  std::vector<CommentData> existing;
  if (comments && archive.contains(rels.target_part(*comments))) {
    existing = template_comments(archive, rels.target_part(*comments));
  }
  if (same_comments(existing, job.comments)) {
    job.comments_plan = job.comments.empty() ? CommentsPlan::None : CommentsPlan::Keep;
    return;
  }
  if (job.comments.empty()) {
    job.comments_plan = CommentsPlan::Remove;
    const std::string part = rels.target_part(*comments);
    dropped.insert(part);
    package.content_types().remove_override(part);
    rels.remove(comments->id);
    if (vml) {
      dropped.insert(rels.target_part(*vml));
      rels.remove(vml->id);
    }
    return;
  }
  job.comments_plan = CommentsPlan::Write;
  if (comments) {
    job.comments_part = rels.target_part(*comments);
  } else {
    job.comments_part = names.unused("xl/comments", ".xml");
    package.content_types().add_override(job.comments_part, kinds::kCommentsType);
    rels.add("comments", job.comments_part);
  }
  if (vml) {
    job.vml_part = rels.target_part(*vml);
    job.legacy_drawing_id = vml->id;
  } else {
    job.vml_part = names.unused("xl/drawings/vmlDrawing", ".vml");
    package.content_types().add_default("vml", kinds::kVmlType);
    job.legacy_drawing_id = rels.add("vmlDrawing", job.vml_part);
  }
}

// The workbook part with the book's sheet names and states, the added sheets, and a
// full calculation asked for on opening.
std::string edited_workbook(TemplatePackage& package, const std::vector<SheetJob>& jobs,
                            const std::vector<std::string>& added_ids) {
  const std::string& xml = package.workbook_xml();
  const std::vector<Element>& sheets = package.sheet_elements();
  Splice splice(xml);
  // Every sheet in workbook order: the template's <sheet> start tags, then the added
  // sheets', as they will be written, and whether each is hidden.
  std::vector<std::string> tags;
  std::vector<bool> hidden;
  for (const Element& e : sheets) {
    tags.emplace_back(e.start_tag(xml));
    hidden.push_back(is_hidden(decode_entities(attribute(tags.back(), "state").value_or(""))));
  }
  std::size_t added = 0;
  uint32_t sheet_id = package.highest_sheet_id();
  for (const SheetJob& job : jobs) {
    const SheetData& sheet = *job.sheet;
    // States a file does not know are visible, as a new file writes them.
    const std::string state = is_hidden(sheet.state) ? sheet.state : "visible";
    const std::size_t i = job.from ? job.from->element : tags.size();
    if (!job.from) {
      tags.push_back("<sheet xmlns:r=\"" + std::string(kRelationshipsNamespace) + "\" sheetId=\"" +
                     std::to_string(++sheet_id) + "\" r:id=\"" + escape_xml(added_ids[added++]) + "\"/>");
      hidden.push_back(false);
    }
    if (!job.from || job.from->name != sheet.name) tags[i] = with_attribute(tags[i], "name", escape_xml(sheet.name));
    if (!job.from || job.from->state != state) tags[i] = with_attribute(tags[i], "state", state);
    hidden[i] = is_hidden(state);
  }
  // A file needs a visible sheet: the first, when all are hidden.
  if (!tags.empty() && std::all_of(hidden.begin(), hidden.end(), [](bool h) { return h; })) {
    tags[0] = with_attribute(tags[0], "state", "visible");
    hidden[0] = false;
  }
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    if (tags[i] != sheets[i].start_tag(xml)) splice.replace(sheets[i].begin, sheets[i].start_tag_end, tags[i]);
  }
  std::string new_sheets;
  for (std::size_t i = sheets.size(); i < tags.size(); ++i) new_sheets += tags[i];
  if (!new_sheets.empty()) {
    const Element* e = package.sheets_element();
    if (!e) throw xlsx::Error(package.package().workbook_part + ": the workbook lists no sheets");
    if (e->empty()) splice.replace(e->begin, e->end, opened(e->start_tag(xml)) + new_sheets + "</sheets>");
    else splice.insert(e->content_end, new_sheets);
  }
  const auto& children = package.workbook_outline().children;
  if (const Element* views = find_element(children, "bookViews")) {
    for (const Element& view : templates::children(xml, *views, package.package().workbook_part)) {
      if (view.name != "workbookView") continue;
      const std::size_t active = static_cast<std::size_t>(number_or(attribute(view.start_tag(xml), "activeTab"), 0));
      if (active < hidden.size() && !hidden[active]) continue;
      const auto shown = std::find(hidden.begin(), hidden.end(), false) - hidden.begin();
      std::string tag = with_attribute(view.start_tag(xml), "activeTab", std::to_string(shown));
      if (attribute(tag, "firstSheet")) tag = with_attribute(tag, "firstSheet", std::to_string(shown));
      splice.replace(view.begin, view.start_tag_end, tag);
    }
  }
  if (const Element* calc = find_element(children, "calcPr")) {
    splice.replace(calc->begin, calc->start_tag_end, with_attribute(calc->start_tag(xml), "fullCalcOnLoad", "1"));
  } else {
    // After the elements the format puts before it, before the others.
    static constexpr std::string_view kAfter[] = {"oleSize", "customWorkbookViews", "pivotCaches", "smartTagPr",
                                                  "smartTagTypes", "webPublishing", "fileRecoveryPr",
                                                  "webPublishObjects", "extLst"};
    std::size_t at = package.workbook_outline().root.content_end;
    for (const Element& child : children) {
      if (std::find(std::begin(kAfter), std::end(kAfter), child.name) != std::end(kAfter)) {
        at = child.begin;
        break;
      }
    }
    splice.insert(at, "<calcPr fullCalcOnLoad=\"1\"/>");
  }
  return splice.apply();
}

// The sheets' names in workbook order, the template's beyond the book and its chart
// sheets included, as the file will hold them.
std::vector<std::string> file_sheet_names(const TemplatePackage& package, const WorkbookData& book) {
  const std::string& xml = package.workbook_xml();
  std::vector<std::string> names;
  std::size_t written = 0;
  for (std::size_t i = 0; i < package.sheet_elements().size(); ++i) {
    std::string name = decode_entities(attribute(package.sheet_elements()[i].start_tag(xml), "name").value_or(""));
    for (std::size_t w = 0; w < package.worksheets().size() && w < book.sheets.size(); ++w) {
      if (package.worksheets()[w].element == i) {
        name = book.sheets[w].name;
        ++written;
      }
    }
    names.push_back(std::move(name));
  }
  for (std::size_t i = written; i < book.sheets.size(); ++i) names.push_back(book.sheets[i].name);
  return names;
}

// The file, handed to `sink` in order.
void write_template(const WorkbookData& book, const xlsx::StyleTable& styles, TemplateReading& reading,
                    const std::function<void(std::string_view)>& sink) {
  TemplatePackage& package = reading.package();
  const xlsx::Archive& archive = package.archive();
  xlsx::check_sheet_names(file_sheet_names(package, book));

  // The book's formats after the template's.
  const auto& styles_part = package.package().styles_part;
  const bool has_styles = styles_part && archive.contains(*styles_part);
  TemplateStyles template_styles = has_styles ? TemplateStyles(read_part(archive, *styles_part), *styles_part)
                                              : TemplateStyles();
  xlsx::StyleSheet style_sheet(xlsx::StyleSheet::Counts{
      template_styles.size(StyleList::Fonts), template_styles.size(StyleList::Fills),
      template_styles.size(StyleList::Borders), template_styles.size(StyleList::CellFormats),
      template_styles.next_number_format_id()});
  xlsx::CellChecks checks(styles, style_sheet, /*unstyled_dates=*/false);
  // Date-times are written in the template's date system, whatever the book's: their
  // instants stay.
  const xlsx::DateSystem dates = package.package().date_system;
  checks.set_date_system(dates);
  std::vector<std::vector<CommentData>> comments;
  for (const SheetData& sheet : book.sheets) {
    comments.push_back(xlsx::check_sheet(sheet));
    checks.begin_sheet();
    checks.check(book, sheet, sheet.cells);
  }
  template_styles.append(StyleList::NumberFormats, style_sheet.num_fmts(), style_sheet.num_fmt_count());
  const xlsx::StyleSheet::Counts counts = style_sheet.counts();
  template_styles.append(StyleList::Fonts, style_sheet.fonts(), counts.fonts - template_styles.size(StyleList::Fonts));
  template_styles.append(StyleList::Fills, style_sheet.fills(), counts.fills - template_styles.size(StyleList::Fills));
  template_styles.append(StyleList::Borders, style_sheet.borders(),
                         counts.borders - template_styles.size(StyleList::Borders));
  template_styles.append(StyleList::CellFormats, style_sheet.cell_xfs(),
                         counts.cell_xfs - template_styles.size(StyleList::CellFormats));

  // Each sheet of the book to the template's worksheet at its place, or to a new one.
  PartNames names(archive);
  std::vector<SheetJob> jobs(book.sheets.size());
  std::vector<std::string> added_ids;
  RelationshipsPart& workbook_rels = package.workbook_relationships();
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    SheetJob& job = jobs[i];
    job.sheet = &book.sheets[i];
    job.comments = std::move(comments[i]);
    if (i < package.worksheets().size()) {
      job.from = &package.worksheets()[i];
      job.part = job.from->part;
    } else {
      job.part = names.unused("xl/worksheets/sheet", ".xml");
      added_ids.push_back(workbook_rels.add("worksheet", job.part));
      package.content_types().add_override(job.part, kinds::kWorksheetType);
    }
  }
  // The formats of the template's worksheets (read and outlined ahead), on the pool. A
  // sheet's refusal is the first of its inflating, its formats (expat words them, as
  // read does) and its layout; the sheets' refusals come in workbook order.
  std::vector<std::exception_ptr> failures(jobs.size());
  parallel_for_each_task(jobs.size(), [&](std::size_t i) {
    SheetJob& job = jobs[i];
    try {
      if (!job.from) {
        if (job.sheet->origin.changes_only) throw WholeSheetsNeeded{};
        job.xfs.emplace(checks, TemplateFormats::read(kNewWorksheet, job.part), reading.strings());
        job.layout.emplace(kNewWorksheet, job.part);
        return;
      }
      TemplateReading::Worksheet& w = reading.worksheet(i);
      if (w.unread) std::rethrow_exception(w.unread);
      if (w.not_laid_out) {
        TemplateFormats::read(w.xml.view(), job.part);  // refuses it in expat's words, as read does
        std::rethrow_exception(w.not_laid_out);
      }
      job.layout = std::move(w.layout);
      // A sheet loaded from this very part, and not restructured since, is copied: only
      // the formats of the rows it renders are read.
      const xlsx::SheetOriginData& origin = job.sheet->origin;
      const Element* cells = job.layout->cells_in_part();
      if (cells && origin.fingerprint && !origin.restructured &&
          origin.fingerprint == xlsx::worksheet_fingerprint(package.archive(), package.package(), job.part)) {
        job.xml = std::move(w.xml);
        job.copy = RowCopy::plan(*job.sheet, job.xml.view(), *cells, job.part);
        if (job.copy) {
          job.xfs.emplace(checks, TemplateFormats::read(job.copy->rendered_rows_document(), job.part),
                          reading.strings());
          return;
        }
        w.xml = std::move(job.xml);
      }
      if (origin.changes_only) throw WholeSheetsNeeded{};
      job.xfs.emplace(checks, TemplateFormats::read(w.xml.view(), job.part), reading.strings());
      w.xml = xlsx::PartBytes();
    } catch (...) {
      failures[i] = std::current_exception();
    }
  });
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
  reading.refuse_what_read_refuses();

  // Formats for dates and the comments' parts: one sheet after the other.
  std::optional<uint32_t> date_format;
  auto date_format_id = [&] {
    if (!date_format) {
      date_format = template_styles.next_number_format_id();
      std::string entry = "<numFmt numFmtId=\"" + std::to_string(*date_format) + "\" formatCode=\"";
      xlsx::append_xml_attribute(entry, xlsx::StyleSheet::kDateTimeFormat);
      template_styles.append(StyleList::NumberFormats, entry + "\"/>", 1);
    }
    return *date_format;
  };
  std::set<std::string> dropped;
  std::size_t comments_number = 0;
  for (SheetJob& job : jobs) {
    job.xfs->prepare_dates(*job.sheet, job.copy.has_value(), template_styles, date_format_id);
    job.relationships.emplace(archive, job.part);
    plan_comments(package, names, job, dropped);
    if (job.comments_plan == CommentsPlan::Write) job.comments_number = ++comments_number;
  }

  // The parts that change, by name; the calculation chain goes, as it lists cells that
  // may be no more.
  absl::flat_hash_map<std::string, std::string> replaced;
  if (const auto chain = package.calc_chain_part()) {
    dropped.insert(*chain);
    package.content_types().remove_override(*chain);
    if (const RelationshipsPart::Entry* r = workbook_rels.find_type("calcChain")) workbook_rels.remove(r->id);
  }
  replaced[package.package().workbook_part] = edited_workbook(package, jobs, added_ids);
  if (template_styles.changed()) {
    if (has_styles) {
      replaced[*styles_part] = template_styles.render();
    } else {
      const std::string part = "xl/styles.xml";
      replaced[part] = template_styles.render();
      workbook_rels.add("styles", part);
      package.content_types().add_override(part, kinds::kStylesType);
    }
  }
  for (SheetJob& job : jobs) {
    if (job.comments_plan == CommentsPlan::Write) {
      replaced[job.comments_part] = xlsx::comments_xml(job.comments);
      replaced[job.vml_part] = xlsx::comments_vml(job.comments, job.comments_number);
    }
    if (job.relationships->changed()) replaced[job.relationships->part()] = job.relationships->render();
  }
  if (workbook_rels.changed()) replaced[workbook_rels.part()] = workbook_rels.render();
  if (package.content_types().changed()) replaced[std::string(ContentTypes::kPart)] = package.content_types().render();

  // The template's entries in their order, each copied, replaced, written from the book
  // or left out; then the new parts. Parts are matched by entry, as names may differ in
  // case.
  absl::flat_hash_map<int64_t, std::string*> by_entry;
  for (auto& [name, bytes] : replaced) {
    if (const int64_t e = archive.locate(name); e >= 0) by_entry[e] = &bytes;
  }
  absl::flat_hash_map<int64_t, SheetJob*> sheet_entries;
  for (SheetJob& job : jobs) {
    if (job.from) sheet_entries[archive.locate(job.part)] = &job;
  }
  absl::flat_hash_set<int64_t> dropped_entries;
  for (const std::string& name : dropped) dropped_entries.insert(archive.locate(name));
  xlsx::ZipWriter zip;
  const std::vector<std::string> entries = archive.names();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto e = static_cast<int64_t>(i);
    if (archive.locate(entries[i]) != e || dropped_entries.contains(e)) continue;  // a second entry of one name
    if (const auto sheet = sheet_entries.find(e); sheet != sheet_entries.end()) {
      stream_sheet(book, *sheet->second, dates, zip, entries[i]);
    } else if (const auto it = by_entry.find(e); it != by_entry.end()) {
      zip.add(entries[i], std::move(*it->second));
    } else {
      zip.add_copy(archive, entries[i], entries[i]);
    }
  }
  std::vector<std::string> new_parts;
  for (const auto& [name, bytes] : replaced) {
    if (archive.locate(name) < 0) new_parts.push_back(name);
  }
  std::sort(new_parts.begin(), new_parts.end());
  for (const std::string& name : new_parts) zip.add(name, std::move(replaced[name]));
  for (SheetJob& job : jobs) {
    if (!job.from) stream_sheet(book, job, dates, zip, job.part);
  }
  zip.finish(sink);
}

}  // namespace

std::string render_into_template(const WorkbookData& book, const xlsx::StyleTable& styles,
                                  std::string_view template_bytes, const xlsx::ReadLimits& limits) {
  TemplateReading reading([&] { return std::optional(template_bytes); }, limits, book.sheets.size());
  reading.loaded();
  std::string out;
  write_template(book, styles, reading, [&](std::string_view bytes) { out.append(bytes); });
  return out;
}

void write_into_template(const WorkbookData& book, const xlsx::StyleTable& styles, TemplateReading& reading,
                         const std::string& path) {
  xlsx::ReplacementFile file(path);
  write_template(book, styles, reading, [&](std::string_view bytes) { file.write(bytes); });
  file.commit();
}

}  // namespace pelorix::templates
