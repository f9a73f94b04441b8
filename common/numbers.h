// Reading numbers from command-line arguments. No conversion error is ever
// reported: text without a number reads as 0 and reading stops at the first
// character that does not belong to the number.
#pragma once

#include <cstdint>

namespace gridshift {

// Decimal integer with atol semantics (leading white space, optional sign,
// digits up to the first other character). Values beyond the signed 32-bit
// range saturate to INT32_MIN or INT32_MAX instead of wrapping, so that range
// tests refuse them.
std::int32_t read_int(const char* text);

// Real with strtod semantics.
double read_real(const char* text);

}  // namespace gridshift
