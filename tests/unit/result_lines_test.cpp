#include "common/result_lines.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace gridshift {
namespace {

std::string printf_real(double value) {
  char text[400];
  const int length = std::snprintf(text, sizeof text, "%lf", value);
  return std::string(text, static_cast<std::size_t>(length));
}

std::string formatted_real(double value) {
  char text[longest_result_field];
  return std::string(text, put_real(text, value));
}

// Reals whose six-decimal form is easy to get wrong: exact ties of the sixth
// decimal (odd multiples of 1/128), decimal halfway cases that are not exact,
// carries through every digit, signs of values that round to zero, the ends
// of the exact integers, denormals and the largest values.
std::vector<double> edge_values() {
  std::vector<double> values = {
      0.0,          -0.0,          5e-7,          -5e-7,          4.999999e-7,
      5.000001e-7,  2.5e-7,        1.5e-6,        2.5e-6,         0.0000005,
      0.0000015,    0.0000125,     1.0000005,     123.4564995,    4095.9999995,
      0.9999995,    9.9999995,     999999.9999995, -0.9999995,    0.4999995,
      -1e-9,        -4e-7,         -6e-7,         1e-6,           1e-7,
      0.1,          0.2,           0.3,           1.0 / 3.0,      2.0 / 3.0,
      1e15,         1e16,          1e17,          1e22,           1e23,
      1e300,        -1e300,        1e308,         DBL_MAX,        -DBL_MAX,
      DBL_MIN,      -DBL_MIN,      5e-324,        -5e-324,        DBL_TRUE_MIN * 3,
      9007199254740991.0,          9007199254740992.0,            9007199254740994.0,
      9007199254740991.5,          4503599627370495.5,            4503599627370496.5,
      18446744073709551616.0,      9223372036854775808.0,         4294967296.0,
      std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
      std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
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

TEST(PutReal, AgreesWithPrintfOnEdgeValues) {
  for (const double value : edge_values()) {
    ASSERT_EQ(formatted_real(value), printf_real(value))
        << std::hex << std::bit_cast<std::uint64_t>(value);
  }
}

TEST(PutReal, AgreesWithPrintfOnRandomBitPatterns) {
  // Every exponent and sign, NaN payloads included.
  std::mt19937_64 generator(7);
  for (int i = 0; i < 100000; ++i) {
    const double value = std::bit_cast<double>(generator());
    ASSERT_EQ(formatted_real(value), printf_real(value))
        << std::hex << std::bit_cast<std::uint64_t>(value);
  }
}

TEST(PutReal, AgreesWithPrintfOnRandomValuesOfEveryMagnitude) {
  // Log-uniform from 1e-12 to 1e20, the range where six decimals matter.
  std::mt19937_64 generator(11);
  std::uniform_real_distribution<double> exponent(-12.0, 20.0);
  for (int i = 0; i < 300000; ++i) {
    const double value = std::pow(10.0, exponent(generator)) * (i % 5 == 0 ? -1.0 : 1.0);
    ASSERT_EQ(formatted_real(value), printf_real(value))
        << std::hex << std::bit_cast<std::uint64_t>(value);
  }
}

TEST(PutReal, AgreesWithPrintfOnSixDecimalNumbersAndTheirNeighbours) {
  // Values written with six decimals (as sums and square roots often come
  // out) and the doubles right beside them.
  std::mt19937_64 generator(13);
  std::uniform_int_distribution<std::int64_t> micros(0, 10'000'000'000'000);
  for (int i = 0; i < 100000; ++i) {
    const double value = static_cast<double>(micros(generator)) / 1e6;
    for (const double v : {value, std::nextafter(value, 0.0), std::nextafter(value, INFINITY)}) {
      ASSERT_EQ(formatted_real(v), printf_real(v)) << std::hex << std::bit_cast<std::uint64_t>(v);
    }
  }
}

TEST(PutDisplacement, AgreesWithPrintf) {
  std::vector<std::int32_t> values = {0, 1, -1, 9, 10, -10, 99, 100, INT_MAX, INT_MIN, INT_MIN + 1};
  std::mt19937 generator(3);
  for (int i = 0; i < 10000; ++i) values.push_back(static_cast<std::int32_t>(generator()));
  for (const std::int32_t value : values) {
    char expected[16];
    const int length = std::snprintf(expected, sizeof expected, "%d", value);
    char got[longest_result_field];
    EXPECT_EQ(std::string(got, put_displacement(got, value)),
              std::string(expected, static_cast<std::size_t>(length)));
  }
}

TEST(PutPairCount, AgreesWithPrintf) {
  std::vector<std::uint64_t> values = {0, 1, 9, 10, 0xFFFFFFFFu, 0x100000000u, UINT64_MAX,
                                       UINT64_MAX - 1, 10'000'000'000'000'000'000u};
  std::mt19937_64 generator(5);
  for (int i = 0; i < 10000; ++i) values.push_back(generator() >> (i % 64));
  for (const std::uint64_t value : values) {
    char expected[32];
    const int length = std::snprintf(expected, sizeof expected, "%lu",
                                     static_cast<unsigned long>(value));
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
  length += std::snprintf(expected + length, sizeof expected - length, "%d\t%d\t%lu\t%lf\n", 4,
                          -2, 0x100000002ul, 0.0000005);
  length += std::snprintf(expected + length, sizeof expected - length, "%d\t%d\t%d\t%lf\n",
                          INT_MIN, 0, INT_MAX, -0.0);
  length += std::snprintf(expected + length, sizeof expected - length, "%d\t%d\t%d\t%lu\t%lf\n",
                          1, 2, 3, static_cast<unsigned long>(UINT64_MAX), DBL_MAX);
  length += std::snprintf(expected + length, sizeof expected - length, "%d\t%d\t%d\t%lu\t%lf\n",
                          7, 8, 9, 5ul, std::sqrt(-1.0));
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

}  // namespace
}  // namespace gridshift
