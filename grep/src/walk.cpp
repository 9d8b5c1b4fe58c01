/*
 * Turns the run's sources into the ordered list of files to search. Standard input becomes one
 * item, a folder becomes the workbooks found by a recursive walk sorted by name, and any other
 * path stays as given. A folder that cannot be read becomes an item carrying its error instead of
 * ending the walk, so the error keeps its place in path order.
 */
#include "walk.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

namespace pelorix::grep {
namespace {

namespace fs = std::filesystem;

bool is_workbook_name(const std::string& name) {
  if (name.starts_with("~$")) return false;
  auto ends_with = [&](std::string_view suffix) {
    // Only the name's characters are lowered, so the suffix must be given in lower case;
    // "BOOK.XLSX" matches ".xlsx".
    return name.size() >= suffix.size() &&
           std::equal(suffix.begin(), suffix.end(), name.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                      [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
  };
  return ends_with(".xlsx") || ends_with(".xlsm");
}

std::string error_text(const std::string& path, const std::error_code& error) {
  return path + ": " + error.message();
}

// `folder` as shown; empty for the current folder, whose entries show without a prefix.
void walk(const std::string& folder, std::vector<Item>& out) {
  std::error_code error;
  std::vector<fs::directory_entry> entries;
  const std::string on_disk = folder.empty() ? "." : folder;
  // An error stops the iteration, and the entries read before it are dropped along with the
  // folder.
  for (fs::directory_iterator it(on_disk, error), end; !error && it != end; it.increment(error)) entries.push_back(*it);
  if (error) {
    out.push_back({folder, nullptr, error_text(folder, error)});
    return;
  }
  // Names are compared by their bytes, not by locale, so "B.xlsx" comes before "a.xlsx".
  std::sort(entries.begin(), entries.end(),
            [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path().filename().native() < b.path().filename().native(); });
  for (const fs::directory_entry& entry : entries) {
    const std::string name = entry.path().filename().string();
    // Folder "" gives "name", "d/" gives "d/name", and "d" gives "d/name".
    std::string path = folder.empty() || folder.ends_with('/') ? folder + name : folder + "/" + name;
    std::error_code ignored;
    // Links to folders are not followed, which keeps the walk from looping. An entry whose type
    // cannot be queried is left out without an error.
    if (entry.is_directory(ignored) && !entry.is_symlink(ignored)) walk(path, out);
    else if (entry.is_regular_file(ignored) && is_workbook_name(name)) out.push_back({std::move(path), nullptr, {}});
  }
}

}  // namespace

std::vector<Item> expand(const std::vector<Source>& sources) {
  std::vector<Item> items;
  for (const Source& source : sources) {
    if (source.data) {
      // The item points into the source's string, so the sources must outlive the items.
      items.push_back({"(standard input)", &*source.data, {}});
      continue;
    }
    std::error_code error;
    // If the check fails, the path is taken as a file, and reading it reports the error.
    const bool folder = source.path.empty() || fs::is_directory(source.path, error);
    if (folder) walk(source.path, items);
    else items.push_back({source.path, nullptr, {}});  // errors of reading it are the file's
  }
  return items;
}

}  // namespace pelorix::grep
