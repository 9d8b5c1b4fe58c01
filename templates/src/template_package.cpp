/*
 * Reads and edits a template's package-level parts: its relationship parts, its content types and
 * its workbook sheet list. RelationshipsPart and ContentTypes each parse their part once into an
 * outline and a list of entries. They then record additions and removals, and render by splicing
 * only those edits into the original bytes, so untouched markup passes through unchanged.
 * TemplatePackage opens the archive and checks every part a write may read against the read limits
 * together. It then maps each workbook <sheet> reached through an internal worksheet relationship
 * to a worksheet entry, and notes the calculation chain.
 */
#include "pelorix/templates/template_package.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "pelorix/unicode.h"
#include "pelorix/xlsx/error.h"

namespace pelorix::templates {
namespace {

using xlsx::Error;

// A missing attribute and an empty one both give the empty string.
std::string attribute_text(std::string_view tag, std::string_view name) {
  const auto v = attribute(tag, name);
  return v ? decode_entities(*v) : std::string();
}

// Only ASCII letters are folded; every other byte, including those of UTF-8 sequences, is kept.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The folder of a part name, with its trailing '/': "xl/worksheets/sheet1.xml" -> "xl/worksheets/".
std::string_view folder_of(std::string_view part) {
  // A name with no '/' lies in the root folder, given as the empty view, which every part name
  // starts with.
  const auto slash = part.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : part.substr(0, slash + 1);
}

}  // namespace

std::string read_part(const xlsx::Archive& archive, const std::string& part) {
  std::string out;
  // The declared size only sizes the buffer; the callback returns true after each piece so the
  // stream goes on to the end.
  out.reserve(archive.declared_size(part));
  archive.stream(part, [&](std::string_view piece) {
    out.append(piece);
    return true;
  });
  return out;
}

// ---- RelationshipsPart

RelationshipsPart::RelationshipsPart(const xlsx::Archive& archive, std::string source)
    : source_(std::move(source)), part_(xlsx::relationships_part(source_)) {
  // With no part the entry list stays empty, and render writes a fresh part holding only what add
  // put in.
  exists_ = archive.contains(part_);
  if (!exists_) return;
  document_ = read_part(archive, part_);
  outline_ = outline(document_, part_);
  for (std::size_t i = 0; i < outline_.children.size(); ++i) {
    const Element& e = outline_.children[i];
    if (e.name != "Relationship") continue;
    const std::string_view tag = e.start_tag(document_);
    // Each entry keeps its child index, which ties it to an element of document_; added entries
    // carry SIZE_MAX instead.
    entries_.push_back({attribute_text(tag, "Id"), attribute_text(tag, "Type"), attribute_text(tag, "Target"),
                        attribute_text(tag, "TargetMode") == "External", i});
  }
}

// Exact, case-sensitive match; with duplicate Ids the first entry wins.
const RelationshipsPart::Entry* RelationshipsPart::find_id(std::string_view id) const {
  for (const Entry& e : entries_) {
    if (e.id == id) return &e;
  }
  return nullptr;
}

// External targets are never returned, even when their type matches.
const RelationshipsPart::Entry* RelationshipsPart::find_type(std::string_view kind) const {
  for (const Entry& e : entries_) {
    if (!e.external && xlsx::is_relationship_type(e.type, kind)) return &e;
  }
  return nullptr;
}

std::string RelationshipsPart::target_of(std::string_view part) const {
  // Relative to the source's folder: "../" for each of its folders the part is not in.
  std::string_view folder = folder_of(source_);
  std::string up;
  // Trace: source "xl/worksheets/sheet1.xml" and part "xl/comments1.xml". Folder "xl/worksheets/"
  // is no prefix, so it shrinks to "xl/" and up becomes "../". The result is "../comments1.xml".
  // The loop stops at the empty folder at the latest.
  while (!part.starts_with(folder)) {
    folder.remove_suffix(1);
    folder = folder_of(folder);
    up += "../";
  }
  return up + std::string(part.substr(folder.size()));
}

std::string RelationshipsPart::add(std::string_view kind, std::string_view part) {
  // Ids of the form rIdN, after the highest one in use.
  uint64_t highest = 0;
  for (const Entry& e : entries_) {
    uint64_t n = 0;
    const std::string_view id = e.id;
    // Ids without digits after "rId" are skipped. from_chars reads leading digits only, so "rId3a"
    // counts as 3. Example: rId1, rId7 and Foo give the new id rId8.
    if (id.starts_with("rId") && std::from_chars(id.data() + 3, id.data() + id.size(), n).ec == std::errc()) {
      highest = std::max(highest, n);
    }
  }
  std::string id = "rId" + std::to_string(highest + 1);
  // The type is the office relationships namespace followed by `kind`, and the target is made
  // relative to the source part.
  entries_.push_back({id, std::string(kinds::kOfficeRelationships) + std::string(kind), target_of(part), false, SIZE_MAX});
  changed_ = true;
  return id;
}

void RelationshipsPart::remove(std::string_view id) {
  const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.id == id; });
  if (it == entries_.end()) return;
  // An entry added since loading has no element to cut, so it is simply dropped.
  if (it->element != SIZE_MAX) removed_.push_back(it->id);
  entries_.erase(it);
  changed_ = true;
}

