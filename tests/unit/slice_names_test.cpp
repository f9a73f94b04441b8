/*
 * Checks that slice numbers are padded with zeros to the width of the last one and that paths are
 * joined from directory, slash, name and ".tif" without interpreting the directory.
 */
#include "imagemath/slice_names.h"

#include <gtest/gtest.h>

namespace gridshift {
namespace {

TEST(SliceNames, DigitsOfTheLastSliceNumber) {
  const struct {
    std::int64_t last;
    // A negative last number still gives one digit.
    int digits;
  } cases[] = {{0, 1}, {9, 1}, {10, 2}, {11, 2}, {99, 2}, {100, 3}, {4294967295LL, 10}, {-1, 1}};
  for (const auto& c : cases) EXPECT_EQ(slice_name_digits(c.last), c.digits) << c.last;
}

TEST(SliceNames, ZeroPaddedToTheDigitCount) {
  EXPECT_EQ(slice_name(0, 1), "0");
  EXPECT_EQ(slice_name(0, 2), "00");
  EXPECT_EQ(slice_name(7, 3), "007");
  EXPECT_EQ(slice_name(11, 2), "11");
  EXPECT_EQ(slice_name(100, 3), "100");
}

TEST(SliceNames, DirectoryUsedAsGiven) {
  EXPECT_EQ(slice_path("out", "03"), "out/03.tif");
  // Percent signs stay as they are, and a second slash is added.
  EXPECT_EQ(slice_path("a %s%d/", "0"), "a %s%d//0.tif");
  EXPECT_EQ(slice_path("", "1"), "/1.tif");
}

}  // namespace
}  // namespace gridshift
