// The search of many workbook files at once behind the command line: paths (folders
// walked, sorted), each file read and searched on the pool, and what each gave
// handed back formatted, in the order of the paths whatever the number of workers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pelorix/xlsx/reader.h"

namespace pelorix::grep {

enum class Output {
  Lines,             // path:sheet!B7: value
  FilesWithMatches,  // path, once per file with a match
  Counts,            // path:count, for every file
  Json,              // one object per matching cell
};

struct Options {
  std::string pattern;
  bool regex = false;        // a regular expression; otherwise a fixed string
  bool ignore_case = false;
  bool formula = false;      // search and show the formula texts instead of the values
  // Worksheet names, exact or as shell patterns (* ? [...]); empty: every worksheet.
  std::vector<std::string> sheets;
  Output output = Output::Lines;
  std::optional<uint64_t> max_count;  // matching cells per file
  xlsx::ReadLimits limits;
};

// A path as given. "-" stands for standard input, whose bytes the caller supplies.
struct Source {
  std::string path;
  std::optional<std::string> data;
};

// What one file gave.
struct FileOutcome {
  std::string output;  // for standard output, formatted as Options::output says
  std::string error;   // for standard error ("path: message"), empty when none
  uint64_t matches = 0;
};

// One run over the sources. The work runs on a thread of its own and on the pool,
// never more than a few files ahead of the reader of the outcomes.
class Run {
 public:
  // Compiles the pattern (throws search::PatternError) and starts the work.
  Run(Options options, std::vector<Source> sources);
  // Stops starting new files, and waits for those under way.
  ~Run();
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // Blocks until the next file in order is done: its outcome with those of every
  // later file done by then, in order; empty once every file has been handed back.
  std::vector<FileOutcome> next();
  // Files handed back so far and files found (the latter grows while folders are walked).
  std::size_t files_done() const;
  std::size_t files_found() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace pelorix::grep
