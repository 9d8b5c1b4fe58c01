// The cell record: coordinate, value, data-type code and the rare texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pelorix/coordinate.h"
#include "pelorix/base/shared.h"
#include "pelorix/value.h"

namespace pelorix {

// The data-type code of a cell. Imported cells may carry any text; such a code is
// kept as `Custom` with the text in the rare block.
enum class DataType : uint8_t { General, Text, Number, Bool, DateTime, Formula, Custom };

// "General", "s", "n", "b", "d", "f" (empty for Custom).
constexpr std::string_view data_type_code(DataType t) {
  switch (t) {
    case DataType::General: return "General";
    case DataType::Text: return "s";
    case DataType::Number: return "n";
    case DataType::Bool: return "b";
    case DataType::DateTime: return "d";
    case DataType::Formula: return "f";
    case DataType::Custom: return {};
  }
  return {};
}
// The data type whose code is `code`; Custom for any other text.
DataType data_type_from_code(std::string_view code);
// The code that a value of `kind` sets: Empty "General", Text "s", Number and
// Integer "n", Bool "b", DateTime "d".
DataType data_type_of(ValueKind kind);

class CellRecord {
 public:
  // A new cell: Empty ("General"), or the value inferred from `text`.
  explicit CellRecord(Coordinate c) : row_(c.row), column_(c.column), value_() {}
  CellRecord(Coordinate c, std::string_view text);
  // A cell exactly as given (the sheet import): `data_type` is stored unchanged.
  CellRecord(Coordinate c, CellValue value, std::string_view data_type, std::optional<std::string_view> formula);
  // The same with a formula made for this record: moved in, not copied.
  CellRecord(Coordinate c, CellValue value, std::string_view data_type, std::string&& formula)
      : CellRecord(c, std::move(value), data_type, std::nullopt) {
    rare().formula = std::move(formula);
  }
  CellRecord(const CellRecord&) = delete;
  CellRecord& operator=(const CellRecord&) = delete;
  ~CellRecord();

  Coordinate coordinate() const { return {row_, column_}; }
  void set_coordinate(Coordinate c) {
    row_ = c.row;
    column_ = c.column;
    as_loaded_ = false;
  }

  // Whether the record is as a file's load made it: a write into that file copies
  // such a cell's XML as it stands. Every change clears it.
  bool as_loaded() const { return as_loaded_; }
  void mark_as_loaded() { as_loaded_ = true; }

  const CellValue& value() const { return has_rare_ ? rare_->value : value_; }
  std::string_view data_type() const {
    return type_ == DataType::Custom ? std::string_view(rare_->custom_data_type) : data_type_code(type_);
  }
  // The data type's kind: Custom when data_type() is none of the codes.
  DataType data_type_kind() const { return type_; }
  const std::optional<std::string>& formula() const { return has_rare_ ? rare_->formula : kAbsent; }
  const std::optional<std::string>& style() const { return has_rare_ ? rare_->style : kAbsent; }
  const std::optional<std::string>& hidden_value() const { return has_rare_ ? rare_->hidden_value : kAbsent; }

  // Every change of the value applies the value-set rule: the formula goes and the
  // data type becomes the code of the new value's kind.
  void set_value(CellValue v);
  void set_value_from_text(std::string_view text) { set_value(infer_value(text)); }
  void set_formula(std::string_view text);  // data type "f", value unchanged
  void set_style(std::string_view text);
  void set_hidden_value(std::string_view text);
  void reset_data_type() {
    if (type_ != DataType::General) set_data_type(DataType::General);
  }

  // For seal_snapshot: the value keeps its text form (CellValue::keep_text_form).
  void keep_text_form() { stored_value().keep_text_form(); }
  // For searches of a writable sheet: the value's text form, made once, kept until the
  // value is next set (CellValue::cache_text_form).
  void cache_text_form() noexcept { stored_value().cache_text_form(); }

  bool is_formula() const { return formula().has_value() && data_type() == "f"; }
  bool is_value_bool() const { return value().kind() == ValueKind::Bool; }
  bool is_value_numeric() const { return value().kind() == ValueKind::Number; }
  bool is_value_integer() const { return value().kind() == ValueKind::Integer; }
  bool is_value_datetime() const { return value().kind() == ValueKind::DateTime; }
  bool is_value_empty() const { return value().kind() == ValueKind::Empty; }

 private:
  // Texts most cells never have live in one block allocated on first use. A cell
  // that has one keeps its value there too, so that every other cell is 24 bytes.
  struct Rare {
    CellValue value;
    std::optional<std::string> formula, style, hidden_value;
    std::string custom_data_type;
  };
  Rare& rare();
  CellValue& stored_value() { return has_rare_ ? rare_->value : value_; }
  static const std::optional<std::string> kAbsent;
  void set_data_type(DataType t) {
    type_ = t;
    as_loaded_ = false;
  }

  uint32_t row_;
  uint16_t column_;
  DataType type_ = DataType::General;
  bool has_rare_ : 1 = false;  // which member of the union below is live
  bool as_loaded_ : 1 = false;
  union {
    CellValue value_;
    Rare* rare_;
  };
};

// A sheet may hold millions of cells: each byte counts.
static_assert(sizeof(CellRecord) == 24);

using CellHandle = Shared<CellRecord>;

}  // namespace pelorix