std::string RelationshipsPart::render() const {
  std::string added;
  for (const Entry& e : entries_) {
    // Only entries added since loading are written here, with Id, Type and Target; template
    // entries stay in the document as they are.
    if (e.element != SIZE_MAX) continue;
    added += "<Relationship Id=\"" + escape_xml(e.id) + "\" Type=\"" + escape_xml(e.type) + "\" Target=\"" +
             escape_xml(e.target) + "\"/>";
  }
  if (!exists_) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
           "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
           added + "</Relationships>";
  }
  Splice splice(document_);
  for (std::size_t i = 0; i < outline_.children.size(); ++i) {
    const Element& e = outline_.children[i];
    if (e.name != "Relationship") continue;
    const std::string id = attribute_text(e.start_tag(document_), "Id");
    // Ids are compared decoded, so every element whose Id was removed is cut, duplicates included.
    if (std::find(removed_.begin(), removed_.end(), id) != removed_.end()) splice.remove(e);
  }
  if (!added.empty()) {
    // A self-closed root has no content end to insert at, so it is rewritten as an opened start
    // tag, the additions and a closing tag.
    if (outline_.root.empty()) splice.replace(outline_.root.begin, outline_.root.end,
                                               opened(outline_.root.start_tag(document_)) + added + "</Relationships>");
    else splice.insert(outline_.root.content_end, added);
  }
  return splice.apply();
}

// ---- ContentTypes

// The content types of an archive that has none: those every package part needs.
constexpr std::string_view kEmpty =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>";

ContentTypes::ContentTypes(const xlsx::Archive& archive) {
  const std::string part(kPart);
  exists_ = archive.contains(part);
  // A template with no content types part is read from kEmpty, so its defaults are found by
  // type_of and can be extended like any other.
  document_ = exists_ ? read_part(archive, part) : std::string(kEmpty);
  outline_ = outline(document_, part);
  for (std::size_t i = 0; i < outline_.children.size(); ++i) {
    const Element& e = outline_.children[i];
    const std::string_view tag = e.start_tag(document_);
    if (e.name == "Default") {
      // Default keys are lowercased so extension lookups ignore case; Override part names are kept
      // as written and compared ignoring ASCII case.
      entries_.push_back({true, lower_ascii(attribute_text(tag, "Extension")), attribute_text(tag, "ContentType"), i});
    } else if (e.name == "Override") {
      entries_.push_back({false, attribute_text(tag, "PartName"), attribute_text(tag, "ContentType"), i});
    }
  }
}

// Overrides win over defaults. Example: "xl/media/image1.PNG" is first sought as
// "/xl/media/image1.PNG", then by the extension "png". No match gives an empty string.
std::string ContentTypes::type_of(std::string_view part) const {
  const std::string name = "/" + std::string(part);
  for (const Entry& e : entries_) {
    if (!e.is_default && equals_ignoring_ascii_case(e.key, name)) return e.type;
  }
  const auto dot = part.rfind('.');
  // A name without a dot matches only a Default with an empty Extension.
  const std::string extension = dot == std::string_view::npos ? std::string() : lower_ascii(part.substr(dot + 1));
  for (const Entry& e : entries_) {
    if (e.is_default && e.key == extension) return e.type;
  }
  return {};
}

// The override is kept only as text for render; entries_ is not updated, so type_of does not see
// it.
void ContentTypes::add_override(std::string_view part, std::string_view type) {
  added_ += "<Override PartName=\"/" + escape_xml(part) + "\" ContentType=\"" + escape_xml(type) + "\"/>";
}

