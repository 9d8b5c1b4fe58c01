#include "pelorix/templates/template_reading.h"

#include <algorithm>
#include <utility>

namespace pelorix::templates {

TemplateReading::TemplateReading(Load load, const xlsx::ReadLimits& limits, std::size_t sheets) : limits_(limits) {
  reading_.run([this, load = std::move(load), sheets] { read(load, sheets); });
}

void TemplateReading::read(const Load& load, std::size_t sheets) {
  struct CountDown {
    std::latch& latch;
    ~CountDown() { latch.count_down(); }
  };
  std::string_view bytes;
  {
    const CountDown package_read{package_read_};
    try {
      const std::optional<std::string_view> loaded = load();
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
  // on all the pool's threads. The shared strings are the last task.
  worksheets_.resize(std::min(sheets, package_->worksheets().size()));
  parallel_for_each_task(worksheets_.size() + 1, [&](std::size_t i) {
    if (i == worksheets_.size()) return read_strings();
    Worksheet& w = worksheets_[i];
    const std::string& part = package_->worksheets()[i].part;
    try {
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
  if (!part || !package_->archive().contains(*part)) return;
  try {
    const xlsx::PartBytes xml = package_->archive().inflate(*part);
    strings_ = TemplateStrings::read(xml.view(), *part);
  } catch (...) {
    strings_ = TemplateStrings();  // only a saving is lost: the texts are written in full
  }
}

std::vector<uint64_t> TemplateReading::worksheet_fingerprints() {
  package_read_.wait();
  return fingerprints_;
}

bool TemplateReading::loaded() {
  reading_.wait();
  if (load_failure_) std::rethrow_exception(load_failure_);
  return loaded_;
}

TemplatePackage& TemplateReading::package() {
  if (package_failure_) std::rethrow_exception(package_failure_);
  return *package_;
}

}  // namespace pelorix::templates
