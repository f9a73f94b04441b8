#include "common/numbers.h"

#include <cctype>
#include <cstdlib>
#include <limits>

namespace gridshift {

std::int32_t read_int(const char* text) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (std::isspace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  // Accumulate as a negative magnitude so INT32_MIN itself fits; stop growing
  // once past the 32-bit range and saturate.
  constexpr std::int64_t limit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  std::int64_t magnitude = 0;
  while (std::isdigit(*p)) {
    if (magnitude <= limit) magnitude = magnitude * 10 + (*p - '0');
    ++p;
  }
  if (negative) {
    return magnitude >= limit ? std::numeric_limits<std::int32_t>::min()
                              : static_cast<std::int32_t>(-magnitude);
  }
  return magnitude >= limit ? std::numeric_limits<std::int32_t>::max()
                            : static_cast<std::int32_t>(magnitude);
}

double read_real(const char* text) { return std::strtod(text, nullptr); }

}  // namespace gridshift
