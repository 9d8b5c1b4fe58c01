/*
 * Each cell keeps its value inline until a formula, style, hidden value or custom data-type code
 * is set. rare() then moves the value into a heap-allocated Rare block, and has_rare_ tells the
 * destructor and set_value which of the two holds the value. Setting a value or formula also
 * resets the data type. Setting a style or hidden value clears as_loaded_.
 */
#include "pelorix/cell.h"

namespace pelorix {
const std::optional<std::string> CellRecord::kAbsent;

// Single-letter codes map through the switch, so "n" gives Number and "x" gives Custom. A longer
// code gives General only when it equals General's own code; any other gives Custom.
DataType data_type_from_code(std::string_view code) {
  if (code.size() == 1) {
    switch (code[0]) {
      case 's': return DataType::Text;
      case 'n': return DataType::Number;
      case 'b': return DataType::Bool;
      case 'd': return DataType::DateTime;
      case 'f': return DataType::Formula;
      default: return DataType::Custom;
    }
  }
  return code == data_type_code(DataType::General) ? DataType::General : DataType::Custom;
}

DataType data_type_of(ValueKind kind) {
  switch (kind) {
    case ValueKind::Empty: return DataType::General;
    case ValueKind::Text: return DataType::Text;
    case ValueKind::Number:
    case ValueKind::Integer: return DataType::Number;
    case ValueKind::Bool: return DataType::Bool;
    case ValueKind::DateTime: return DataType::DateTime;
  }
  return DataType::General;
}

CellRecord::CellRecord(Coordinate c, std::string_view text) : CellRecord(c) { set_value_from_text(text); }

CellRecord::CellRecord(Coordinate c, CellValue value, std::string_view data_type,
                       std::optional<std::string_view> formula)
    : CellRecord(c) {  // delegating: the destructor frees what a later throw leaves behind
  value_ = std::move(value);
  type_ = data_type_from_code(data_type);
  // A Custom type keeps its original code text in the rare block.
  if (type_ == DataType::Custom) rare().custom_data_type = data_type;
  if (formula) rare().formula = std::string(*formula);
}

CellRecord::~CellRecord() {
  if (has_rare_) delete rare_;
  else value_.~CellValue();
}

CellRecord::Rare& CellRecord::rare() {
  if (!has_rare_) {
    Rare* moved = new Rare{std::move(value_), {}, {}, {}, {}};  // may throw: nothing changed yet
    // The inline value is ended before rare_ is written, because has_rare_ picks which of the two
    // the destructor frees.
    value_.~CellValue();
    rare_ = moved;
    has_rare_ = true;
  }
  return *rare_;
}

void CellRecord::set_value(CellValue v) {
  const ValueKind kind = v.kind();
  if (has_rare_) {
    rare_->value = std::move(v);
    // Assigning a value drops any formula, and the data type then follows the new value's kind.
    rare_->formula.reset();
  } else {
    value_ = std::move(v);
  }
  set_data_type(data_type_of(kind));
}

void CellRecord::set_formula(std::string_view text) {
  rare().formula = std::string(text);
  set_data_type(DataType::Formula);
}
void CellRecord::set_style(std::string_view text) {
  rare().style = std::string(text);
  as_loaded_ = false;
}
void CellRecord::set_hidden_value(std::string_view text) {
  rare().hidden_value = std::string(text);
  as_loaded_ = false;
}

}  // namespace pelorix
