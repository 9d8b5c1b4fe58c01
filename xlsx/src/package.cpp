/*
 * Finds the parts of a workbook in an OPC archive. The root relationships name the workbook part,
 * falling back to xl/workbook.xml. The workbook part supplies the sheet list and the date system,
 * and the workbook's relationships map each sheet's id to its part, along with the shared-string
 * and style parts. Every target is resolved against the part that names it with resolve_target.
 * The other functions check that worksheets do not share a part, find a worksheet's comments, and
 * fingerprint what a sheet's rendering depends on.
 */
#include "pelorix/xlsx/package.h"

#include "absl/container/flat_hash_map.h"
#include "pelorix/xlsx/error.h"
#include "pelorix/xlsx/xml.h"

namespace pelorix::xlsx {
namespace {

struct Relationship {
  std::string id, type, target;
};
using Relationships = std::vector<Relationship>;  // in file order: the first of a kind wins

class RelationshipsHandler final : public XmlHandler {
 public:
  explicit RelationshipsHandler(Relationships& out) : out_(out) {}
  void start(std::string_view name, const Attributes& a) override {
    // External targets are not parts of the archive, so they are dropped.
    if (name != "Relationship" || a.get("TargetMode") == "External") return;
    out_.push_back({std::string(a.get("Id")), std::string(a.get("Type")), std::string(a.get("Target"))});
  }
  void end(std::string_view) override {}
  void text(std::string_view) override {}

 private:
  Relationships& out_;
};

struct SheetElement {
  std::string name, state, relationship;
};

class WorkbookHandler final : public XmlHandler {
 public:
  void start(std::string_view name, const Attributes& a) override {
    if (name == "sheet") {
      // A sheet without a state attribute is taken as "visible".
      sheets.push_back({std::string(a.get("name")), std::string(a.get("state", "visible")), std::string(a.get("id"))});
    } else if (name == "workbookPr") {
      date1904 = is_true(a.get("date1904"));
    }
  }
  void end(std::string_view) override {}
  void text(std::string_view) override {}

  std::vector<SheetElement> sheets;
  bool date1904 = false;
};

bool has_type(const Relationship& r, std::string_view kind) { return is_relationship_type(r.type, kind); }

Relationships read_relationships(const Archive& archive, const std::string& part) {
  Relationships out;
  RelationshipsHandler handler(out);
  parse_part(archive, part, handler);
  return out;
}

}  // namespace

// For example, "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels", and a source without a folder
// gives "_rels/<name>.rels".
std::string relationships_part(std::string_view source) {
  const auto slash = source.rfind('/');
  const std::string_view folder = slash == std::string_view::npos ? std::string_view() : source.substr(0, slash + 1);
  const std::string_view file = slash == std::string_view::npos ? source : source.substr(slash + 1);
  return std::string(folder) + "_rels/" + std::string(file) + ".rels";
}

bool is_relationship_type(std::string_view type, std::string_view kind) {
  // The kind must be the whole last segment: ".../worksheet" matches "worksheet", but "sheet" does
  // not match it, because the character before is 'k', not '/'.
  return type.size() > kind.size() && type.ends_with(kind) && type[type.size() - kind.size() - 1] == '/';
}

// A relative target starts from the source's folder, and an absolute one discards it. ".." drops a
// segment but never goes above the root, and "." and empty segments are skipped. For example,
// "xl/workbook.xml" with "worksheets/sheet1.xml" gives "xl/worksheets/sheet1.xml". The result has
// no leading slash.
std::string resolve_target(std::string_view source, std::string_view target) {
  std::vector<std::string_view> segments;
  if (!target.starts_with('/')) {
    const auto slash = source.rfind('/');
    std::string_view folder = slash == std::string_view::npos ? std::string_view() : source.substr(0, slash);
    while (!folder.empty()) {
      const auto next = folder.find('/');
      segments.push_back(folder.substr(0, next));
      folder = next == std::string_view::npos ? std::string_view() : folder.substr(next + 1);
    }
  }
  while (!target.empty()) {
    const auto next = target.find('/');
    const std::string_view segment = target.substr(0, next);
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    target = next == std::string_view::npos ? std::string_view() : target.substr(next + 1);
  }
  std::string out;
  for (std::string_view s : segments) {
    if (!out.empty()) out += '/';
    out += s;
  }
  return out;
}

void check_parts_unshared(const Archive& archive, const std::vector<WorksheetEntry>& sheets,
                          const std::vector<const std::string*>& parts) {
  absl::flat_hash_map<int64_t, const WorksheetEntry*> by_entry;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    // An empty `parts` means each sheet's own part. Otherwise it must be as long as `sheets`, and
    // a null entry leaves that sheet out.
    const std::string* part = parts.empty() ? &sheets[i].part : parts[i];
    if (!part) continue;
    const auto [first, added] = by_entry.try_emplace(archive.locate(*part), &sheets[i]);
    // Only a location of zero or more is taken as shared, so two sheets naming parts with negative
    // locations do not throw.
    if (!added && first->first >= 0) {
      throw Error(*part + ": the worksheets '" + first->second->name + "' and '" + sheets[i].name +
                  "' both name this part; read one of them with sheets=");
    }
  }
}

