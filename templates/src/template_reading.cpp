/*
 * Loads and parses a template ahead of the write, its steps run through reading_ and awaited by
 * the accessors. read calls load, opens the package and fingerprints the first `sheets`
 * worksheets, then counts down package_read_ so worksheet_fingerprints can return before the rest
 * is read. One parallel loop then inflates and lays out those worksheets, parses the others only
 * to check them, and reads the shared strings. Every failure is held as an exception_ptr and
 * rethrown by loaded, package or refuse_what_read_refuses.
 */
#include "pelorix/templates/template_reading.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "pelorix/xlsx/strings.h"
#include "pelorix/xlsx/xml.h"

namespace pelorix::templates {

TemplateReading::TemplateReading(Load load, const xlsx::ReadLimits& limits, std::size_t sheets) : limits_(limits) {
  reading_.run([this, load = std::move(load), sheets] { read(load, sheets); });
}

void TemplateReading::read(const Load& load, std::size_t sheets) {
  // Counts the latch down on every way out of the block, returns and exceptions alike, so a waiter
  // on package_read_ is always released.
  struct CountDown {
    std::latch& latch;
    ~CountDown() { latch.count_down(); }
  };
  std::string_view bytes;
  {
    const CountDown package_read{package_read_};
    try {
      const std::optional<std::string_view> loaded = load();
      // When load gives nothing, loaded_ stays false and nothing else is read.
      if (!loaded) return;
      bytes = *loaded;
      loaded_ = true;
    } catch (...) {
      load_failure_ = std::current_exception();
      return;
    }
    try {
      package_.emplace(bytes, limits_);
      const auto& worksheets = package_->worksheets();
      for (std::size_t i = 0; i < sheets; ++i) {
        // A book sheet beyond the template's worksheets gets fingerprint 0, so the vector holds
        // `sheets` entries.
        fingerprints_.push_back(i < worksheets.size() ? xlsx::worksheet_fingerprint(package_->archive(),
                                                                                    package_->package(),
                                                                                    worksheets[i].part)
                                                      : 0);
      }
    } catch (...) {
      package_failure_ = std::current_exception();
      fingerprints_.clear();
      return;
    }
  }
  // The outline passes over the cells; the formats, which walk them, are read later
  // on all the pool's threads. Then the worksheets kept as they are and the shared
  // strings.
  const std::size_t all = package_->worksheets().size();
  // Example: sheets 2 and all 5 give two worksheets read in full, three kept ones checked, and
  // task 5 for the strings.
  worksheets_.resize(std::min(sheets, all));
  kept_failures_.resize(all - worksheets_.size());
  parallel_for_each_task(all + 1, [&](std::size_t i) {
    if (i == all) return read_strings();
    if (i >= worksheets_.size()) return check_kept_worksheet(i);
    Worksheet& w = worksheets_[i];
    const std::string& part = package_->worksheets()[i].part;
    try {
      // A worksheet that fails to inflate is not laid out; one that fails layout keeps its bytes.
      w.xml = package_->archive().inflate(part);
    } catch (...) {
      w.unread = std::current_exception();
      return;
    }
    try {
      w.layout.emplace(w.xml.view(), part);
    } catch (...) {
      w.not_laid_out = std::current_exception();
    }
  });
}

void TemplateReading::read_strings() {
  const std::optional<std::string>& part = package_->package().shared_strings_part;
  if (!part) return;
  try {
    const xlsx::PartBytes xml = package_->archive().inflate(*part);  // missing or damaged: refused
    try {
      strings_ = TemplateStrings::read(xml.view(), *part);
      return;
    } catch (...) {
      strings_ = TemplateStrings();  // only a saving is lost: the texts are written in full
    }
    // After a failed fast read, the table is parsed the ordinary way, so only what an ordinary
    // read refuses becomes strings_failure_.
    xlsx::SharedStrings::parse(package_->archive(), *part);  // unless read refuses the table
  } catch (...) {
    strings_failure_ = std::current_exception();
  }
}

void TemplateReading::check_kept_worksheet(std::size_t i) {
  struct Nothing final : xlsx::XmlHandler {
    void start(std::string_view, const xlsx::Attributes&) override {}
    void end(std::string_view) override {}
    void text(std::string_view) override {}
  };
  try {
    // The handler drops every event; only the parse's failure matters.
    xlsx::parse_part_fast(package_->archive(), package_->worksheets()[i].part, [] { return std::make_unique<Nothing>(); });
  } catch (...) {
    kept_failures_[i - worksheets_.size()] = std::current_exception();
  }
}

// The strings' failure is rethrown first, then the first failing kept worksheet in workbook order.
void TemplateReading::refuse_what_read_refuses() const {
  if (strings_failure_) std::rethrow_exception(strings_failure_);
  for (const std::exception_ptr& failure : kept_failures_) {
    if (failure) std::rethrow_exception(failure);
  }
}

// Waits only for the package step, not for the worksheets or strings.
std::vector<uint64_t> TemplateReading::worksheet_fingerprints() {
  package_read_.wait();
  return fingerprints_;
}

bool TemplateReading::loaded() {
  reading_.wait();
  if (load_failure_) std::rethrow_exception(load_failure_);
  return loaded_;
}

// Does not wait; both fields are set before reading_ finishes, so a call after loaded() sees them.
TemplatePackage& TemplateReading::package() {
  if (package_failure_) std::rethrow_exception(package_failure_);
  return *package_;
}

}  // namespace pelorix::templates
