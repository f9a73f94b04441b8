/*
 * Converts argument text to numbers and numbers to decimal text. For integers, digits gather
 * unsigned in 64 bits, and the sign and the 32-bit limits are applied only at the end.
 */
#include "common/numbers.h"

#include <cctype>
#include <cstdlib>
#include <limits>

namespace gridshift {

std::int32_t read_int(const char* text) {
  // The character tests are undefined for negative char values, hence unsigned char.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (std::isspace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  SaturatingDecimal number;
  // Digits past the limit are scanned but dropped: 99999999999 stops at 9999999999, far from
  // 64-bit overflow.
  for (; std::isdigit(*p); ++p) add_decimal_digit(number, *p - '0');
  return saturated_value(number, negative);
}

double read_real(const char* text) { return std::strtod(text, nullptr); }

std::int32_t saturated_value(const SaturatingDecimal& number, bool negative) {
  // A negative magnitude of exactly 2^31 is INT32_MIN itself.
  constexpr std::int64_t beyond = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  if (negative) {
    return number.magnitude >= beyond ? std::numeric_limits<std::int32_t>::min()
                                      : static_cast<std::int32_t>(-number.magnitude);
  }
  return number.magnitude >= beyond ? std::numeric_limits<std::int32_t>::max()
                                    : static_cast<std::int32_t>(number.magnitude);
}

int decimal_digits(std::int64_t n) {
  int digits = 1;
  for (; n >= 10; n /= 10) ++digits;
  return digits;
}

std::string zero_padded(std::int64_t value, int digits) {
  std::string text = std::to_string(value);
  // Text already long enough stays whole: with 3 digits, 7 gives 007 and 1234 stays 1234.
  if (text.size() < static_cast<std::size_t>(digits)) {
    text.insert(0, static_cast<std::size_t>(digits) - text.size(), '0');
  }
  return text;
}

}  // namespace gridshift
