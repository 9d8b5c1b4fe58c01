// Pattern rules on PCRE2 (8-bit code units, UTF + UCP).
#define PCRE2_CODE_UNIT_WIDTH 8
#include "pelorix/search/pattern.h"

#include <pcre2.h>

#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "pelorix/unicode.h"

namespace pelorix::search {

namespace {

struct CodeFree {
  void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
using Code = std::unique_ptr<pcre2_code, CodeFree>;

struct MatchDataFree {
  void operator()(pcre2_match_data* m) const { pcre2_match_data_free(m); }
};
using MatchData = std::unique_ptr<pcre2_match_data, MatchDataFree>;

std::string error_text(int code) {
  PCRE2_UCHAR buffer[256];
  const int n = pcre2_get_error_message(code, buffer, sizeof buffer);
  if (n < 0) return "unknown error " + std::to_string(code);
  return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

enum class Jit { No, Yes };

// Compiles with the engine's default limits; with JIT where the platform has it (a JIT
// failure only means the interpreter runs the match).
Code compile(std::string_view pattern, Jit jit, Case letter_case = Case::Sensitive) {
  int code = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* compiled = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                       PCRE2_UTF | PCRE2_UCP | (letter_case == Case::Insensitive ? PCRE2_CASELESS : 0), &code,
                                       &offset, nullptr);
  if (compiled == nullptr) throw PatternError("Error compiling regex: " + error_text(code));
  if (jit == Jit::Yes) pcre2_jit_compile(compiled, PCRE2_JIT_COMPLETE);
  return Code(compiled);
}

// An unanchored match from the start of `text`. The JIT keeps backtracking frames on a
// small machine stack and gives up on long subjects (a name of a few thousand
// characters against `^(a|b)*c$`) long before the engine's own limits; there the
// interpreter, which keeps its frames on the heap, runs the match again under the same
// default match and depth limits, so a runaway pattern still ends quickly.
int match(const pcre2_code* code, std::string_view text, pcre2_match_data* data) {
  const auto subject = reinterpret_cast<PCRE2_SPTR>(text.data());
  const int rc = pcre2_match(code, subject, text.size(), 0, 0, data, nullptr);
  if (rc != PCRE2_ERROR_JIT_STACKLIMIT) return rc;
  return pcre2_match(code, subject, text.size(), 0, PCRE2_NO_JIT, data, nullptr);
}

// A yes/no search needs only the whole match's pair; one block per thread serves
// every pattern, so workers never share match data.
pcre2_match_data* thread_match_data() {
  thread_local MatchData data(pcre2_match_data_create(1, nullptr));
  return data.get();
}

bool is_special(char c) {
  switch (c) {
    case '\\': case '.': case '+': case '*': case '?': case '(': case ')': case '[':
    case ']': case '{': case '}': case '|': case '^': case '$': case '#':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string escape_pattern(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    if (is_special(c)) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// ---- LiteralPattern ----------------------------------------------------------------

struct LiteralPattern::Impl {
  std::string needle;
};

LiteralPattern::LiteralPattern(std::string_view text) : impl_(std::make_unique<Impl>()) {
  // Compiled only so that a text beyond the engine's limits fails as a pattern would;
  // an escaped text is a plain literal, and a byte search of valid UTF-8 finds
  // exactly what the compiled pattern would.
  compile(escape_pattern(text), Jit::No);  // never matched with: no machine code
  impl_->needle.assign(text);
}

LiteralPattern::~LiteralPattern() = default;
LiteralPattern::LiteralPattern(LiteralPattern&&) noexcept = default;

bool LiteralPattern::found_in(std::string_view text) const {
  const std::string& needle = impl_->needle;
  if (needle.empty()) return true;
  if (needle.size() > text.size()) return false;
  // Most cells are short: a scan for the first byte beats memmem's set-up there, and
  // stays cheap at worst (both lengths are small). Long texts get memmem's linear bound.
  constexpr std::size_t kShort = 256;
  if (text.size() > kShort) return memmem(text.data(), text.size(), needle.data(), needle.size()) != nullptr;
  const char first = needle[0];
  const char* at = text.data();
  const char* const last = text.data() + (text.size() - needle.size());  // last possible start
  while (at <= last) {
    at = static_cast<const char*>(std::memchr(at, first, static_cast<std::size_t>(last - at) + 1));
    if (at == nullptr) return false;
    if (std::memcmp(at + 1, needle.data() + 1, needle.size() - 1) == 0) return true;
    ++at;
  }
  return false;
}

// ---- Regex -------------------------------------------------------------------------

struct Regex::Impl {
  Code code;
};

Regex::Regex(std::string_view pattern, Case letter_case)
    : impl_(std::make_unique<Impl>(Impl{compile(pattern, Jit::Yes, letter_case)})) {}
Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;

bool Regex::search(std::string_view text) const {
  const int rc = match(impl_->code.get(), text, thread_match_data());
  return rc >= 0;  // 0: matched, with more groups than the ovector holds
}

bool Regex::search_or_throw(std::string_view text) const {
  const int rc = match(impl_->code.get(), text, thread_match_data());
  if (rc == PCRE2_ERROR_NOMATCH) return false;
  if (rc < 0) throw MatchGaveUp(error_text(rc));
  return true;
}

// ---- Trimmed equality --------------------------------------------------------------

bool trimmed_equal(std::string_view cell_text, std::string_view trimmed_value) {
  return trim_white_space(cell_text) == trimmed_value;
}

// ---- Letter coordinates ------------------------------------------------------------

namespace {

const pcre2_code& coordinate_pattern() {
  // Built once per process; C++ makes concurrent first callers wait for it. Never
  // freed: a daemon thread may still be matching with it while the process exits and
  // runs the destructors of statics (its machine code would go from under it).
  static const pcre2_code* const pattern = [] {
    try {
      return compile(R"(((\$)?([A-Z]{1,3}))?((\$)?([0-9]+))?)", Jit::Yes).release();
    } catch (const PatternError& e) {
      throw std::logic_error(std::string("coordinate pattern: ") + e.what());
    }
  }();
  return *pattern;
}

std::optional<uint32_t> read_row(std::string_view digits) {
  uint64_t row = 0;
  for (char d : digits) {
    row = row * 10 + static_cast<uint64_t>(d - '0');
    if (row > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  }
  return static_cast<uint32_t>(row);
}

}  // namespace

Coordinate read_letter_coordinate(std::string_view letter) {
  const std::string upper = to_upper_full(letter);
  const pcre2_code& pattern = coordinate_pattern();
  MatchData data(pcre2_match_data_create_from_pattern(&pattern, nullptr));
  if (!data) throw std::bad_alloc();
  const int rc = match(&pattern, upper, data.get());
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.get());
  auto group = [&](int g) -> std::optional<std::string_view> {
    if (g >= rc || ov[2 * g] == PCRE2_UNSET) return std::nullopt;
    return std::string_view(upper).substr(ov[2 * g], ov[2 * g + 1] - ov[2 * g]);
  };
  const auto letters = rc > 0 ? group(3) : std::nullopt;
  const auto digits = rc > 0 ? group(6) : std::nullopt;
  if (!letters) throw LetterError("letter coordinate without column letters: '" + std::string(letter) + "'");
  if (!digits) throw LetterError("letter coordinate without row digits: '" + std::string(letter) + "'");
  const auto row = read_row(*digits);
  if (!row) throw LetterError("letter coordinate row out of range: '" + std::string(letter) + "'");
  const auto column = column_number(*letters);
  if (!column) throw LetterError("letter coordinate column out of range: '" + std::string(letter) + "'");
  return Coordinate{*row, *column};
}

}  // namespace pelorix::search
