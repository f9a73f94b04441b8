#include "common/result_lines.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdlib>
#include <cstring>

namespace gridshift {

namespace {

__extension__ typedef unsigned __int128 Uint128;

// ---------------------------------------------------------------------------
// Decimal digits. The writers below store whole words: a few bytes past the
// end of what they write may be overwritten, always within the room that the
// header requires.

// "00" to "99", for two digits per load.
struct DigitPairs {
  char text[200];
};
constexpr DigitPairs make_digit_pairs() {
  DigitPairs pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs.text[2 * i] = static_cast<char>('0' + i / 10);
    pairs.text[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}
constexpr DigitPairs digit_pairs = make_digit_pairs();

inline std::uint32_t pair_text(std::uint32_t below_100) {
  std::uint16_t text;
  std::memcpy(&text, digit_pairs.text + 2 * below_100, 2);
  return text;
}

// Words are stored in memory order on a little-endian machine: the lowest
// byte is the first character.
static_assert(std::endian::native == std::endian::little, "digits are stored little-endian");

inline void store_four(char* out, std::uint32_t text) { std::memcpy(out, &text, 4); }

inline void store_eight(char* out, std::uint64_t text) { std::memcpy(out, &text, 8); }

// One or two digits. Stores two bytes.
inline char* put_below_100(char* out, std::uint32_t value) {
  const bool one_digit = value < 10;
  std::memcpy(out, digit_pairs.text + 2 * value + one_digit, 2);
  return out + 2 - one_digit;
}

// The four digits of value, leading zeros included. REQUIRES: value < 10^4.
inline std::uint32_t four_digit_text(std::uint32_t value) {
  return pair_text(value / 100) | pair_text(value % 100) << 16;
}

// Exactly four digits. REQUIRES: value < 10^4.
inline char* put_four_digits(char* out, std::uint32_t value) {
  store_four(out, four_digit_text(value));
  return out + 4;
}

// One to four digits. Stores four bytes. REQUIRES: value < 10^4.
inline char* put_below_10000(char* out, std::uint32_t value) {
  const int length = 1 + (value >= 10) + (value >= 100) + (value >= 1000);
  store_four(out, four_digit_text(value) >> (8 * (4 - length)));
  return out + length;
}

constexpr std::uint32_t ten_to_the_4 = 10000;
constexpr std::uint32_t ten_to_the_8 = 100000000;
constexpr std::uint64_t ten_to_the_16 = std::uint64_t{ten_to_the_8} * ten_to_the_8;

// One to eight digits. REQUIRES: value < 10^8.
inline char* put_below_10_to_the_8(char* out, std::uint32_t value) {
  if (value < ten_to_the_4) return put_below_10000(out, value);
  out = put_below_10000(out, value / ten_to_the_4);
  return put_four_digits(out, value % ten_to_the_4);
}

// Exactly eight digits. REQUIRES: value < 10^8.
inline char* put_eight_digits(char* out, std::uint32_t value) {
  out = put_four_digits(out, value / ten_to_the_4);
  return put_four_digits(out, value % ten_to_the_4);
}

// Any 64-bit number: one to twenty digits.
inline char* put_unsigned(char* out, std::uint64_t value) {
  if (value < ten_to_the_8) return put_below_10_to_the_8(out, static_cast<std::uint32_t>(value));
  if (value < ten_to_the_16) {
    out = put_below_10_to_the_8(out, static_cast<std::uint32_t>(value / ten_to_the_8));
  } else {
    out = put_below_10000(out, static_cast<std::uint32_t>(value / ten_to_the_16));
    out = put_eight_digits(out, static_cast<std::uint32_t>(value / ten_to_the_8 % ten_to_the_8));
  }
  return put_eight_digits(out, static_cast<std::uint32_t>(value % ten_to_the_8));
}

inline char* put_signed(char* out, std::int32_t value) {
  const bool negative = value < 0;
  const std::uint32_t magnitude =
      negative ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
  *out = '-';
  out += negative;
  // Displacements are mostly below 100.
  if (magnitude < 100) return put_below_100(out, magnitude);
  return put_unsigned(out, magnitude);
}

// ---------------------------------------------------------------------------
// Reals, "%lf": value = ±mantissa * 2^exponent exactly, so value * 10^6 is
// mantissa * 10^6 / 2^-exponent, an exact integer quotient and remainder when
// exponent < 0, from which the six decimals are rounded half to even.

constexpr int mantissa_bits = 52;
constexpr std::uint64_t implicit_bit = std::uint64_t{1} << mantissa_bits;
constexpr int exponent_bias = 1023 + mantissa_bits;  // exponent = biased exponent - this
constexpr int biased_exponent_of_inf_and_nan = 0x7FF;
constexpr std::uint64_t micros_per_unit = 1000000;

// From this biased exponent on, |value| >= 2^64: an integer whose digits do
// not fit the 64-bit path.
constexpr int first_biased_exponent_beyond_64_bits = exponent_bias + 64 - mantissa_bits;

// The fast path takes 2^-11 <= |value| < 2^52: normal values with 1 to 63
// bits below the point.
constexpr int lowest_fast_biased_exponent = exponent_bias - 63;
constexpr unsigned fast_biased_exponents = 63;

// Below 2^-21 (< 0.0000005) a value rounds to zero whatever its digits:
// mantissa * 10^6 < 2^73, less than half of 2^shift for every shift >= 74.
constexpr int shift_that_rounds_to_zero = 74;

// |value| rounded to six decimals: integer + micros / 10^6.
struct FixedSix {
  std::uint64_t integer;
  std::uint64_t micros;
};

// below_point / 2^shift rounded to six decimals, ties to even: the quotient
// of below_point * 10^6 by 2^shift, plus one when the remainder is above the
// half, or exactly the half and the quotient odd. (Adding the quotient's
// parity to the remainder turns both into one comparison.)
// REQUIRES: below_point < 2^shift, 1 <= shift <= 63.
inline std::uint64_t round_fraction_to_micros(std::uint64_t below_point, int shift) {
  const Uint128 scaled = static_cast<Uint128>(below_point) * micros_per_unit;
  const auto low = static_cast<std::uint64_t>(scaled);
  const auto high = static_cast<std::uint64_t>(scaled >> 64);
  const std::uint64_t quotient = low >> shift | high << (64 - shift);
  const std::uint64_t remainder = low & ((std::uint64_t{1} << shift) - 1);
  const std::uint64_t half = std::uint64_t{1} << (shift - 1);
  return quotient + static_cast<std::uint64_t>(remainder + (quotient & 1) > half);
}

// mantissa / 2^shift rounded to six decimals, ties to even.
// REQUIRES: mantissa < 2^53, 1 <= shift <= 63.
inline FixedSix round_to_micros(std::uint64_t mantissa, int shift) {
  const std::uint64_t integer = mantissa >> shift;
  const std::uint64_t micros =
      round_fraction_to_micros(mantissa & ((std::uint64_t{1} << shift) - 1), shift);
  if (micros == micros_per_unit) return {integer + 1, 0};
  return {integer, micros};
}

// The same for values below 2^-11, which have no integer bits, in 128 bits.
// REQUIRES: mantissa < 2^53, 64 <= shift.
std::uint64_t round_tiny_to_micros(std::uint64_t mantissa, int shift) {
  if (shift >= shift_that_rounds_to_zero) return 0;
  const Uint128 scaled = static_cast<Uint128>(mantissa) * micros_per_unit;
  const auto quotient = static_cast<std::uint64_t>(scaled >> shift);
  const Uint128 remainder = scaled & ((static_cast<Uint128>(1) << shift) - 1);
  const Uint128 half = static_cast<Uint128>(1) << (shift - 1);
  return quotient + static_cast<std::uint64_t>(remainder + (quotient & 1) > half);
}

// ".dddddd". Stores eight bytes. REQUIRES: micros < 10^6.
inline char* put_point_and_decimals(char* out, std::uint64_t micros) {
  const auto m = static_cast<std::uint32_t>(micros);
  store_eight(out, '.' | std::uint64_t{pair_text(m / 10000)} << 8 |
                       std::uint64_t{four_digit_text(m % 10000)} << 24);
  return out + 7;
}

// The sign (printf keeps it on negative values that round to zero, and on
// -0), the integer digits, the point and the decimals.
inline char* put_fixed_six(char* out, bool negative, FixedSix fixed) {
  *out = '-';
  out = put_unsigned(out + negative, fixed.integer);
  return put_point_and_decimals(out, fixed.micros);
}

// The reals outside the fast path: zero, values below 2^-11 (subnormals
// included), integers from 2^52 on, inf and nan.
[[gnu::noinline]] char* put_uncommon_real(char* out, double value) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
  const bool negative = (bits >> 63) != 0;
  const int biased_exponent = static_cast<int>(bits >> mantissa_bits) & 0x7FF;
  const std::uint64_t fraction_bits = bits & (implicit_bit - 1);
  if (biased_exponent == biased_exponent_of_inf_and_nan) {
    *out = '-';
    out += negative;
    std::memcpy(out, fraction_bits != 0 ? "nan" : "inf", 3);
    return out + 3;
  }
  if (biased_exponent >= first_biased_exponent_beyond_64_bits) {
    // An integer of 20 to 309 digits: the exact path of the standard library.
    const std::to_chars_result result =
        std::to_chars(out, out + longest_result_field, value, std::chars_format::fixed, 6);
    // Every double fits in longest_result_field characters.
    if (result.ec != std::errc()) std::abort();
    return result.ptr;
  }
  // Subnormals have the exponent of the smallest normals and no implicit bit.
  const bool subnormal = biased_exponent == 0;
  const std::uint64_t mantissa = subnormal ? fraction_bits : fraction_bits | implicit_bit;
  const int exponent = (subnormal ? 1 : biased_exponent) - exponent_bias;
  FixedSix fixed{mantissa << std::max(exponent, 0), 0};
  if (exponent < 0) {
    fixed = -exponent <= 63 ? round_to_micros(mantissa, -exponent)
                            : FixedSix{0, round_tiny_to_micros(mantissa, -exponent)};
  }
  return put_fixed_six(out, negative, fixed);
}

inline char* put_fixed_real(char* out, double value) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
  const int biased_exponent = static_cast<int>(bits >> mantissa_bits) & 0x7FF;
  if (static_cast<unsigned>(biased_exponent - lowest_fast_biased_exponent) >=
      fast_biased_exponents) {
    return put_uncommon_real(out, value);
  }
  const std::uint64_t mantissa = (bits & (implicit_bit - 1)) | implicit_bit;
  return put_fixed_six(out, (bits >> 63) != 0,
                       round_to_micros(mantissa, exponent_bias - biased_exponent));
}

// ---------------------------------------------------------------------------
// Lines.

char* put_displacement_fields(char* out, std::initializer_list<std::int32_t> displacement) {
  if (displacement.size() > 3) std::abort();  // the line would not fit
  for (const std::int32_t d : displacement) {
    out = put_signed(out, d);
    *out++ = '\t';
  }
  return out;
}

char* put_real_and_newline(char* out, double rms_deviation) {
  out = put_fixed_real(out, rms_deviation);
  *out++ = '\n';
  return out;
}

}  // namespace

