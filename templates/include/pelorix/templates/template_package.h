// A template workbook read for writing into it: the package's bookkeeping (content
// types, relationships, the workbook part's sheets) held as documents with their
// outlines, so that each edit changes only the bytes it must.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pelorix/templates/xml_outline.h"
#include "pelorix/xlsx/archive.h"
#include "pelorix/xlsx/package.h"

namespace pelorix::templates {

// The relationship types and content types a template write adds.
namespace kinds {
inline constexpr std::string_view kOfficeRelationships =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
inline constexpr std::string_view kWorksheetType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml";
inline constexpr std::string_view kCommentsType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.comments+xml";
inline constexpr std::string_view kSharedStringsType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml";
inline constexpr std::string_view kStylesType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml";
inline constexpr std::string_view kVmlType = "application/vnd.openxmlformats-officedocument.vmlDrawing";
}  // namespace kinds

// A part's bytes, inflated whole (and checked, as the reader checks them).
std::string read_part(const xlsx::Archive& archive, const std::string& part);

// A relationships part (or one to be made): its entries, and the edits made to it.
class RelationshipsPart {
 public:
  struct Entry {
    std::string id, type, target;  // decoded
    bool external = false;
    std::size_t element = SIZE_MAX;  // index into the outline's children; SIZE_MAX for an added one
  };

  // `source` is the part the relationships belong to; its relationships part is read
  // from `archive` when it has one.
  RelationshipsPart(const xlsx::Archive& archive, std::string source);

  const std::string& source() const { return source_; }
  const std::string& part() const { return part_; }
  bool exists() const { return exists_; }
  const std::vector<Entry>& entries() const { return entries_; }
  const Entry* find_id(std::string_view id) const;
  const Entry* find_type(std::string_view kind) const;  // the first of kind ("comments", ...)
  // The part an entry names (internal targets only).
  std::string target_part(const Entry& e) const { return xlsx::resolve_target(source_, e.target); }
  // The target that names `part` from the source, relative to its folder.
  std::string target_of(std::string_view part) const;

  // Adds a relationship of `kind` ("worksheet", ...) to `part`; returns its new id.
  std::string add(std::string_view kind, std::string_view part);
  void remove(std::string_view id);
  bool changed() const { return changed_; }
  std::string render() const;  // the part with the edits made

 private:
  std::string source_, part_;
  bool exists_ = false, changed_ = false;
  std::string document_;
  Outline outline_;
  std::vector<Entry> entries_;
  std::vector<std::string> removed_;
};

// [Content_Types].xml and its edits.
class ContentTypes {
 public:
  explicit ContentTypes(const xlsx::Archive& archive);
  // The content type of `part`: its override, else its extension's default; empty when neither.
  std::string type_of(std::string_view part) const;
  void add_override(std::string_view part, std::string_view type);
  void remove_override(std::string_view part);
  void add_default(std::string_view extension, std::string_view type);  // unless the extension has one
  bool changed() const { return !exists_ || !added_.empty() || !removed_.empty(); }
  std::string render() const;

  static constexpr std::string_view kPart = "[Content_Types].xml";

 private:
  bool exists_ = false;  // made anew for an archive without one
  struct Entry {
    bool is_default;
    std::string key, type;  // extension (lower case) or part name (with its leading '/')
    std::size_t element;
  };
  std::string document_;
  Outline outline_;
  std::vector<Entry> entries_;
  std::string added_;
  std::vector<std::size_t> removed_;
};

// A <sheet> of the workbook part that is a worksheet.
struct TemplateSheet {
  std::string name, state, part, relationship_id;
  std::size_t element;  // index into the workbook outline's <sheets> children
};

class TemplatePackage {
 public:
  // Reads the package of the template in `bytes`, which must outlive it, within
  // `limits`. Throws xlsx::Error, as read does, for what is not a readable workbook.
  TemplatePackage(std::string_view bytes, const xlsx::ReadLimits& limits);

  const xlsx::Archive& archive() const { return archive_; }
  const xlsx::WorkbookPackage& package() const { return package_; }
  const std::vector<TemplateSheet>& worksheets() const { return worksheets_; }
  std::optional<std::string> calc_chain_part() const { return calc_chain_; }

  // The workbook part, its outline and its <sheets> children (chart sheets included).
  const std::string& workbook_xml() const { return workbook_xml_; }
  const Outline& workbook_outline() const { return workbook_outline_; }
  const std::vector<Element>& sheet_elements() const { return sheet_elements_; }
  const Element* sheets_element() const { return find_element(workbook_outline_.children, "sheets"); }
  // The highest sheetId of the workbook.
  uint32_t highest_sheet_id() const { return highest_sheet_id_; }

  RelationshipsPart& workbook_relationships() { return workbook_rels_; }
  ContentTypes& content_types() { return content_types_; }

 private:
  xlsx::Archive archive_;
  xlsx::WorkbookPackage package_;
  std::string workbook_xml_;
  Outline workbook_outline_;
  std::vector<Element> sheet_elements_;
  std::vector<TemplateSheet> worksheets_;
  uint32_t highest_sheet_id_ = 0;
  std::optional<std::string> calc_chain_;
  RelationshipsPart workbook_rels_;
  ContentTypes content_types_;
};

}  // namespace pelorix::templates
