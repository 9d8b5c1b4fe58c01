// The two layouts of 64-bit floats: the text form of a Number and the JSON number.
// Both start from the shortest digit string that reads back as the same float.
#pragma once

#include <cstddef>
#include <string_view>

namespace pelorix {

// Longest output of either function (fixed notation of the smallest subnormal).
inline constexpr std::size_t kMaxFloatText = 344;

// Text form: shortest round-trip digits, never an exponent: 1.0 -> "1", 1e21 ->
// "1000000000000000000000", 1e-7 -> "0.0000001", -0.0 -> "-0", NaN -> "NaN",
// infinities -> "inf" / "-inf". Returns the length written to `out`.
std::size_t format_number_text(double v, char* out);

// Whether `text` is what format_number_text writes for some float.
bool is_number_text_form(std::string_view text);

// JSON number for a finite value: "20.0", "22.5", "0.001234", "1e21", "1.5e17",
// "1e-7", "0.0", "-0.0". Callers write null for non-finite values.
std::size_t format_number_json(double v, char* out);

}  // namespace pelorix
