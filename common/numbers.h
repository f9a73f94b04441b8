// Turning text into numbers, the one place that does it for arguments, text
// streams and series:
// - arguments with the conversions of atol and strtod: no conversion error
//   is ever reported, text without a number reads as 0 and reading stops at
//   the first character that does not belong to the number;
// - numbers in a buffer of text read exactly as the C library's formatted
//   input reads them from a stream ("%lf", "%lld"), for the readers of text
//   streams (common/text_input.h) and of series (shift/text_series.h);
// - decimal digits taken into a value that saturates at the 32-bit limits
//   (read_int, and the "%d" of common/text_input.h).
// It also gives the decimal digits of a number, for names numbered in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace gridshift {

// ---- arguments ----

// Decimal integer with atol semantics (leading white space, optional sign,
// digits up to the first other character). Values beyond the signed 32-bit
// range saturate to INT32_MIN or INT32_MAX instead of wrapping, so that range
// tests refuse them.
std::int32_t read_int(const char* text);

// Real with strtod semantics.
double read_real(const char* text);

// ---- saturating decimals ----

// Decimal digits taken one at a time into a value that saturates at INT32_MIN
// or INT32_MAX instead of wrapping.
struct SaturatingDecimal {
  std::int64_t magnitude = 0;  // grows no further once beyond 2^31
};

inline void add_decimal_digit(SaturatingDecimal& number, int digit) {
  constexpr std::int64_t beyond = std::int64_t{1} << 31;
  if (number.magnitude <= beyond) number.magnitude = number.magnitude * 10 + digit;
}

// The value with its sign, saturated to the 32-bit range.
std::int32_t saturated_value(const SaturatingDecimal& number, bool negative);

// ---- numbers in text, as formatted input reads them ----

// The white space that formatted input skips before a number: isspace in the
// "C" locale (' ', '\t', '\n', '\v', '\f', '\r').
inline bool is_white_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// done: the number's text is [p, p + length) and its value is set. failed:
// the conversion fails there. more: the text reaches end and may go on, so
// the scan must be repeated with more bytes (or with at_end, when the input
// has none). REQUIRES (both scans): p < end, *p not white space.
enum class Scan { done, failed, more };

// "%lf": strtod's value for any spelling it takes (signs, decimals,
// exponents, hexadecimal, inf, infinity and nan in any case). The text taken
// is the scanner's longest run that can begin a number, which strtod may
// convert only in part: "1e+" reads as 1 with length 3, "nan(1)" as NaN with
// length 3.
Scan scan_real_number(const char* p, const char* end, bool at_end, double& value,
                      std::size_t& length);

// "%lld": an optional sign and decimal digits, saturating at the limits of
// long long.
Scan scan_count_number(const char* p, const char* end, bool at_end, long long& value,
                       std::size_t& length);

// ---- digits of numbers ----

// The decimal digits of n (at least 1; a negative number counts as 1).
int decimal_digits(std::int64_t n);

// value in decimal with leading zeros up to `digits` characters.
// REQUIRES: value >= 0.
std::string zero_padded(std::int64_t value, int digits);

}  // namespace gridshift
