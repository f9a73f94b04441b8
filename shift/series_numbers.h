// The numbers of a text series, read from a buffer exactly as the C library's
// formatted input reads them from a stream: the count as "%lld" does, each
// value as "%lf" does (the characters its scanner consumes, converted by
// strtod). The series reader (text_series.h) uses these on blocks of input.
#pragma once

#include <cstddef>

namespace gridshift {

// done: the number's text is [p, p + length) and its value is set. failed:
// the conversion fails there. more: the text reaches end and may go on, so
// the scan must be repeated with more bytes (or with at_end, when the input
// has none). REQUIRES: p < end, *p not white space.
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

}  // namespace gridshift
