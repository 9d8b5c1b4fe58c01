/*
 * Tests for CellRecord: how building a cell from text picks its value and data type code, which
 * setters clear or keep the formula, style and hidden value, and how the kind predicates and the
 * coordinate behave. Each test builds a cell, changes it, and compares data_type() and the
 * rendered text form with expected strings.
 */
#include "pelorix/cell.h"

#include <gtest/gtest.h>

#include <string>

namespace pelorix {
namespace {

// Renders the value through TextForm, so every test compares values as strings whatever their
// kind.
std::string text_form(const CellRecord& c) { return TextForm(c.value()).str(); }

TEST(CellRecord, CreationInfersTheValueAndItsCode) {
  struct Case {
    const char* text;
    std::string_view data_type, form;
  };
  // Empty text stays "General" with an empty form. "007" becomes the number 7, so its leading
  // zeros are lost. A leading space keeps " 42" as text with code "s". A date-time text gets code
  // "d".
  for (const Case& c : {Case{"", "General", ""}, Case{"TRUE", "b", "true"}, Case{"007", "n", "7"},
                        Case{"1.5", "n", "1.5"}, Case{"2024-01-05 10:20:30", "d", "2024-01-05 10:20:30"},
                        Case{" 42", "s", " 42"}}) {
    CellRecord cell({3, 2}, c.text);
    EXPECT_EQ(cell.data_type(), c.data_type) << c.text;
    EXPECT_EQ(text_form(cell), c.form) << c.text;
    EXPECT_EQ(cell.coordinate(), (Coordinate{3, 2}));
    // A cell made from text alone has no formula, style or hidden value.
    EXPECT_FALSE(cell.formula() || cell.style() || cell.hidden_value());
  }
  EXPECT_TRUE(CellRecord({1, 1}).is_value_empty());
}

TEST(CellRecord, SettingAValueDropsOnlyTheFormula) {
  CellRecord cell({1, 1}, "5");
  cell.set_style("bold");
  cell.set_hidden_value("secret");
  // Setting a formula switches the code to "f" but leaves the value "5" readable.
  cell.set_formula("=A2");
  EXPECT_EQ(cell.data_type(), "f");
  EXPECT_TRUE(cell.is_formula());
  EXPECT_EQ(text_form(cell), "5");

  // A new value clears the formula and takes its code from the value's kind. Style and hidden
  // value are untouched.
  cell.set_value(CellValue::boolean(false));
  EXPECT_FALSE(cell.is_formula());
  EXPECT_FALSE(cell.formula().has_value());
  EXPECT_EQ(cell.data_type(), "b");
  EXPECT_EQ(cell.style(), "bold");
  EXPECT_EQ(cell.hidden_value(), "secret");
}

TEST(CellRecord, ResetDataTypeKeepsEverythingElse) {
  CellRecord cell({1, 1}, "abc");
  cell.set_formula("=B1");
  // Only the code goes back to "General". The value and the formula text stay.
  cell.reset_data_type();
  EXPECT_EQ(cell.data_type(), "General");
  EXPECT_FALSE(cell.is_formula());  // the formula stays, but the code is no longer "f"
  EXPECT_EQ(cell.formula(), "=B1");
  EXPECT_EQ(text_form(cell), "abc");
}

TEST(CellRecord, KindPredicatesSeparateNumberAndInteger) {
  CellRecord cell({1, 1});
  cell.set_value(CellValue::number(5));
  EXPECT_TRUE(cell.is_value_numeric());
  // number(5) and integer(5) are different kinds, and each predicate accepts only its own kind.
  // Both report the code "n".
  EXPECT_FALSE(cell.is_value_integer());
  cell.set_value(CellValue::integer(5));
  EXPECT_FALSE(cell.is_value_numeric());
  EXPECT_TRUE(cell.is_value_integer());
  EXPECT_EQ(cell.data_type(), "n");
}

TEST(CellRecord, ImportedCodesAreKeptAsGiven) {
  // An explicit code is stored as given. A later set_value replaces it with the inferred code,
  // here "n".
  CellRecord custom({1, 1}, CellValue::text("x"), "inlineStr", std::nullopt);
  EXPECT_EQ(custom.data_type(), "inlineStr");
  // is_formula follows the "f" code given together with the formula text.
  CellRecord formula({1, 1}, CellValue::integer(3), "f", std::string_view("=1+2"));
  EXPECT_TRUE(formula.is_formula());
  custom.set_value(CellValue::integer(1));
  EXPECT_EQ(custom.data_type(), "n");
}

// The first rare text moves the value into a block of its own: nothing may be lost.
TEST(CellRecord, ValueSurvivesTheFirstRareText) {
  const std::string long_text(100, 'x');
  // The texts cover short, 100-character, empty, numeric and date-time values, so each value kind
  // goes through the move.
  for (const char* text : {"short", long_text.c_str(), "", "12", "2024-01-05 10:20:30"}) {
    CellRecord cell({1, 1}, text);
    const std::string before = text_form(cell);
    const std::string code(cell.data_type());
    // Adding the hidden value must leave both the text form and the code unchanged.
    cell.set_hidden_value("h");
    EXPECT_EQ(text_form(cell), before);
    EXPECT_EQ(cell.data_type(), code);
    // A long text written after the move must not disturb the hidden value.
    cell.set_value_from_text(long_text);
    EXPECT_EQ(text_form(cell), long_text);
    EXPECT_EQ(cell.hidden_value(), "h");
  }
}

TEST(CellRecord, CoordinateMovesInPlace) {
  CellRecord cell({5, 1}, "x");
  // The position changes while the value stays the same.
  cell.set_coordinate({3, 1});
  EXPECT_EQ(cell.coordinate(), (Coordinate{3, 1}));
  EXPECT_EQ(text_form(cell), "x");
}

}  // namespace
}  // namespace pelorix
