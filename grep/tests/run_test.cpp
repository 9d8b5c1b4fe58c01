// A run over many files hands their outcomes back in path order, whatever the files'
// sizes and the threads' timing, a few files at a time; unreadable paths become
// errors in their place; a run dropped before its end stops and waits for its threads.
#include "pelorix/grep/grep.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <string>
#include <vector>

#include "pelorix/book.h"
#include "pelorix/xlsx/book_reader.h"
#include "pelorix/xlsx/styles.h"
#include "pelorix/xlsx/writer.h"

namespace pelorix::grep {
namespace {

namespace fs = std::filesystem;

// A workbook of one sheet "S" whose column A holds "row R of file F" for R in 1..rows.
void write_workbook(const fs::path& path, int file, uint32_t rows) {
  SheetHandle sheet = SheetHandle::make("S", "visible");
  for (uint32_t r = 1; r <= rows; ++r) {
    cell(sheet.unshared(), {r, 1}, "row " + std::to_string(r) + " of file " + std::to_string(file));
  }
  BookRecord book{{sheet}};
  xlsx::write_workbook(xlsx::read_book(book), xlsx::StyleTable(), path.string());
}

class RunTest : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("pelorix_grep_run_" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    for (int f = 0; f < 30; ++f) {
      const fs::path dir = folder_ / (f < 15 ? "a" : "b");
      fs::create_directories(dir);
      write_workbook(dir / ("f" + std::to_string(100 + f) + ".xlsx"), f, f % 6 == 0 ? 4000 : 3);
    }
    std::ofstream(folder_ / "a" / "broken.xlsx") << "not a zip";
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::vector<FileOutcome> all(grep::Run& run) {
    std::vector<FileOutcome> out;
    for (std::vector<FileOutcome> batch; !(batch = run.next()).empty();) {
      for (FileOutcome& o : batch) out.push_back(std::move(o));
    }
    return out;
  }

  fs::path folder_;
};

TEST_F(RunTest, OutcomesInPathOrder) {
  Options options;
  options.pattern = "row 2 of";
  options.output = Output::Counts;
  grep::Run run(options, {{(folder_ / "b").string(), std::nullopt}, {"missing.xlsx", std::nullopt},
                    {(folder_ / "a").string(), std::nullopt}});
  const std::vector<FileOutcome> outcomes = all(run);
  ASSERT_EQ(outcomes.size(), 15u + 1 + 16);
  EXPECT_EQ(run.files_done(), outcomes.size());
  for (std::size_t k = 0; k < outcomes.size(); ++k) {
    if (k == 15) {
      EXPECT_EQ(outcomes[k].error, "missing.xlsx: No such file or directory");
    } else if (k == 16) {
      EXPECT_EQ(outcomes[k].error, (folder_ / "a" / "broken.xlsx").string() + ": not an .xlsx file: not a zip archive");
    } else {
      const int file = k < 15 ? 15 + static_cast<int>(k) : static_cast<int>(k) - 17;
      const std::string name = (folder_ / (file < 15 ? "a" : "b") / ("f" + std::to_string(100 + file) + ".xlsx")).string();
      EXPECT_EQ(outcomes[k].output, name + ":1\n");
      EXPECT_EQ(outcomes[k].matches, 1u);
    }
  }
}

TEST_F(RunTest, DroppedEarly) {
  Options options;
  options.pattern = "row";
  grep::Run run(options, {{folder_.string(), std::nullopt}});
  EXPECT_FALSE(run.next().empty());  // then the run is destroyed with files under way
}

}  // namespace
}  // namespace pelorix::grep
