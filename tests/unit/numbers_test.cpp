// Turning text into numbers: the argument readers against atol and strtod;
// the numbers read from text against the C library: values against strtod on
// every spelling that matters and on millions of random numbers, and the
// text consumed (and success or failure) against fscanf "%lf" / "%lld" on
// malformed and random text.
#include "common/numbers.h"

#include <gtest/gtest.h>

#include <cctype>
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

#include "tests/unit/real_bits.h"

namespace gridshift {
namespace {

using test::bits_of;
using test::printed;
using test::random_double;

TEST(ReadInt, FollowsAtolAndSaturates) {
  struct Case {
    const char* text;
    std::int32_t expected;
  };
  // A sign must touch its digits, so "- 5" gives 0. -2147483648 still fits, and one step beyond
  // either limit gives that limit.
  const std::vector<Case> cases = {
      {"12", 12},
      {"  -7", -7},
      {"+3", 3},
      {"4x", 4},
      {"x", 0},
      {"", 0},
      {"- 5", 0},
      {"\t\n 9", 9},
      {"2.9", 2},
      {"2147483647", INT_MAX},
      {"2147483648", INT_MAX},
      {"99999999999999999999", INT_MAX},
      {"-2147483648", INT_MIN},
      {"-2147483649", INT_MIN},
      {"-99999999999999999999", INT_MIN},
      {"0005", 5},
  };
  for (const Case& c : cases) EXPECT_EQ(read_int(c.text), c.expected) << '"' << c.text << '"';
}

TEST(ReadReal, FollowsStrtod) {
  EXPECT_DOUBLE_EQ(read_real(" 1.5e2abc"), 150.0);
  EXPECT_DOUBLE_EQ(read_real("-0.25"), -0.25);
  EXPECT_DOUBLE_EQ(read_real("none"), 0.0);
  EXPECT_DOUBLE_EQ(read_real(""), 0.0);
}

TEST(IsWhiteSpace, AsIsspaceInTheCLocale) {
  for (int c = 0; c < 256; ++c) {
    EXPECT_EQ(is_white_space(static_cast<char>(c)), std::isspace(c) != 0) << c;
  }
}

struct Reading {
  bool converted;
  std::size_t consumed;  // characters taken, white space included
  std::uint64_t bits;
};

// What the reader makes of the text at its start, the input ending with it.
Reading reader_real(const std::string& text) {
  std::size_t skip = 0;
  while (skip < text.size() && std::strchr(" \t\n\v\f\r", text[skip]) && text[skip] != '\0') ++skip;
  if (skip == text.size()) return {false, 0, 0};
  double value = 0.0;
  std::size_t length = 0;
  const Scan scan =
      scan_real_number(text.data() + skip, text.data() + text.size(), true, value, length);
  EXPECT_NE(scan, Scan::more) << text;
  if (scan != Scan::done) return {false, 0, 0};
  return {true, skip + length, bits_of(value)};
}

Reading reader_count(const std::string& text) {
  std::size_t skip = 0;
  while (skip < text.size() && std::strchr(" \t\n\v\f\r", text[skip]) && text[skip] != '\0') ++skip;
  if (skip == text.size()) return {false, 0, 0};
  long long value = 0;
  std::size_t length = 0;
  const Scan scan =
      scan_count_number(text.data() + skip, text.data() + text.size(), true, value, length);
  EXPECT_NE(scan, Scan::more) << text;
  if (scan != Scan::done) return {false, 0, 0};
  return {true, skip + length, static_cast<std::uint64_t>(value)};
}

// fscanf on the same bytes; consumed is where the stream stands afterwards.
Reading library_real(const std::string& text) {
  std::FILE* in = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  double value = 0.0;
  const bool converted = !text.empty() && std::fscanf(in, "%lf", &value) == 1;
  const long consumed = text.empty() ? 0 : std::ftell(in);
  std::fclose(in);
  if (!converted) return {false, 0, 0};
  return {true, static_cast<std::size_t>(consumed), bits_of(value)};
}

Reading library_count(const std::string& text) {
  std::FILE* in = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  long long value = 0;
  const bool converted = !text.empty() && std::fscanf(in, "%lld", &value) == 1;
  const long consumed = text.empty() ? 0 : std::ftell(in);
  std::fclose(in);
  if (!converted) return {false, 0, 0};
  return {true, static_cast<std::size_t>(consumed), static_cast<std::uint64_t>(value)};
}

::testing::AssertionResult same_reading(const Reading& got, const Reading& expected) {
  if (got.converted != expected.converted || got.consumed != expected.consumed ||
      got.bits != expected.bits) {
    return ::testing::AssertionFailure()
           << "converted " << got.converted << " consumed " << got.consumed << " bits " << std::hex
           << got.bits << " instead of " << expected.converted << ", " << std::dec
           << expected.consumed << ", " << std::hex << expected.bits;
  }
  return ::testing::AssertionSuccess();
}

// A value spelled in full: the reader takes all of it and gives strtod's bits.
void expect_as_strtod(const std::string& text) {
  char* stop = nullptr;
  const double expected = std::strtod(text.c_str(), &stop);
  ASSERT_EQ(static_cast<std::size_t>(stop - text.c_str()), text.size()) << text;
  double value = 0.0;
  std::size_t length = 0;
  const std::string followed = text + " ";  // the fast path needs the white space after
  for (const std::string& input : {text, followed}) {
    ASSERT_EQ(scan_real_number(input.data(), input.data() + input.size(), true, value, length),
              Scan::done)
        << text;
    EXPECT_EQ(length, text.size()) << text;
    EXPECT_EQ(bits_of(value), bits_of(expected)) << text;
  }
}

TEST(ScannedNumbers, EverySpellingAsStrtod) {
  const std::vector<std::string> spellings = {
      "0", "-0", "+0", "1", "+1", "-1", "1.", "-1.", ".5", "-.5", "+.5", "0.1", "00012", "1e5",
      "1E5", "1e+5", "1e-5", "-1.25E-3", "1.5e300", "1e308", "1.7976931348623157e308",
      // Beyond the largest double: rounds to it, or overflows to infinity.
      "1.7976931348623158e308", "1.7976931348623159e308", "1e400", "-1e400", "1e99999999999",
      // Subnormals, the smallest one, halfway to zero, underflow to zero.
      "4.9e-324", "5e-324", "2.4703282292062327e-324", "2.4703282292062328e-324", "1e-400",
      "-1e-400", "2.2250738585072011e-308", "2.2250738585072014e-308", "1e-99999999999",
      // Halfway between two doubles: ties to even, and just above.
      "9007199254740993", "9007199254740993.0000000000000000001", "9007199254740995",
      "123456789012345678901234567890",
      // Hexadecimal.
      "0x1p-1074", "0x1.8p1", "0X1P+3", "0x.8", "0xA", "-0xa.Bp-2", "+0x10",
      "0x1.fffffffffffffp1023", "0x1p1024", "0x0p0", "0x1.00000000000008p0", "0x1.00000000000018p0",
      // Infinity and NaN in any case, with signs.
      "inf", "INF", "-Inf", "+inF", "infinity", "INFINITY", "+iNfInItY", "-infinity", "nan", "NAN",
      "-nan", "+NaN", "nAn"};
  for (const std::string& text : spellings) expect_as_strtod(text);
  // A long decimal: 800 digits.
  std::string long_digits = "0.";
  for (int i = 0; i < 800; ++i) long_digits += static_cast<char>('0' + (i * 7) % 10);
  expect_as_strtod(long_digits);
  expect_as_strtod("1" + std::string(400, '0') + "e-400");
}

// Text where the scanner and strtod part ways, and text that fails.
TEST(ScannedNumbers, MalformedTextAsFscanf) {
  const std::vector<std::string> texts = {"",
                                          " ",
                                          "\t\n\v\f\r 7",
                                          "1e+ ",
                                          "1e ",
                                          "1e",
                                          "1e-",
                                          "0x",
                                          "0x ",
                                          "0xp3",
                                          "0x1p",
                                          "0x1p+ ",
                                          "0x.p1",
                                          "+0x",
                                          "-0x1",
                                          "nan(12)",
                                          "NAN(",
                                          "nan(abc) ",
                                          "nanx",
                                          "na ",
                                          "n",
                                          "infin ",
                                          "infi",
                                          "infinite",
                                          "inFinitY5",
                                          "infx",
                                          "i",
                                          "- ",
                                          "-",
                                          "+",
                                          ".",
                                          "-.",
                                          ".e5",
                                          "1.5.3",
                                          "1..",
                                          "0.x",
                                          "00x1",
                                          "0e",
                                          "0X1G",
                                          "1e5e",
                                          "e5",
                                          "+-1",
                                          "0xe",
                                          "0x1e+1",
                                          "1e+-5",
                                          "12abc",
                                          "3,5",
                                          "\x01"
                                          "5",
                                          "5\x01",
                                          "1\0"
                                          "2",
                                          "- 1",
                                          "--1",
                                          "0x1.8p1.5",
                                          "1e5.5",
                                          "0x1P-",
                                          "0x1pA",
                                          "  -inf ",
                                          "\v.5e-3\f"};
  for (const std::string& text : texts) {
    EXPECT_TRUE(same_reading(reader_real(text), library_real(text))) << "[" << text << "]";
  }
}

TEST(ScannedNumbers, CountAsFscanf) {
  const std::vector<std::string> texts = {"",
                                          "  ",
                                          "5",
                                          "+5",
                                          "-5",
                                          "- 5",
                                          "-",
                                          "+",
                                          "-x",
                                          "x",
                                          "99999999999999999999",
                                          "-99999999999999999999",
                                          "9223372036854775807",
                                          "9223372036854775808",
                                          "-9223372036854775808",
                                          "-9223372036854775809",
                                          "0x10",
                                          " \t12a",
                                          "+-3",
                                          "007",
                                          "2147483648",
                                          "1e3",
                                          "3.7",
                                          "\n\n4\n"};
  for (const std::string& text : texts) {
    EXPECT_TRUE(same_reading(reader_count(text), library_count(text))) << "[" << text << "]";
  }
}

// Random text from the characters that matter, against fscanf; and every
// prefix of it, as a block that more bytes may follow, either asks for more
// or already gives the final reading.
TEST(ScannedNumbers, RandomTextAsFscanf) {
  const std::string alphabet = "0123456789.eEpPxX+-aAnNiIfFtTyYbB( )\t\n";
  std::mt19937 random(2024);
  for (int round = 0; round < 100000; ++round) {
    std::string text;
    const int size = 1 + static_cast<int>(random() % 12);
    for (int i = 0; i < size; ++i) text += alphabet[random() % alphabet.size()];
    const Reading real = reader_real(text);
    ASSERT_TRUE(same_reading(real, library_real(text))) << "[" << text << "]";
    const Reading count = reader_count(text);
    ASSERT_TRUE(same_reading(count, library_count(text))) << "[" << text << "]";
    std::size_t skip = 0;
    while (skip < text.size() && std::strchr(" \t\n", text[skip])) ++skip;
    for (std::size_t end = skip + 1; end < text.size(); ++end) {
      double value = 0.0;
      std::size_t length = 0;
      const Scan scan =
          scan_real_number(text.data() + skip, text.data() + end, false, value, length);
      if (scan == Scan::more) continue;
      ASSERT_EQ(scan == Scan::done, real.converted) << "[" << text << "] cut at " << end;
      if (real.converted) {
        ASSERT_EQ(skip + length, real.consumed) << "[" << text << "] cut at " << end;
        ASSERT_EQ(bits_of(value), real.bits) << "[" << text << "] cut at " << end;
      }
    }
  }
}

// Millions of numbers in the spellings series are written in.
TEST(ScannedNumbers, RandomNumbersAsStrtod) {
  std::mt19937_64 random(77);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  const char* formats[] = {"%.17g", "%a", "%.16e", "%e", "%.3f", "%g", "%.1f", "%.20e"};
  for (int round = 0; round < 125000; ++round) {
    // Random bit patterns (every exponent, subnormals, infinities, NaN) and
    // ordinary values of a few magnitudes.
    const double pattern = random_double(random);
    const double ordinary = unit(random) * std::pow(10.0, static_cast<int>(random() % 13) - 6);
    for (const char* format : formats) {
      expect_as_strtod(printed(format, pattern));
      expect_as_strtod(printed(format, ordinary));
    }
    if (HasFailure()) return;
  }
}

// Exactly halfway between two neighbouring doubles (ties go to the even
// one), and one unit in the last of many digits above and below.
TEST(ScannedNumbers, HalfwayPointsAsStrtod) {
  std::mt19937_64 random(5);
  for (int round = 0; round < 20000; ++round) {
    double low = std::fabs(random_double(random));
    if (!std::isfinite(low) || low == std::numeric_limits<double>::max()) continue;
    const double high = std::nextafter(low, std::numeric_limits<double>::infinity());
    const long double middle = (static_cast<long double>(low) + high) / 2;
    char text[1200];
    std::snprintf(text, sizeof text, "%.1100Le", middle);
    std::string exact = text;
    expect_as_strtod(exact);
    const std::size_t mark = exact.find('e');
    std::string above = exact;
    above.insert(mark, "1");
    expect_as_strtod(above);
    std::string below = exact;
    // The exact expansion ends in zeros well before digit 1100, so the last
    // digit before the exponent is 0; below = that minus one unit there.
    below.insert(mark, "0");
    std::size_t last = mark;
    while (below[last] == '0') below[last--] = '9';
    --below[last];
    expect_as_strtod(below);
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace gridshift