// Only overrides present in the template are affected; each matching one is queued by its child
// index.
void ContentTypes::remove_override(std::string_view part) {
  const std::string name = "/" + std::string(part);
  for (const Entry& e : entries_) {
    if (!e.is_default && equals_ignoring_ascii_case(e.key, name)) removed_.push_back(e.element);
  }
}

void ContentTypes::add_default(std::string_view extension, std::string_view type) {
  const std::string key = lower_ascii(extension);
  for (const Entry& e : entries_) {
    if (e.is_default && e.key == key) return;
  }
  // An extension already declared in the template or already added is left alone, so each is
  // declared once.
  if (added_.find("Extension=\"" + key + "\"") != std::string::npos) return;
  added_ += "<Default Extension=\"" + escape_xml(key) + "\" ContentType=\"" + escape_xml(type) + "\"/>";
}

std::string ContentTypes::render() const {
  Splice splice(document_);
  for (std::size_t i : removed_) splice.remove(outline_.children[i]);
  if (!added_.empty()) {
    if (outline_.root.empty()) splice.replace(outline_.root.begin, outline_.root.end,
                                               opened(outline_.root.start_tag(document_)) + added_ + "</Types>");
    else splice.insert(outline_.root.content_end, added_);
  }
  return splice.apply();
}

// ---- TemplatePackage

TemplatePackage::TemplatePackage(std::string_view bytes, const xlsx::ReadLimits& limits)
    : archive_(bytes, limits),
      package_(xlsx::read_package(archive_)),
      workbook_rels_(archive_, package_.workbook_part),
      content_types_(archive_) {
  // The worksheet parts are checked first, before any part is read.
  xlsx::check_parts_unshared(archive_, package_.worksheets);
  // Everything a write may read, within the limits together, as read checks them.
  std::vector<std::string> parts = package_.structure_parts;
  if (package_.shared_strings_part) parts.push_back(*package_.shared_strings_part);
  if (package_.styles_part) parts.push_back(*package_.styles_part);
  for (const xlsx::WorksheetEntry& sheet : package_.worksheets) {
    parts.push_back(sheet.part);
    if (auto comments = xlsx::find_comments_part(archive_, sheet.part, parts)) parts.push_back(std::move(*comments));
  }
  // Parts the archive lacks are left out, so only those present count toward the limits.
  std::erase_if(parts, [&](const std::string& p) { return !archive_.contains(p); });
  archive_.check_together(parts);

  const std::string& workbook = package_.workbook_part;
  workbook_xml_ = read_part(archive_, workbook);
  workbook_outline_ = outline(workbook_xml_, workbook);
  // Without a <sheets> element no sheet is listed, and worksheets_ stays empty.
  if (const Element* sheets = sheets_element()) sheet_elements_ = children(workbook_xml_, *sheets, workbook);
  for (std::size_t i = 0; i < sheet_elements_.size(); ++i) {
    const Element& e = sheet_elements_[i];
    if (e.name != "sheet") continue;
    const std::string_view tag = e.start_tag(workbook_xml_);
    uint32_t id = 0;
    const std::string sheet_id = attribute_text(tag, "sheetId");
    // A sheetId that does not parse counts as 0.
    std::from_chars(sheet_id.data(), sheet_id.data() + sheet_id.size(), id);
    highest_sheet_id_ = std::max(highest_sheet_id_, id);
    const RelationshipsPart::Entry* r = workbook_rels_.find_id(attribute_text(tag, "id"));  // r:id, any prefix
    // Sheets without an internal worksheet relationship, such as chart sheets, are skipped, but
    // their sheetIds still count toward highest_sheet_id_.
    if (!r || r->external || !xlsx::is_relationship_type(r->type, "worksheet")) continue;
    worksheets_.push_back({attribute_text(tag, "name"), attribute_text(tag, "state"),
                           workbook_rels_.target_part(*r), r->id, i});
    // A sheet without a state attribute is visible.
    if (worksheets_.back().state.empty()) worksheets_.back().state = "visible";
  }
  if (const RelationshipsPart::Entry* chain = workbook_rels_.find_type("calcChain")) {
    calc_chain_ = workbook_rels_.target_part(*chain);
  }
}

}  // namespace pelorix::templates