WorkbookPackage read_package(const Archive& archive) {
  WorkbookPackage package;
  const std::string root = "_rels/.rels";
  // The root relationships are optional, and the first officeDocument relationship wins.
  if (archive.contains(root)) {
    package.structure_parts.push_back(root);
    for (const Relationship& r : read_relationships(archive, root)) {
      // Resolved against an empty source, that is, from the archive root.
      if (has_type(r, "officeDocument") && package.workbook_part.empty()) package.workbook_part = resolve_target("", r.target);
    }
  }
  if (package.workbook_part.empty()) {
    if (!archive.contains("xl/workbook.xml")) throw Error("not a workbook: the archive has no workbook part");
    package.workbook_part = "xl/workbook.xml";
  }
  const std::string& workbook = package.workbook_part;
  WorkbookHandler sheets;
  package.structure_parts.push_back(workbook);
  parse_part(archive, workbook, sheets);
  package.date_system = sheets.date1904 ? DateSystem::k1904 : DateSystem::k1900;

  const std::string rels_part = relationships_part(workbook);
  package.structure_parts.push_back(rels_part);
  const Relationships rels = read_relationships(archive, rels_part);
  absl::flat_hash_map<std::string_view, const Relationship*> by_id;
  for (const Relationship& r : rels) {
    // try_emplace keeps the first relationship of a repeated id.
    by_id.try_emplace(r.id, &r);
    // Only the first relationship of each kind is taken, and one relationship fills at most one of
    // the two.
    if (has_type(r, "sharedStrings") && !package.shared_strings_part) {
      package.shared_strings_part = resolve_target(workbook, r.target);
    } else if (has_type(r, "styles") && !package.styles_part) {
      package.styles_part = resolve_target(workbook, r.target);
    }
  }
  for (SheetElement& sheet : sheets.sheets) {
    auto r = by_id.find(std::string_view(sheet.relationship));
    if (r == by_id.end()) {
      throw Error(workbook + ": sheet '" + sheet.name + "' refers to relationship '" + sheet.relationship +
                  "', which " + rels_part + " does not define");
    }
    // Sheets of other types are left out, so `worksheets` can be shorter than the workbook's sheet
    // list.
    if (!has_type(*r->second, "worksheet")) continue;  // chart sheets, dialog sheets, macro sheets
    package.worksheets.push_back(
        {std::move(sheet.name), std::move(sheet.state), resolve_target(workbook, r->second->target)});
  }
  return package;
}

std::optional<std::string> find_comments_part(const Archive& archive, const std::string& part,
                                              std::vector<std::string>& parts_read) {
  const std::string rels_part = relationships_part(part);
  if (!archive.contains(rels_part)) return std::nullopt;
  // The relationships part is recorded in `parts_read` only when it exists.
  parts_read.push_back(rels_part);
  for (const Relationship& r : read_relationships(archive, rels_part)) {
    // The first comments relationship wins.
    if (has_type(r, "comments")) return resolve_target(part, r.target);
  }
  return std::nullopt;
}

uint64_t worksheet_fingerprint(const Archive& archive, const WorkbookPackage& package, const std::string& part) {
  auto mix = [](uint64_t h, uint64_t v) {  // splitmix64's finaliser over h and v
    uint64_t z = h ^ (v + 0x9e3779b97f4a7c15u + (h << 6) + (h >> 2));
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return z ^ (z >> 31);
  };
  uint64_t h = mix(0, archive.checksum(part));
  // A workbook without shared strings mixes in 0 in their place.
  h = mix(h, package.shared_strings_part ? archive.checksum(*package.shared_strings_part) : 0);
  // Distinct non-zero tags, so switching the date system changes the fingerprint.
  h = mix(h, package.date_system == DateSystem::k1904 ? 1 : 2);
  // Maps 0 to 1, so the result is never zero.
  return h == 0 ? 1 : h;
}

}  // namespace pelorix::xlsx