char* put_displacement(char* out, std::int32_t value) { return put_signed(out, value); }

char* put_pair_count(char* out, std::uint64_t value) { return put_unsigned(out, value); }

char* put_real(char* out, double value) { return put_fixed_real(out, value); }

char* put_result_line(char* out, std::initializer_list<std::int32_t> displacement,
                      double rms_deviation) {
  return put_real_and_newline(put_displacement_fields(out, displacement), rms_deviation);
}

char* put_result_line(char* out, std::initializer_list<std::int32_t> displacement,
                      std::uint64_t pairs, double rms_deviation) {
  out = put_unsigned(put_displacement_fields(out, displacement), pairs);
  *out++ = '\t';
  return put_real_and_newline(out, rms_deviation);
}

FirstFieldTexts make_first_field_texts(std::int32_t first, std::size_t count) {
  FirstFieldTexts texts;
  texts.slots.assign(count * first_field_slot, '\0');
  texts.lengths.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    char* const slot = texts.slots.data() + i * first_field_slot;
    char* end = put_signed(slot, static_cast<std::int32_t>(first + static_cast<std::int64_t>(i)));
    *end++ = '\t';
    texts.lengths[i] = static_cast<std::uint8_t>(end - slot);
  }
  return texts;
}

SharedFields make_shared_fields(std::initializer_list<std::int32_t> displacement) {
  if (displacement.size() > 2) std::abort();  // the text would not fit
  SharedFields shared{};
  shared.length =
      static_cast<std::size_t>(put_displacement_fields(shared.text, displacement) - shared.text);
  return shared;
}

