// A template read ahead of its write: the file loaded, its package read, the
// worksheets a book writes into inflated and outlined and the shared strings read, on
// the pool while the caller goes on (copying the book, say). What the reading refuses
// is kept and thrown by the write at the point where it meets that part, so a write
// refuses as it would have reading the template itself.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <latch>
#include <optional>
#include <string_view>
#include <vector>

#include "pelorix/base/parallel.h"
#include "pelorix/templates/template_package.h"
#include "pelorix/templates/template_strings.h"
#include "pelorix/templates/worksheet_layout.h"
#include "pelorix/xlsx/archive.h"

namespace pelorix::templates {

class TemplateReading {
 public:
  // Gives the template's bytes, which must outlive the reading (nullopt: they cannot be
  // had, and the caller says why). Runs on the pool: it must not need the interpreter.
  using Load = std::function<std::optional<std::string_view>()>;

  // Starts reading: `load`, then the package within `limits`, then its first `sheets`
  // worksheets.
  TemplateReading(Load load, const xlsx::ReadLimits& limits, std::size_t sheets);
  TemplateReading(const TemplateReading&) = delete;
  TemplateReading& operator=(const TemplateReading&) = delete;

  // Waits for the reading. False when `load` gave no bytes; what it threw, thrown.
  bool loaded();

  // Waits for the package only (the worksheets may still be read): the fingerprint of
  // each of the first `sheets` worksheets (xlsx::worksheet_fingerprint), 0 for one the
  // template lacks; empty when the template could not be had or read (the write then
  // meets the refusal).
  std::vector<uint64_t> worksheet_fingerprints();

  // The package, once loaded(); throws what it refused.
  TemplatePackage& package();

  // A worksheet the book writes into: its bytes and layout, or what refused them.
  struct Worksheet {
    xlsx::PartBytes xml;
    std::exception_ptr unread;  // inflating the part failed
    std::optional<WorksheetLayout> layout;
    std::exception_ptr not_laid_out;
  };
  // Worksheet `i` of the package, i < the `sheets` asked for, once package() is had.
  Worksheet& worksheet(std::size_t i) { return worksheets_[i]; }
  // The template's shared strings, once package() is had: none when it has no table,
  // or one that cannot be held plainly (the table is copied as it is, and cells are
  // written with their texts).
  const TemplateStrings& strings() const { return strings_; }

  // Throws, once package() is had, what read refuses in the parts the write copies as
  // they are, so that the file written is one read reads: the shared strings (missing,
  // damaged, or a table read's own reader refuses), then each worksheet beyond the
  // book's sheets (missing, damaged, or not well-formed XML), in workbook order.
  void refuse_what_read_refuses() const;

 private:
  void read(const Load& load, std::size_t sheets);
  void read_strings();
  void check_kept_worksheet(std::size_t i);

  xlsx::ReadLimits limits_;
  bool loaded_ = false;
  std::exception_ptr load_failure_, package_failure_;
  std::optional<TemplatePackage> package_;
  std::vector<Worksheet> worksheets_;
  TemplateStrings strings_;
  std::exception_ptr strings_failure_;
  std::vector<std::exception_ptr> kept_failures_;  // of the worksheets beyond the book's
  std::vector<uint64_t> fingerprints_;
  std::latch package_read_{1};  // counted down once the package is read, or cannot be
  TaskGroup reading_;  // last: waited for before the rest goes
};

}  // namespace pelorix::templates
