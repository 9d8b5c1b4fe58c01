// Cell coordinates and the spreadsheet names of columns (A, B, ..., Z, AA, ...).
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelorix {

// Row and column of a cell, both counted from 1. Zero is representable and stored
// like any other number; nothing in the core compares coordinates with limits.
struct Coordinate {
  uint32_t row = 0;
  uint16_t column = 0;

  friend bool operator==(const Coordinate&, const Coordinate&) = default;
  // Sheet order: ascending row, then ascending column.
  friend std::strong_ordering operator<=>(const Coordinate& a, const Coordinate& b) {
    if (auto c = a.row <=> b.row; c != 0) return c;
    return a.column <=> b.column;
  }

  template <class H>
  friend H AbslHashValue(H h, const Coordinate& c) {
    return H::combine(std::move(h), c.key());
  }
  // Both fields packed in one integer that sorts in sheet order.
  uint64_t key() const { return (uint64_t{row} << 16) | column; }
};

// "Coordinate { row: 3, column: 2 }": the debugging text shown in cell reprs.
std::string debug_text(Coordinate c);

// Bijective base 26: 1 -> "A", 27 -> "AA", 65535 -> "CRXO"; 0 -> "".
std::string column_letters(uint16_t column);

// Inverse of column_letters for one to three letters A-Z (at most 18278).
// nullopt for an empty text, a character outside A-Z, or more than three letters.
std::optional<uint16_t> column_number(std::string_view letters);

// "B7" for row 7, column 2; "5" for column 0; "A0" for row 0.
std::string a1_text(Coordinate c);

}  // namespace pelorix
