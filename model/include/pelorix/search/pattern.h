// The tests a search applies to one cell's text: literal patterns, trimmed equality,
// regular expressions for sheet names, and the reading of letter coordinates.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "pelorix/coordinate.h"

namespace pelorix::search {

// A pattern that does not compile. The message is the engine's description and
// begins "Error compiling regex: ".
struct PatternError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A match the regular-expression engine gave up on (its match or depth limit
// reached), for callers that must not count it as no match. The message is the
// engine's reason ("match limit exceeded").
struct MatchGaveUp : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A letter coordinate without column letters, without row digits, or with a row
// above 4294967295.
struct LetterError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A caller's text taken literally: the 15 special characters are escaped and the
// result compiled (so a pattern beyond the engine's limits fails as it would),
// then matched as a substring of the cell's text form.
class LiteralPattern {
 public:
  explicit LiteralPattern(std::string_view text);  // throws PatternError
  ~LiteralPattern();
  LiteralPattern(LiteralPattern&&) noexcept;
  bool found_in(std::string_view text) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Backslash before each of \ . + * ? ( ) [ ] { } | ^ $ #.
std::string escape_pattern(std::string_view text);

enum class Case { Sensitive, Insensitive };

// A regular expression compiled as written (Unicode, case-sensitive unless asked,
// look-around and backreferences, the engine's default limits). A match that fails at
// run time counts as no match. Safe to use from many threads at once.
class Regex {
 public:
  explicit Regex(std::string_view pattern, Case letter_case = Case::Sensitive);  // throws PatternError
  ~Regex();
  Regex(Regex&&) noexcept;
  bool search(std::string_view text) const;  // unanchored
  // As search, but a match the engine gives up on throws MatchGaveUp.
  bool search_or_throw(std::string_view text) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Trimmed equality: both texts stripped of Unicode White_Space at both ends, then
// compared byte for byte.
bool trimmed_equal(std::string_view cell_text, std::string_view trimmed_value);

// 'b7' -> (7, 2), '$C$12' -> (12, 3), 'aa10 total' -> (10, 27). Throws LetterError.
Coordinate read_letter_coordinate(std::string_view letter);

}  // namespace pelorix::search