char* put_row_lines(char* out, const FirstFieldTexts& first, std::size_t first_index,
                    const SharedFields& shared, const double* rms, std::size_t count) {
  const char* slot = first.slots.data() + first_index * first_field_slot;
  const std::uint8_t* length = first.lengths.data() + first_index;
  for (std::size_t j = 0; j < count; ++j, slot += first_field_slot) {
    // Whole slots are copied; what lies past a text is overwritten next.
    std::memcpy(out, slot, first_field_slot);
    out += length[j];
    std::memcpy(out, shared.text, sizeof shared.text);
    out += shared.length;
    out = put_real_and_newline(out, rms[j]);
  }
  return out;
}

void write_result_line(std::FILE* stream, std::initializer_list<std::int32_t> displacement,
                       double rms_deviation) {
  char line[longest_result_line];
  const char* end = put_result_line(line, displacement, rms_deviation);
  std::fwrite(line, 1, static_cast<std::size_t>(end - line), stream);
}

void write_result_line(std::FILE* stream, std::initializer_list<std::int32_t> displacement,
                       std::uint64_t pairs, double rms_deviation) {
  char line[longest_result_line];
  const char* end = put_result_line(line, displacement, pairs, rms_deviation);
  std::fwrite(line, 1, static_cast<std::size_t>(end - line), stream);
}

}  // namespace gridshift
