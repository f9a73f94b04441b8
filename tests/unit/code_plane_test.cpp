/*
 * Checks how a plane of doubles becomes integer codes: first its value range is found, then a base
 * and step are settled, then rows are encoded. The range tests compare a range gathered in parts,
 * or on all threads, with the one from a single pass. The mapping tests follow settled options
 * through encoding_for_plane, directly or after mapping_for_run has fixed them for a whole run.
 */
#include "imagemath/code_plane.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <random>
#include <vector>

namespace gridshift {
namespace {

// Bit for bit: -0 and 0 differ, every NaN is the same.
bool same_bound(double a, double b) {
  // NaN never equals itself, so NaNs must be settled before the comparison below.
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  // 0.0 == -0.0 holds, so only the sign bit tells the two zeros apart.
  return std::signbit(a) == std::signbit(b) && a == b;
}

// Bands of a sequence joined in order give exactly the range note_value
// finds over the whole sequence: first values that are not numbers, NaNs
// later on, zeros of both signs, infinities.
TEST(CodePlaneBandRange, JoinedBandsGiveTheRangeOfTheWholeSequence) {
  std::mt19937 random(5);
  const double odd[] = {0.0, -0.0, std::nan(""), INFINITY, -INFINITY, 1.0, -1.0, 2.5};
  for (int round = 0; round < 2000; ++round) {
    std::vector<double> values(1 + random() % 40);
    for (double& v : values) v = odd[random() % std::size(odd)];
    ValueRange whole;
    for (const double v : values) note_value(whole, v);
    ValueRange joined;
    std::size_t at = 0;
    // After the last value the loop still goes on one time in four, and a band length of random()
    // % 6 can be 0. Joining a band that has noted nothing must therefore leave the range
    // unchanged, at the start, in the middle and at the end.
    while (at < values.size() || random() % 4 == 0) {
      const std::size_t end = std::min(values.size(), at + random() % 6);
      BandRange band;
      for (std::size_t i = at; i < end; ++i) note_band_value(band, values[i]);
      join_band(joined, band);
      at = end;
    }
    ASSERT_EQ(joined.seen, whole.seen) << round;
    EXPECT_TRUE(same_bound(joined.smallest, whole.smallest)) << round;
    EXPECT_TRUE(same_bound(joined.largest, whole.largest)) << round;
  }
}

TEST(CodePlaneBandRange, AllThreadsFindWhatOneFinds) {
  std::mt19937 random(6);
  for (const std::int32_t height : {1, 2, 7, 300}) {
    std::vector<double> values(static_cast<std::size_t>(height) * 13);
    for (double& v : values) v = static_cast<double>(random() % 1000) - 500.0;
    // The NaN lands inside the plane, not on its first value: for height 7 it is index 45, at x 6
    // of row 3.
    if (height > 2) values[values.size() / 2] = std::nan("");
    const auto value_at = [&](std::int32_t x, std::int32_t y) { return values[y * 13 + x]; };
    const ValueRange one = plane_range(13, height, value_at);
    const ValueRange all = plane_range_on_all_threads(13, height, value_at);
    EXPECT_TRUE(same_bound(all.smallest, one.smallest)) << height;
    EXPECT_TRUE(same_bound(all.largest, one.largest)) << height;
  }
}

TEST(EncodeRow, CodesOfOneRow) {
  const ValueEncoding encoding{8, 255, 0.0, 1.0, 255.0};
  std::uint16_t codes[4];
  const std::uint16_t* row = encode_row(
      encoding, 4, 2, [](std::int32_t x, std::int32_t y) { return 10.0 * y + x + 0.5; }, codes);
  EXPECT_EQ(row, codes);
  // Row 2 holds 20.5, 21.5, 22.5 and 23.5, and every half goes up. Rounding halves to even would
  // give 20, 22, 22, 24.
  for (int x = 0; x < 4; ++x) EXPECT_EQ(codes[x], 21 + x);
}

TEST(CodePlaneOutputMapping, FixedOrDerivedPerPlane) {
  const OutputMapping derived = settle_output_mapping("8", nullptr, nullptr);
  EXPECT_EQ(derived.bits, 8);
  EXPECT_FALSE(derived.fixed);
  const ValueEncoding from_range = encoding_for_plane(derived, {true, 10.0, 20.0});
  EXPECT_EQ(from_range.base, 10.0);
  EXPECT_EQ(from_range.top, 20.0);

  const OutputMapping fixed = settle_output_mapping("4", "-1", "0.5");
  EXPECT_TRUE(fixed.fixed);
  const ValueEncoding given = encoding_for_plane(fixed, {true, 10.0, 20.0});
  EXPECT_EQ(given.base, -1.0);
  EXPECT_EQ(given.step, 0.5);
  // Four bits make 15 the largest code, so top is 6.5; the plane's range of 10 to 20 plays no
  // part.
  EXPECT_EQ(given.top, 15 * 0.5 - 1.0);
}

TEST(CodePlaneOutputMapping, OneMappingForARun) {
  const OutputMapping fixed = settle_output_mapping("4", "-1", "0.5");
  const OutputMapping kept = mapping_for_run(fixed, {true, 10.0, 20.0});
  EXPECT_TRUE(kept.fixed);
  EXPECT_EQ(kept.encoding.base, -1.0);
  EXPECT_EQ(kept.encoding.step, 0.5);

  const OutputMapping derived =
      mapping_for_run(settle_output_mapping("8", nullptr, nullptr), {true, 10.0, 20.0});
  // The run's range has turned the derived mapping into a fixed one.
  EXPECT_TRUE(derived.fixed);
  EXPECT_EQ(derived.bits, 8);
  EXPECT_EQ(derived.encoding.base, 10.0);
  EXPECT_EQ(derived.encoding.top, 20.0);
  // Every plane of the run then takes that mapping, whatever its own range.
  const ValueEncoding plane = encoding_for_plane(derived, {true, -5.0, 0.0});
  EXPECT_EQ(plane.base, 10.0);
  EXPECT_EQ(plane.step, derived.encoding.step);
}

TEST(CodePlaneOutputMappingDeath, BpsTestedBeforeStep) {
  // Both the bit count and the step are bad here, so the message shows which is tested first; 16
  // bits pass, which lets the zero step be reported.
  EXPECT_EXIT(settle_output_mapping("17", "0", "0"), ::testing::ExitedWithCode(1), "bad BPS.");
  EXPECT_EXIT(settle_output_mapping("16", "0", "0"), ::testing::ExitedWithCode(1), "bad step.");
}

}  // namespace
}  // namespace gridshift
