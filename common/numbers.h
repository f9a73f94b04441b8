// Reading numbers from command-line arguments. No conversion error is ever
// reported: text without a number reads as 0 and reading stops at the first
// character that does not belong to the number.
#pragma once

#include <cstdint>
#include <string>

namespace gridshift {

// Decimal integer with atol semantics (leading white space, optional sign,
// digits up to the first other character). Values beyond the signed 32-bit
// range saturate to INT32_MIN or INT32_MAX instead of wrapping, so that range
// tests refuse them.
std::int32_t read_int(const char* text);

// Real with strtod semantics.
double read_real(const char* text);

// Decimal digits taken one at a time into a value that saturates at INT32_MIN
// or INT32_MAX instead of wrapping: the integer readers of arguments and of
// placement lines.
struct SaturatingDecimal {
  std::int64_t magnitude = 0;  // grows no further once beyond 2^31
};

inline void add_decimal_digit(SaturatingDecimal& number, int digit) {
  constexpr std::int64_t beyond = std::int64_t{1} << 31;
  if (number.magnitude <= beyond) number.magnitude = number.magnitude * 10 + digit;
}

// The value with its sign, saturated to the 32-bit range.
std::int32_t saturated_value(const SaturatingDecimal& number, bool negative);

// The decimal digits of n (at least 1; a negative number counts as 1).
int decimal_digits(std::int64_t n);

// value in decimal with leading zeros up to `digits` characters.
// REQUIRES: value >= 0.
std::string zero_padded(std::int64_t value, int digits);

}  // namespace gridshift
