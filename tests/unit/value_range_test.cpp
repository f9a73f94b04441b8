#include "imagemath/value_range.h"

#include <gtest/gtest.h>

#include <cmath>

namespace gridshift {
namespace {

TEST(ValueRange, FirstValueSetsBothThenSmallestBeforeLargest) {
  ValueRange range;
  for (double v : {5.0, 7.0, 3.0, 9.0, 4.0}) note_value(range, v);
  EXPECT_TRUE(range.seen);
  EXPECT_EQ(range.smallest, 3.0);
  EXPECT_EQ(range.largest, 9.0);
}

TEST(ValueRange, SingleValue) {
  ValueRange range;
  note_value(range, -2.5);
  EXPECT_EQ(range.smallest, -2.5);
  EXPECT_EQ(range.largest, -2.5);
}

TEST(ValueRange, NoValueLeavesBothZero) {
  const ValueRange range;
  EXPECT_FALSE(range.seen);
  EXPECT_EQ(range.smallest, 0.0);
  EXPECT_EQ(range.largest, 0.0);
}

// A first value that is not a number fixes both bounds: every comparison
// with it fails.
TEST(ValueRange, FirstValueNotANumberStays) {
  ValueRange range;
  for (double v : {std::nan(""), 1.0, -1.0}) note_value(range, v);
  EXPECT_TRUE(std::isnan(range.smallest));
  EXPECT_TRUE(std::isnan(range.largest));
}

}  // namespace
}  // namespace gridshift
