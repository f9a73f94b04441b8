/*
 * Checks how real values become integer samples of 1 to 16 bits. A ValueEncoding is built either
 * from a textual base and step, which fix its top, or from a value range, which fixes its step;
 * encode_value then maps values through it. Refused arguments end the process, so they are tested
 * in child processes against the exact message, while warnings and report lines are captured from
 * the standard streams. Several tests push NaN, infinities and overflowing ranges through the
 * mapping and expect samples within range.
 */
#include "imagelib/value_encoding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace gridshift {
namespace {

// Leading blanks and text after the number are accepted, so "12bits" reads as 12.
TEST(ReadBps, AcceptsOneToSixteen) {
  EXPECT_EQ(read_bps("1"), 1);
  EXPECT_EQ(read_bps("8"), 8);
  EXPECT_EQ(read_bps(" 16"), 16);
  EXPECT_EQ(read_bps("12bits"), 12);
}

TEST(ReadBpsDeathTest, RefusesOutOfRangeAndWords) {
  // The last text is too large for 32 bits and must be refused, not wrapped into the valid range.
  for (const char* text : {"0", "17", "-8", "eight", "", "99999999999"}) {
    EXPECT_EXIT(read_bps(text), testing::ExitedWithCode(1), "^bad BPS\\.\n$") << text;
  }
}

TEST(EncodingFromArguments, TopIsLargestSampleTimesStepPlusBase) {
  const ValueEncoding encoding = encoding_from_arguments(8, "-2", "0.5");
  EXPECT_EQ(encoding.bits, 8);
  EXPECT_EQ(encoding.max_sample, 255);
  EXPECT_EQ(encoding.base, -2.0);
  EXPECT_EQ(encoding.step, 0.5);
  // 255 * 0.5 - 2 is 125.5. These numbers are exact in binary, so comparing for equality is sound.
  EXPECT_EQ(encoding.top, 255 * 0.5 - 2.0);
  EXPECT_EQ(encoding_from_arguments(16, "0", "1").max_sample, 65535);
  EXPECT_EQ(encoding_from_arguments(1, "0", "1").max_sample, 1);
}

TEST(EncodingFromArgumentsDeathTest, RefusesStepNotAboveZero) {
  // A NaN compares false with everything, so a check for step <= 0 would let it through, whereas
  // one for step > 0 refuses it.
  for (const char* step : {"0", "-1", "none", "nan"}) {
    EXPECT_EXIT(encoding_from_arguments(8, "0", step), testing::ExitedWithCode(1),
                "^bad step\\.\n$")
        << step;
  }
}

TEST(EncodingFromArgumentsDeathTest, StepIsCheckedBeforeBaseIsUsed) {
  // The base is no number either, yet the step's message is the only output.
  EXPECT_EXIT(encoding_from_arguments(8, "anything", "0"), testing::ExitedWithCode(1),
              "^bad step\\.\n$");
}

TEST(EncodeValue, GivenBaseAndStepRoundHalvesUp) {
  const ValueEncoding encoding = encoding_from_arguments(8, "0", "1");
  const struct {
    double value;
    std::uint16_t sample;
  } cases[] = {{-3, 0}, {0, 0}, {0.49, 0}, {0.5, 1}, {254.5, 255}, {255, 255}, {1000, 255}};
  for (const auto& c : cases) EXPECT_EQ(encode_value(encoding, c.value), c.sample) << c.value;
  // Converting a NaN to an integer is undefined in C++, so it needs a defined result of its own,
  // here 0.
  EXPECT_EQ(encode_value(encoding, std::numeric_limits<double>::quiet_NaN()), 0);
  EXPECT_EQ(encode_value(encoding, -std::numeric_limits<double>::infinity()), 0);
  EXPECT_EQ(encode_value(encoding, std::numeric_limits<double>::infinity()), 255);
}

TEST(EncodeValue, DerivedFromRange) {
  testing::internal::CaptureStderr();
  const ValueEncoding encoding = encoding_from_range(8, 10, 20);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(encoding.base, 10.0);
  EXPECT_EQ(encoding.step, 10.0 / 255);
  EXPECT_EQ(encoding.top, 20.0);
  // (15 - 10) / (10 / 255) is 127.5, and the half rounds up to 128.
  EXPECT_EQ(encode_value(encoding, 15), 128);
  EXPECT_EQ(encode_value(encoding, 20), 255);
  EXPECT_EQ(encode_value(encoding, 10), 0);
}

TEST(EncodeValue, OneBitAndSixteenBits) {
  const ValueEncoding one = encoding_from_range(1, 0, 1);
  EXPECT_EQ(one.step, 1.0);
  EXPECT_EQ(encode_value(one, 0.4), 0);
  EXPECT_EQ(encode_value(one, 0.6), 1);
  const ValueEncoding sixteen = encoding_from_range(16, 0, 65535);
  EXPECT_EQ(encode_value(sixteen, 65534.6), 65535);
  EXPECT_EQ(encode_value(sixteen, 1e9), 65535);
  // A half in the middle of the 16-bit range goes up as well.
  EXPECT_EQ(encode_value(sixteen, 32767.5), 32768);
}

TEST(EncodeValue, ValuesBelowTopNeverExceedTheLargestSample) {
  for (std::int32_t bits = 1; bits <= 16; ++bits) {
    for (const double base : {-1e10, -3.0, 0.0, 7.25, 1e10}) {
      for (const double step : {1e-10, 0.1, 1.0, 3.7, 1e6}) {
        ValueEncoding encoding;
        encoding.bits = bits;
        encoding.max_sample = (1 << bits) - 1;
        encoding.base = base;
        encoding.step = step;
        encoding.top = encoding.max_sample * step + base;
        // The largest double below top is the value most likely to round past the last sample.
        // With base 1e10 neighbouring doubles lie about 1.9e-6 apart, many times the smallest step
        // of 1e-10.
        const double below_top = std::nextafter(encoding.top, -1e300);
        EXPECT_LE(encode_value(encoding, below_top), encoding.max_sample);
      }
    }
  }
}

TEST(EncodingFromRange, RangesWiderThanTheLargestDoubleKeepAFiniteStep) {
  const double largest = std::numeric_limits<double>::max();
  const double infinity = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (std::int32_t bits = 1; bits <= 16; ++bits) {
    for (const double low : {-largest, -1e308, -1e300}) {
      const double high = bits % 2 == 0 ? largest : 1e308;
      const ValueEncoding encoding = encoding_from_range(bits, low, high);
      EXPECT_TRUE(std::isfinite(encoding.step) && encoding.step > 0) << bits << " " << low;
      // Dividing each bound before subtracting keeps the step finite. With one bit the divisor is
      // 1, so this formula can itself overflow, as 1e308 + 1e308 does, and just finiteness is
      // checked.
      if (bits > 1) {
        EXPECT_EQ(encoding.step, high / encoding.max_sample - low / encoding.max_sample);
      }
      EXPECT_EQ(encoding.base, low);
      EXPECT_EQ(encoding.top, high);
      // Codes never exceed the largest sample and grow with the value; the
      // middle of the range lands in the middle of the codes.
      std::uint16_t previous = 0;
      // The values ascend except when low is -1e300, which then precedes -1e307. Both encode to 0,
      // so the comparison with the previous code still holds.
      for (const double v : {-infinity, -largest, low, -1e307, -1.0, 0.0, 1e-300, 1e307, 1e308,
                             high, largest, infinity}) {
        const std::uint16_t code = encode_value(encoding, v);
        EXPECT_LE(code, encoding.max_sample) << bits << " " << v;
        EXPECT_GE(code, previous) << bits << " " << v;
        previous = code;
      }
      EXPECT_EQ(encode_value(encoding, nan), 0);
      if (low == -high) {
        // For 8 bits the middle is 127.5, so 127 and 128 both pass.
        EXPECT_NEAR(encode_value(encoding, 0.0), encoding.max_sample / 2.0, 1.0);
      }
    }
  }
}

TEST(EncodeValue, MappingsThatAreNotFiniteGiveSamplesInRange) {
  const double infinity = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Bounds {
    double smallest;
    double largest;
  };
  for (const Bounds bounds : {Bounds{-infinity, 5.0}, Bounds{-5.0, infinity},
                              Bounds{-infinity, infinity}, Bounds{nan, nan}, Bounds{1.0, nan}}) {
    testing::internal::CaptureStderr();
    const ValueEncoding encoding = encoding_from_range(8, bounds.smallest, bounds.largest);
    // Ends the capture and drops the text; warnings are not judged here.
    testing::internal::GetCapturedStderr();
    for (const double v : {-infinity, -1e308, -1.0, 0.0, 3.0, 1e308, infinity, nan}) {
      EXPECT_LE(encode_value(encoding, v), 255) << bounds.smallest << " " << bounds.largest;
    }
  }
  const ValueEncoding infinite_step = encoding_from_arguments(8, "-1e308", "inf");
  EXPECT_EQ(encode_value(infinite_step, 1e308), 0);
  const ValueEncoding given = encoding_from_arguments(8, "-1e308", "1e306");
  // 1e308 + 1e308 exceeds the largest double, but divided by 1e306 it is 200.
  EXPECT_EQ(encode_value(given, 1e308), 200);  // the difference overflows, the quotient not
  // The value lies 0.6 steps above the base and rounds to 1.
  EXPECT_EQ(encode_value(given, -1e308 + 6e305), 1);
}

TEST(EncodingFromRange, EqualBoundsWarnAndEncodeAsStep) {
  testing::internal::CaptureStderr();
  const ValueEncoding encoding = encoding_from_range(8, 4, 4);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "no value range (warning).\n");
  // A zero step cannot be divided by, so the encoding acts as a threshold: values up to 4 give 0
  // and larger ones 255.
  EXPECT_EQ(encoding.step, 0.0);
  EXPECT_EQ(encoding.base, 4.0);
  EXPECT_EQ(encoding.top, 4.0);
  EXPECT_EQ(encode_value(encoding, 4), 0);
  EXPECT_EQ(encode_value(encoding, 3), 0);
  EXPECT_EQ(encode_value(encoding, 4.5), 255);
}

TEST(ReportLines, StackAndSingleImageFormats) {
  const ValueEncoding encoding = encoding_from_range(8, 5, 100);
  testing::internal::CaptureStdout();
  // The fields are name, smallest, largest, base and step; the image report leaves out the name.
  // The step is (100 - 5) / 255.
  print_stack_report("out/07.tif", 5, 100, encoding);
  print_image_report(-1.5, 2, encoding);
  // The lines may still sit in the stdio buffer, so they are flushed before the captured text is
  // taken.
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "out/07.tif\t5.000000\t100.000000\t5.000000\t0.3725490196078431\n"
            "-1.500000\t2.000000\t5.000000\t0.3725490196078431\n");
}

TEST(ReportLines, StepIsPaddedToEighteenColumns) {
  const ValueEncoding encoding = encoding_from_arguments(8, "0", "1");
  testing::internal::CaptureStdout();
  print_image_report(0, 1, encoding);
  std::fflush(stdout);
  // One digit, the point and sixteen decimals make the 18 columns, trailing zeros included.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "0.000000\t1.000000\t0.000000\t1.0000000000000000\n");
}

}  // namespace
}  // namespace gridshift
