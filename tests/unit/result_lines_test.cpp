#include "common/result_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace gridshift {
namespace {

// Reals whose six-decimal form is easy to get wrong: exact ties of the sixth
// decimal (odd multiples of 1/128), decimal halfway cases that are not exact,
// carries through every digit, signs of values that round to zero, the ends
// of the exact integers, denormals and the largest values.
std::vector<double> edge_values() {
  std::vector<double> values = {
      0.0,
      -0.0,
      5e-7,
      -5e-7,
      4.999999e-7,
      5.000001e-7,
      2.5e-7,
      1.5e-6,
      2.5e-6,
      0.0000005,
      0.0000015,
      0.0000125,
      1.0000005,
      123.4564995,
      4095.9999995,
      0.9999995,
      9.9999995,
      999999.9999995,
      -0.9999995,
      0.4999995,
      -1e-9,
      -4e-7,
      -6e-7,
      1e-6,
      1e-7,
      0.1,
      0.2,
      0.3,
      1.0 / 3.0,
      2.0 / 3.0,
      1e15,
      1e16,
      1e17,
      1e22,
      1e23,
      1e300,
      -1e300,
      1e308,
      DBL_MAX,
      -DBL_MAX,
      DBL_MIN,
      -DBL_MIN,
      5e-324,
      -5e-324,
      DBL_TRUE_MIN * 3,
      9007199254740991.0,
      9007199254740992.0,
      9007199254740994.0,
      9007199254740991.5,
      4503599627370495.5,
      4503599627370496.5,
      18446744073709551616.0,
      9223372036854775808.0,
      4294967296.0,
      std::numeric_limits<double>::infinity(),
      -std::numeric_limits<double>::infinity(),
      std::numeric_limits<double>::quiet_NaN(),
      -std::numeric_limits<double>::quiet_NaN(),
      std::numeric_limits<double>::signaling_NaN(),
      std::bit_cast<double>(std::uint64_t{0x7FF0000000000001}),
      std::bit_cast<double>(std::uint64_t{0xFFFFFFFFFFFFFFFF}),
  };
  for (int odd = 1; odd < 128 * 40; odd += 2) {
    values.push_back(odd / 128.0);
    values.push_back(-odd / 128.0);
    values.push_back(1048576.0 + odd / 128.0);
    values.push_back(std::ldexp(1.0, 45) + odd / 128.0);
  }
  for (int k = 0; k < 4000; ++k) {
    // The doubles nearest to k.5e-6 and their neighbours.
    const double halfway = (k + 0.5) * 1e-6;
    values.push_back(halfway);
    values.push_back(std::nextafter(halfway, 0.0));
    values.push_back(std::nextafter(halfway, 1.0));
    values.push_back(1000.0 + halfway);
  }
  for (int e = -1074; e <= 1023; ++e) {
    const double power = std::ldexp(1.0, e);
    values.push_back(power);
    values.push_back(std::nextafter(power, 0.0));
    values.push_back(-std::nextafter(power, INFINITY));
  }
  for (int e = -330; e <= 308; ++e) {
    const double power = std::pow(10.0, e);
    values.push_back(power);
    values.push_back(5 * power);
    values.push_back(std::nextafter(power, 0.0));
  }
  return values;
}

// How many values the random and enumerated checks below take, as a multiple
// of a default that keeps the test fast. A deep check is one run of
//   GRIDSHIFT_FORMAT_TEST_SCALE=100 unit_tests --gtest_filter='PutReal*'
std::uint64_t test_scale() {
  const char* text = std::getenv("GRIDSHIFT_FORMAT_TEST_SCALE");
  const unsigned long long scale = text != nullptr ? std::strtoull(text, nullptr, 10) : 0;
  return scale > 0 ? scale : 1;
}

// Whether put_real writes the bytes of printf for value; a failure names it.
bool agrees_with_printf(double value) {
  char expected[400];
  const int length = std::snprintf(expected, sizeof expected, "%lf", value);
  char got[longest_result_field];
  const char* end = put_real(got, value);
  if (end - got == length && std::memcmp(got, expected, static_cast<std::size_t>(length)) == 0) {
    return true;
  }
  ADD_FAILURE() << "0x" << std::hex << std::bit_cast<std::uint64_t>(value) << ": printf gives \""
                << expected << "\", put_real \""
                << std::string(got, static_cast<std::size_t>(end - got)) << '"';
  return false;
}

// Checks count values made by next(generator), stopping at the first that
// differs.
template <typename Next>
void check_values(std::uint64_t count, std::uint64_t seed, Next next) {
  std::mt19937_64 generator(seed);
  for (std::uint64_t i = 0; i < count; ++i) {
    if (!agrees_with_printf(next(generator))) return;
  }
}

double random_sign(std::mt19937_64& generator, double value) {
  return generator() & 1 ? -value : value;
}

TEST(PutReal, AgreesWithPrintfOnEdgeValues) {
  for (const double value : edge_values()) {
    if (!agrees_with_printf(value)) return;
  }
}

TEST(PutReal, AgreesWithPrintfOnEveryTieOfTheSixthDecimal) {
  // value * 10^6 ends in exactly one half only when value = (2n + 1) / (2 * 10^6)
  // is a binary fraction, that is when 5^6 divides 2n + 1: the exact ties are
  // the odd multiples of 1/128, all of them below 2^46. Every one up to a
  // bound, then odd multiples of every size.
  const std::uint64_t enumerated = (std::uint64_t{1} << 20) * test_scale();
  for (std::uint64_t odd = 1; odd < 2 * enumerated; odd += 2) {
    const double tie = std::ldexp(static_cast<double>(odd), -7);
    if (!agrees_with_printf(tie) || !agrees_with_printf(-tie)) return;
  }
  check_values((std::uint64_t{1} << 18) * test_scale(), 17, [](std::mt19937_64& generator) {
    const std::uint64_t odd = (generator() >> (11 + generator() % 53)) | 1;
    return random_sign(generator, std::ldexp(static_cast<double>(odd), -7));
  });
}

TEST(PutReal, AgreesWithPrintfOnBinaryFractions) {
  // k / 2^n for n up to 20: every remainder of the sixth decimal that a short
  // binary fraction can leave, ties among them; then n up to 80 with random k.
  const std::uint64_t numerators = (std::uint64_t{1} << 14) * test_scale();
  for (int n = 0; n <= 20; ++n) {
    for (std::uint64_t k = 0; k < numerators; ++k) {
      if (!agrees_with_printf(std::ldexp(static_cast<double>(k), -n))) return;
    }
  }
  check_values((std::uint64_t{1} << 18) * test_scale(), 19, [](std::mt19937_64& generator) {
    const std::uint64_t k = generator() >> (11 + generator() % 53);
    return random_sign(generator,
                       std::ldexp(static_cast<double>(k), -static_cast<int>(generator() % 81)));
  });
}

TEST(PutReal, AgreesWithPrintfOnRandomBitPatterns) {
  // Every exponent and sign, NaN payloads included.
  check_values(100000 * test_scale(), 7,
               [](std::mt19937_64& generator) { return std::bit_cast<double>(generator()); });
}

TEST(PutReal, AgreesWithPrintfOnRandomBitPatternsWithSixDecimalsThatMatter) {
  // Every bit pattern from 2^-24 to 2^64, where the integer arithmetic works.
  check_values((std::uint64_t{1} << 19) * test_scale(), 23, [](std::mt19937_64& generator) {
    const std::uint64_t biased_exponent = 1023 - 24 + generator() % 88;
    const std::uint64_t low_bits = generator() & ((std::uint64_t{1} << 52) - 1);
    return std::bit_cast<double>((generator() & std::uint64_t{1} << 63) | biased_exponent << 52 |
                                 low_bits);
  });
}

TEST(PutReal, AgreesWithPrintfOnRandomValuesOfEveryMagnitude) {
  // Log-uniform from 1e-12 to 1e20, the range where six decimals matter.
  std::mt19937_64 generator(11);
  std::uniform_real_distribution<double> exponent(-12.0, 20.0);
  for (std::uint64_t i = 0; i < 300000 * test_scale(); ++i) {
    const double value = std::pow(10.0, exponent(generator)) * (i % 5 == 0 ? -1.0 : 1.0);
    if (!agrees_with_printf(value)) return;
  }
}

TEST(PutReal, AgreesWithPrintfOnSixDecimalNumbersAndTheirNeighbours) {
  // Values written with six decimals (as sums and square roots often come
  // out) and the doubles right beside them.
  std::mt19937_64 generator(13);
  std::uniform_int_distribution<std::int64_t> micros(0, 10'000'000'000'000);
  for (std::uint64_t i = 0; i < 100000 * test_scale(); ++i) {
    const double value = static_cast<double>(micros(generator)) / 1e6;
    for (const double v : {value, std::nextafter(value, 0.0), std::nextafter(value, INFINITY)}) {
      if (!agrees_with_printf(v)) return;
    }
  }
}

TEST(PutReal, AgreesWithPrintfNextToDecimalHalfways) {
  // The doubles nearest to x.xxxxxx5 of every size up to 2^53 / 10^7, and
  // one and two units in the last place to either side: the values whose
  // rounding depends on the last bits.
  std::mt19937_64 generator(29);
  for (std::uint64_t i = 0; i < (std::uint64_t{1} << 17) * test_scale(); ++i) {
    const std::uint64_t tenths_of_micros = (generator() >> (11 + generator() % 53)) / 10 * 10 + 5;
    const double halfway = random_sign(generator, static_cast<double>(tenths_of_micros) / 1e7);
    double below = halfway;
    double above = halfway;
    if (!agrees_with_printf(halfway)) return;
    for (int step = 0; step < 2; ++step) {
      below = std::nextafter(below, 0.0);
      above = std::nextafter(above, halfway < 0 ? -INFINITY : INFINITY);
      if (!agrees_with_printf(below) || !agrees_with_printf(above)) return;
    }
  }
}

TEST(PutDisplacement, AgreesWithPrintf) {
  std::vector<std::int32_t> values = {0, 1, -1, 9, 10, -10, 99, 100, INT_MAX, INT_MIN, INT_MIN + 1};
  for (std::int64_t power = 10; power <= 1'000'000'000; power *= 10) {
    for (const std::int64_t v : {power - 1, power, power + 1}) {
      values.push_back(static_cast<std::int32_t>(v));
      values.push_back(static_cast<std::int32_t>(-v));
    }
  }
  std::mt19937 generator(3);
  for (int i = 0; i < 10000; ++i) values.push_back(static_cast<std::int32_t>(generator()));
  for (int i = 0; i < 10000; ++i) {
    values.push_back(static_cast<std::int32_t>(generator()) >> (i % 32));
  }
  for (const std::int32_t value : values) {
    char expected[16];
    const int length = std::snprintf(expected, sizeof expected, "%d", value);
    char got[longest_result_field];
    EXPECT_EQ(std::string(got, put_displacement(got, value)),
              std::string(expected, static_cast<std::size_t>(length)));
  }
}

TEST(PutPairCount, AgreesWithPrintf) {
  std::vector<std::uint64_t> values = {0,
                                       1,
                                       9,
                                       10,
                                       0xFFFFFFFFu,
                                       0x100000000u,
                                       UINT64_MAX,
                                       UINT64_MAX - 1,
                                       10'000'000'000'000'000'000u};
  for (std::uint64_t power = 10; power != 0; power = power <= UINT64_MAX / 10 ? power * 10 : 0) {
    values.insert(values.end(), {power - 1, power, power + 1});
  }
  std::mt19937_64 generator(5);
  for (int i = 0; i < 10000; ++i) values.push_back(generator() >> (i % 64));
  for (const std::uint64_t value : values) {
    char expected[32];
    const int length =
        std::snprintf(expected, sizeof expected, "%lu", static_cast<unsigned long>(value));
    char got[longest_result_field];
    EXPECT_EQ(std::string(got, put_pair_count(got, value)),
              std::string(expected, static_cast<std::size_t>(length)));
  }
}

// What a stream received, read back from the start.
std::string stream_text(std::FILE* stream) {
  std::fflush(stream);
  std::rewind(stream);
  std::string text;
  char block[4096];
  std::size_t count;
  while ((count = std::fread(block, 1, sizeof block, stream)) > 0) text.append(block, count);
  return text;
}

TEST(WriteResultLine, GivesTheLinesOfEveryToolInOrderWithOtherOutput) {
  std::FILE* stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  write_result_line(stream, {-3}, 3.0);
  std::fputs("between\n", stream);
  write_result_line(stream, {4, -2}, std::uint64_t{0x100000002}, 0.0000005);
  write_result_line(stream, {INT_MIN, 0, INT_MAX}, -0.0);
  write_result_line(stream, {1, 2, 3}, UINT64_MAX, DBL_MAX);
  write_result_line(stream, {7, 8, 9}, std::uint64_t{5}, std::sqrt(-1.0));
  char expected[2048];
  int length = std::snprintf(expected, sizeof expected, "%d\t%lf\n", -3, 3.0);
  length += std::snprintf(expected + length, sizeof expected - length, "between\n");
  length += std::snprintf(expected + length, sizeof expected - length, "%d\t%d\t%lu\t%lf\n", 4, -2,
                          0x100000002ul, 0.0000005);
  length += std::snprintf(expected + length, sizeof expected - length, "%d\t%d\t%d\t%lf\n", INT_MIN,
                          0, INT_MAX, -0.0);
  length += std::snprintf(expected + length, sizeof expected - length, "%d\t%d\t%d\t%lu\t%lf\n", 1,
                          2, 3, static_cast<unsigned long>(UINT64_MAX), DBL_MAX);
  length += std::snprintf(expected + length, sizeof expected - length, "%d\t%d\t%d\t%lu\t%lf\n", 7,
                          8, 9, 5ul, std::sqrt(-1.0));
  EXPECT_EQ(stream_text(stream), std::string(expected, static_cast<std::size_t>(length)));
  std::fclose(stream);
}

TEST(WriteResultLine, AFailedWriteShowsInTheStreamErrorFlag) {
  std::FILE* stream = std::fopen("/dev/full", "w");
  if (stream == nullptr) GTEST_SKIP() << "no /dev/full";
  for (int i = 0; i < 10000; ++i) write_result_line(stream, {i, i, i}, 1.0 * i);
  std::fflush(stream);
  EXPECT_TRUE(std::ferror(stream));
  std::fclose(stream);
}

// Lines of both forms with values of every kind, as (displacement, pairs or
// none, rms).
struct SampleLine {
  std::vector<std::int32_t> displacement;
  bool with_pairs;
  std::uint64_t pairs;
  double rms;
};

std::vector<SampleLine> sample_lines() {
  std::vector<SampleLine> lines = {
      {{-3}, false, 0, 3.0},
      {{4, -2}, true, 0x100000002, 0.0000005},
      {{INT_MIN, 0, INT_MAX}, false, 0, -0.0},
      {{1, 2, 3}, true, UINT64_MAX, DBL_MAX},
      {{7, 8, 9}, true, 5, std::numeric_limits<double>::quiet_NaN()},
      {{-100, 99, -10}, false, 0, -std::numeric_limits<double>::infinity()},
      {{123456, -7654321, 10}, true, 99999999, 1.0 / 128},
      {{0, 0, 0}, true, 100000000, 9999.9999995},
  };
  std::mt19937_64 generator(31);
  std::lognormal_distribution<double> spread(5.0, 3.0);
  for (int i = 0; i < 3000; ++i) {
    std::vector<std::int32_t> displacement;
    for (int axis = 0; axis <= i % 3; ++axis) {
      displacement.push_back(static_cast<std::int32_t>(generator() >> (33 + generator() % 31)) -
                             static_cast<std::int32_t>(generator() >> (33 + generator() % 31)));
    }
    lines.push_back(
        {displacement, i % 2 == 0, generator() >> (generator() % 64), spread(generator)});
  }
  return lines;
}

std::string printf_line(const SampleLine& line) {
  char text[longest_result_line + 1];
  int length = 0;
  for (const std::int32_t d : line.displacement) {
    length += std::snprintf(text + length, sizeof text - length, "%d\t", d);
  }
  if (line.with_pairs) {
    length += std::snprintf(text + length, sizeof text - length, "%lu\t",
                            static_cast<unsigned long>(line.pairs));
  }
  length += std::snprintf(text + length, sizeof text - length, "%lf\n", line.rms);
  return std::string(text, static_cast<std::size_t>(length));
}

char* put_sample(char* out, const SampleLine& line) {
  const std::vector<std::int32_t>& d = line.displacement;
  if (d.size() == 1) {
    return line.with_pairs ? put_result_line(out, {d[0]}, line.pairs, line.rms)
                           : put_result_line(out, {d[0]}, line.rms);
  }
  if (d.size() == 2) {
    return line.with_pairs ? put_result_line(out, {d[0], d[1]}, line.pairs, line.rms)
                           : put_result_line(out, {d[0], d[1]}, line.rms);
  }
  return line.with_pairs ? put_result_line(out, {d[0], d[1], d[2]}, line.pairs, line.rms)
                         : put_result_line(out, {d[0], d[1], d[2]}, line.rms);
}

void write_sample(std::FILE* stream, const SampleLine& line) {
  char text[longest_result_line];
  std::fwrite(text, 1, static_cast<std::size_t>(put_sample(text, line) - text), stream);
}

TEST(PutResultLine, AChunkOfLinesInABufferIsWhatPrintfAndTheStreamWritersGive) {
  // As threads fill their chunks: one line after another, each with the room
  // of the longest line left.
  const std::vector<SampleLine> lines = sample_lines();
  std::vector<char> chunk(lines.size() * longest_result_line);
  char* end = chunk.data();
  std::string expected;
  std::FILE* stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  for (const SampleLine& line : lines) {
    end = put_sample(end, line);
    expected += printf_line(line);
    const std::vector<std::int32_t>& d = line.displacement;
    if (d.size() == 3 && line.with_pairs) {
      write_result_line(stream, {d[0], d[1], d[2]}, line.pairs, line.rms);
    } else if (d.size() == 3) {
      write_result_line(stream, {d[0], d[1], d[2]}, line.rms);
    } else {
      write_sample(stream, line);
    }
  }
  EXPECT_EQ(std::string(chunk.data(), end), expected);
  EXPECT_EQ(stream_text(stream), expected);
  std::fclose(stream);
}

TEST(PutResultLine, WritesNothingBeyondTheRoomItRequires) {
  // The formatters store whole words past the end of what they write; the
  // room they require must hold them, for the longest line and the shortest.
  constexpr char guard = 0x5A;
  const double reals[] = {-DBL_MAX, 0.0,         1.0,
                          -1.5,     12345678.25, 1e19,
                          1e20,     5e-324,      -std::numeric_limits<double>::quiet_NaN()};
  for (const double rms : reals) {
    for (const std::uint64_t pairs : {std::uint64_t{0}, std::uint64_t{12345}, UINT64_MAX}) {
      std::vector<char> text(longest_result_line + 64, guard);
      put_result_line(text.data(), {INT_MIN, INT_MIN, INT_MIN}, pairs, rms);
      put_result_line(text.data(), {0}, pairs, rms);
      put_result_line(text.data(), {0}, rms);
      for (std::size_t i = longest_result_line; i < text.size(); ++i) ASSERT_EQ(text[i], guard);

      std::vector<char> field(longest_result_field + 64, guard);
      put_real(field.data(), rms);
      put_pair_count(field.data(), pairs);
      put_displacement(field.data(), INT_MIN);
      put_displacement(field.data(), 0);
      for (std::size_t i = longest_result_field; i < field.size(); ++i) ASSERT_EQ(field[i], guard);
    }
  }
}

}  // namespace
TEST(PutRowLines, GivesTheLinesOfPutResultLineForEveryPieceOfARow) {
  // Rows of three-axis lines that share dy and dz, the dx texts made once for
  // a range reaching both ends of the 32-bit integers and printed from any
  // first index, with reals of every kind; each line within its room.
  const std::vector<double> reals = edge_values();
  const std::int32_t firsts[] = {-5, INT_MIN, INT_MAX - 40};
  for (const std::int32_t first : firsts) {
    const FirstFieldTexts texts = make_first_field_texts(first, 41);
    for (const std::int32_t dy : {0, -7, INT_MIN, INT_MAX}) {
      const std::int32_t dz = dy == 0 ? 12345 : -dy / 3;
      const SharedFields shared = make_shared_fields({dy, dz});
      for (const std::size_t first_index : {std::size_t{0}, std::size_t{17}}) {
        const std::size_t count = std::min<std::size_t>(41 - first_index, reals.size());
        std::vector<char> rows(count * longest_result_line);
        const char* end =
            put_row_lines(rows.data(), texts, first_index, shared, reals.data(), count);
        std::string expected;
        char line[longest_result_line];
        for (std::size_t j = 0; j < count; ++j) {
          const auto dx =
              static_cast<std::int32_t>(first + static_cast<std::int64_t>(first_index + j));
          expected.append(line, put_result_line(line, {dx, dy, dz}, reals[j]));
        }
        ASSERT_EQ(std::string(static_cast<const char*>(rows.data()), end), expected);
      }
    }
  }
}

}  // namespace gridshift
