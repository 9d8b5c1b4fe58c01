// The files a run reads: each path as given, folders walked.
#pragma once

#include <string>
#include <vector>

#include "pelorix/grep/grep.h"

namespace pelorix::grep {

// One file to read, or a path that could not be walked.
struct Item {
  std::string shown;                  // the path as printed
  const std::string* data = nullptr;  // standard input's bytes, else read from `shown`
  std::string error;                  // a path that gives no file: why
};

// The sources in order; a folder becomes the workbooks below it (.xlsx and .xlsm, any
// letter case, lock files "~$..." left out), each folder's entries sorted by name,
// symbolic links to folders not followed. A file named directly is read whatever
// its name. The empty path is the current folder, its files shown without "./".
std::vector<Item> expand(const std::vector<Source>& sources);

}  // namespace pelorix::grep
