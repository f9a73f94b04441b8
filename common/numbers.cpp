#include "common/numbers.h"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>

namespace gridshift {

namespace {

inline bool is_digit(int c) { return c >= '0' && c <= '9'; }
inline bool is_hex_digit(int c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline int lower(int c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

// Characters of [p, end) as the conversion takes them one at a time: past
// end it sees the end of input (-1), unless more bytes may still come, in
// which case the scan must be repeated on more bytes.
struct Cursor {
  const char* p;
  const char* end;
  bool at_end;
  bool wants_more = false;

  int at(std::size_t i) {
    if (p + i < end) return static_cast<unsigned char>(p[i]);
    if (!at_end) wants_more = true;
    return -1;
  }
};

// The length of the text that the "%lf" conversion consumes at p (white
// space already skipped), or a failure, following the C library's scanner:
// an optional sign; "nan", or "inf" possibly continued to "infinity" (any
// case; a started "infinity" that breaks off fails); otherwise the longest
// run that can begin a number: digits, one point before the exponent, an
// exponent mark after a digit ('e', or 'p' after a "0x" prefix, which also
// admits hexadecimal digits), a sign right after the mark. Nothing but a sign,
// or a bare "0x", fails. The text is then converted by strtod, which may use
// only a prefix of it ("1e+" reads as 1, all three characters consumed).
Scan scan_real_text(Cursor& in, std::size_t& length) {
  std::size_t i = 0;
  int c = in.at(0);
  if (c < 0) return in.wants_more ? Scan::more : Scan::failed;
  bool sign = false;
  if (c == '+' || c == '-') {
    sign = true;
    c = in.at(++i);
    if (c < 0) return in.wants_more ? Scan::more : Scan::failed;
  }
  const auto expect = [&](const char* word) {
    for (; *word; ++word) {
      c = in.at(++i);
      if (lower(c) != *word) return false;
    }
    ++i;
    return true;
  };
  if (lower(c) == 'n') {
    if (!expect("an")) return in.wants_more ? Scan::more : Scan::failed;
    length = i;
    return Scan::done;
  }
  if (lower(c) == 'i') {
    if (!expect("nf")) return in.wants_more ? Scan::more : Scan::failed;
    if (lower(in.at(i)) == 'i') {
      if (!expect("nity")) return in.wants_more ? Scan::more : Scan::failed;
    }
    if (in.wants_more) return Scan::more;
    length = i;
    return Scan::done;
  }
  bool hex = false;
  bool digit = false;
  bool point = false;
  bool exponent = false;
  if (c == '0') {
    c = in.at(++i);
    if (lower(c) == 'x') {
      hex = true;
      c = in.at(++i);
    } else {
      digit = true;
    }
  }
  const int mark = hex ? 'p' : 'e';
  for (; c >= 0; c = in.at(++i)) {
    if (is_digit(c) || (hex && !exponent && is_hex_digit(c))) {
      digit = true;
    } else if (exponent && lower(static_cast<unsigned char>(in.p[i - 1])) == mark &&
               (c == '+' || c == '-')) {
    } else if (digit && !exponent && lower(c) == mark) {
      exponent = point = true;
    } else if (!point && c == '.') {
      point = true;
    } else {
      break;
    }
  }
  if (in.wants_more) return Scan::more;
  const std::size_t bare = (sign ? 1 : 0) + (hex ? 2 : 0);
  if (i == (sign ? 1u : 0u) || (hex && i == bare)) return Scan::failed;
  length = i;
  return Scan::done;
}

// strtod of the scanned text, which must convert at least one character.
bool convert_real(const char* text, std::size_t length, double& value) {
  char small[64];
  std::string large;
  char* copy = small;
  if (length >= sizeof small) {
    large.assign(text, length);
    copy = large.data();
  } else {
    std::memcpy(small, text, length);
    small[length] = '\0';
  }
  char* stop = nullptr;
  value = std::strtod(copy, &stop);
  return stop != copy;
}

// 10^0 .. 10^27, all exact in the 64-bit significand of long double (5^27 <
// 2^64), and their reciprocals rounded to long double.
constexpr int powers = 28;
struct PowersOfTen {
  long double exact[powers];
  long double reciprocal[powers];
};
constexpr PowersOfTen powers_of_ten = [] {
  PowersOfTen table{};
  long double power = 1.0L;
  for (int i = 0; i < powers; ++i, power *= 10.0L) {
    table.exact[i] = power;
    table.reciprocal[i] = 1.0L / power;
  }
  return table;
}();

// Eight decimal digits at p, as a number; false when they are not all digits.
inline bool eight_digits(const char* p, std::uint64_t& number) {
  std::uint64_t bytes;
  std::memcpy(&bytes, p, sizeof bytes);
  if (((bytes + 0x4646464646464646) | (bytes - 0x3030303030303030)) & 0x8080808080808080) {
    return false;
  }
  bytes -= 0x3030303030303030;
  bytes = bytes * 10 + (bytes >> 8);
  bytes = (((bytes & 0x000000FF000000FF) * 0x000F424000000064) +
           (((bytes >> 16) & 0x000000FF000000FF) * 0x0000271000000001)) >>
          32;
  number = static_cast<std::uint32_t>(bytes);
  return true;
}

// Digits from p on into number (at most 19 in all, so that it stays below
// 2^64); returns the end of the digits, or null past 19 digits.
inline const char* add_digits(const char* p, const char* end, std::uint64_t& number, int& count) {
  std::uint64_t eight = 0;
  while (end - p >= 8 && count <= 11 && eight_digits(p, eight)) {
    number = number * 100000000 + eight;
    count += 8;
    p += 8;
  }
  for (; p < end && is_digit(*p); ++p) {
    if (++count > 19) return nullptr;
    number = number * 10 + static_cast<unsigned>(*p - '0');
  }
  return p;
}

// The usual spelling, [-]digits[.digits][(e|E)[+|-]digits] followed by white
// space (or the end of the input), with at most 19 digits and a value
// digits·10^q, |q| <= 27. The digits (< 2^64) and 10^q (q >= 0) are exact long
// doubles and 10^q for q < 0 is off by at most half a unit of the 64-bit
// significand, so one long double product p is within 2 units of that
// significand of the exact value. A double halfway point (the 11 bits below
// the 53 being 10000000000) between the exact value and p would put those
// bits of p within 1 of it; only then can rounding p to a double differ from
// rounding the exact value, and that case (also every exact tie) is left to
// the exact general path. False when the text is not of this kind.
bool read_usual_decimal(const char* p, const char* end, bool at_end, double& value,
                        std::size_t& length) {
  const char* q = p;
  const bool negative = *q == '-';
  q += negative ? 1 : 0;
  std::uint64_t digits = 0;
  int count = 0;
  const char* integer_end = add_digits(q, end, digits, count);
  if (!integer_end) return false;
  const char* fraction_end = integer_end;
  int fraction_digits = 0;
  if (integer_end < end && *integer_end == '.') {
    fraction_end = add_digits(integer_end + 1, end, digits, count);
    if (!fraction_end) return false;
    fraction_digits = static_cast<int>(fraction_end - integer_end - 1);
  }
  if (count == 0) return false;
  const char* text_end = fraction_end;
  int exponent = 0;
  if (text_end < end && (*text_end == 'e' || *text_end == 'E')) {
    const char* e = text_end + 1;
    const bool negative_exponent = e < end && *e == '-';
    e += (e < end && (*e == '-' || *e == '+')) ? 1 : 0;
    const char* first = e;
    for (; e < end && is_digit(*e) && e - first < 4; ++e) exponent = exponent * 10 + (*e - '0');
    if (e == first || (e < end && is_digit(*e))) return false;
    exponent = negative_exponent ? -exponent : exponent;
    text_end = e;
  }
  if (text_end < end ? !is_white_space(*text_end) : !at_end) return false;
  const int power = exponent - fraction_digits;
  if (digits == 0) {
    value = negative ? -0.0 : 0.0;
  } else {
    if (power <= -powers || power >= powers) return false;
    const long double scale =
        power >= 0 ? powers_of_ten.exact[power] : powers_of_ten.reciprocal[-power];
    const long double product = static_cast<long double>(digits) * scale;
    std::uint64_t significand;
    std::memcpy(&significand, &product, sizeof significand);
    const std::uint64_t below = significand & 0x7FF;
    if (below - 0x3FE <= 4) return false;  // 0x3FE .. 0x402
    value = static_cast<double>(product);
    value = negative ? -value : value;
  }
  length = static_cast<std::size_t>(text_end - p);
  return true;
}

}  // namespace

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

Scan scan_real_number(const char* p, const char* end, bool at_end, double& value,
                      std::size_t& length) {
  const char* q = p + (*p == '-' ? 1 : 0);
  if (q < end && (is_digit(*q) || *q == '.')) {
    if (read_usual_decimal(p, end, at_end, value, length)) return Scan::done;
    const auto [stop, error] = std::from_chars(p, end, value);
    if (error == std::errc{} && (stop < end ? is_white_space(*stop) : at_end)) {
      length = static_cast<std::size_t>(stop - p);
      return Scan::done;
    }
  }
  Cursor in{p, end, at_end};
  const Scan scan = scan_real_text(in, length);
  if (scan != Scan::done) return scan;
  return convert_real(p, length, value) ? Scan::done : Scan::failed;
}

// "%lld": an optional sign and at least one decimal digit; the value
// saturates at the limits of long long, as strtoll does.
Scan scan_count_number(const char* p, const char* end, bool at_end, long long& value,
                       std::size_t& length) {
  Cursor in{p, end, at_end};
  std::size_t i = 0;
  int c = in.at(0);
  bool negative = false;
  if (c == '+' || c == '-') {
    negative = c == '-';
    c = in.at(++i);
  }
  const std::size_t first_digit = i;
  unsigned long long magnitude = 0;
  const unsigned long long limit = negative ? 1ull + std::numeric_limits<long long>::max()
                                            : std::numeric_limits<long long>::max();
  for (; is_digit(c); c = in.at(++i)) {
    const unsigned digit = static_cast<unsigned>(c - '0');
    magnitude = magnitude > (limit - digit) / 10 ? limit : magnitude * 10 + digit;
  }
  if (in.wants_more) return Scan::more;
  if (i == first_digit) return Scan::failed;
  value = negative ? static_cast<long long>(0ull - magnitude) : static_cast<long long>(magnitude);
  length = i;
  return Scan::done;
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
