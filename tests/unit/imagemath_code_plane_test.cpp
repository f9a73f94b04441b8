/*
 * Checks the steps that turn a plane of values into integer codes: note_value gathers the range,
 * settle_output_mapping reads the bits, base and step arguments, encoding_for_plane makes an
 * encoding from both, and encode_plane writes the codes. The encoding tests let the codes share
 * memory with their source values, which works only if a value is read before its place is
 * overwritten.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "imagemath/code_plane.h"
#include "imagemath/grid_cell.h"

namespace gridshift {
namespace {

// The 5 sets both ends, 7 raises the largest, 3 lowers the smallest, 9 raises the largest again
// and 4 changes nothing.
TEST(CodePlaneValueRange, FirstValueSetsBothThenSmallestBeforeLargest) {
  ValueRange range;
  for (double v : {5.0, 7.0, 3.0, 9.0, 4.0}) note_value(range, v);
  EXPECT_TRUE(range.seen);
  EXPECT_EQ(range.smallest, 3.0);
  EXPECT_EQ(range.largest, 9.0);
}

// A negative value shows that the ends start from the first value and not from 0, which would
// remain as the largest.
TEST(CodePlaneValueRange, SingleValue) {
  ValueRange range;
  note_value(range, -2.5);
  EXPECT_EQ(range.smallest, -2.5);
  EXPECT_EQ(range.largest, -2.5);
}

// The codes of a row of doubles land over the doubles already read.
TEST(EncodePlane, CodesOverTheirOwnRowOfDoubles) {
  const std::int32_t width = 9, height = 2;
  std::vector<double> values(width * height);
  // The values run from 0 to 17, and with base 0 and step 1 each value is its own code. Four codes
  // fit in one double, so code x lands in double x / 4, which has been read by then if x goes
  // upwards.
  for (std::int32_t i = 0; i < width * height; ++i) values[i] = i;
  std::vector<double*> rows = {values.data(), values.data() + width};
  std::vector<std::uint16_t*> codes = {reinterpret_cast<std::uint16_t*>(rows[0]),
                                       reinterpret_cast<std::uint16_t*>(rows[1])};
  const ValueEncoding encoding{8, 255, 0.0, 1.0, 255.0};
  encode_plane(
      encoding, width, height, [&](std::int32_t x, std::int32_t y) { return rows[y][x]; }, codes);
  for (std::int32_t y = 0; y < height; ++y) {
    for (std::int32_t x = 0; x < width; ++x) EXPECT_EQ(codes[y][x], y * width + x);
  }
}

TEST(EncodePlane, CodesOverTheirOwnRowOfCells) {
  const std::int32_t width = 17;
  std::vector<GridCell> cells(width);
  // The sum is 2x times the count, so the mean is 2x: cell 5 has count 2 and sum 20, giving 10.
  // Every third cell has count 0 and takes the value 100 instead.
  for (std::int32_t x = 0; x < width; ++x) cells[x] = {x % 3, 2.0 * x * (x % 3)};
  std::vector<std::uint16_t*> codes = {reinterpret_cast<std::uint16_t*>(cells.data())};
  const double none = 100.0;
  const ValueEncoding encoding{16, 65535, 0.0, 1.0, 65535.0};
  encode_plane(
      encoding, width, 1,
      [&](std::int32_t x, std::int32_t) {
        return cells[x].count > 0 ? cells[x].sum / cells[x].count : none;
      },
      codes);
  for (std::int32_t x = 0; x < width; ++x) EXPECT_EQ(codes[0][x], x % 3 ? 2 * x : 100) << x;
}

// A cell that has gathered 2^31 values goes on counting instead of wrapping
// to a negative count, which would make it an empty cell.
TEST(GridCellCount, HoldsMoreThanTwoToTheThirtyOneValues) {
  GridCell cell{std::int64_t{1} << 31, 0.0};
  cell.count += 1;
  cell.sum += 6.0;
  EXPECT_GT(cell.count, 0);
  EXPECT_EQ(cell.count, (std::int64_t{1} << 31) + 1);
}

// Without base and step the encoding follows the plane's own range, 10 to 20. With both given the
// range is ignored: 4 bits have 15 as largest code, so the top is 15 * 0.5 - 1 = 6.5.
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
  EXPECT_EQ(given.top, 15 * 0.5 - 1.0);
}

// Both calls pass a step of 0, so the first shows which test comes first and the second that 16
// bits are still accepted.
TEST(CodePlaneOutputMappingDeath, BpsTestedBeforeStep) {
  EXPECT_EXIT(settle_output_mapping("17", "0", "0"), ::testing::ExitedWithCode(1), "bad BPS.");
  EXPECT_EXIT(settle_output_mapping("16", "0", "0"), ::testing::ExitedWithCode(1), "bad step.");
}

}  // namespace
}  // namespace gridshift
