// The estimators' arguments: the four layouts of the value groups, the order
// in which the axes are read and refused, and the per-axis quantities the
// formulas print (window extents, displacement counts, transform lengths),
// also where they pass the 32-bit range.
#include "estimators/estimator_axes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace gridshift {
namespace {

// The axes read from words, as a program's arguments.
std::vector<EstimatorAxis> axes_of(std::size_t axes, std::vector<std::string> words) {
  std::vector<char*> arguments;
  for (std::string& word : words) arguments.push_back(word.data());
  return read_estimator_axes(axes, arguments, "usage : test");
}

struct Expected {
  AxisSizes sizes;
  DisplacementRange range;
};

void expect_axes(const std::vector<EstimatorAxis>& axes, const std::vector<Expected>& expected) {
  ASSERT_EQ(axes.size(), expected.size());
  for (std::size_t a = 0; a < axes.size(); ++a) {
    EXPECT_EQ(axes[a].sizes.n1, expected[a].sizes.n1) << a;
    EXPECT_EQ(axes[a].sizes.n2, expected[a].sizes.n2) << a;
    EXPECT_EQ(axes[a].range.d1, expected[a].range.d1) << a;
    EXPECT_EQ(axes[a].range.d2, expected[a].range.d2) << a;
  }
}

TEST(EstimatorAxes, TheFourLayoutsOfTheValueGroups) {
  // First sizes: the second equal, every displacement with an overlap.
  expect_axes(axes_of(2, {"7", "5"}), {{{7, 7}, {-6, 6}}, {{5, 5}, {-4, 4}}});
  // First and second sizes.
  expect_axes(axes_of(2, {"7", "5", "4", "3"}), {{{7, 4}, {-3, 6}}, {{5, 3}, {-2, 4}}});
  // First sizes, lower and upper bounds.
  expect_axes(axes_of(2, {"7", "5", "-1", "-2", "2", "1"}), {{{7, 7}, {-1, 2}}, {{5, 5}, {-2, 1}}});
  // All four groups.
  expect_axes(axes_of(2, {"7", "5", "4", "3", "-1", "-2", "2", "1"}),
              {{{7, 4}, {-1, 2}}, {{5, 3}, {-2, 1}}});
}

TEST(EstimatorAxes, WindowExtentsOfBothDataSets) {
  const std::vector<EstimatorAxis> axes =
      axes_of(3, {"10", "10", "10", "2", "-3", "0", "5", "-1", "0"});
  const std::int32_t first[] = {8, 9, 10};
  const std::int32_t second[] = {8, 9, 10};
  const std::int64_t counts[] = {4, 3, 1};
  for (int a = 0; a < 3; ++a) {
    EXPECT_EQ(first_window_extent(axes[a]), first[a]) << a;
    EXPECT_EQ(second_window_extent(axes[a]), second[a]) << a;
    EXPECT_EQ(displacement_count(axes[a]), counts[a]) << a;
  }
  // Sizes that differ: the windows are cut where the second set cannot reach.
  const EstimatorAxis wide{{20, 5}, {0, 3}};
  EXPECT_EQ(first_window_extent(wide), 8);
  EXPECT_EQ(second_window_extent(wide), 5);
}

TEST(EstimatorAxes, TransformLengthsArePowersOfTwoThatHoldTheWindowsAndLags) {
  const std::vector<EstimatorAxis> axes = axes_of(2, {"24", "16", "20", "12", "0", "0", "8", "4"});
  EXPECT_EQ(displacement_count(axes[0]), 9);
  EXPECT_EQ(displacement_count(axes[1]), 5);
  EXPECT_EQ(estimated_transform_length(axes[0]), 64);
  EXPECT_EQ(estimated_transform_length(axes[1]), 32);
  EXPECT_EQ(estimated_transform_length({{1, 1}, {0, 0}}), 2);
  EXPECT_EQ(estimated_transform_length({{100, 100}, {-99, 99}}), 256);
}

TEST(EstimatorAxes, BeyondThe32BitRange) {
  const EstimatorAxis largest{{2147483647, 2147483647}, {-2147483646, 2147483646}};
  EXPECT_EQ(displacement_count(largest), 4294967293LL);
  EXPECT_EQ(estimated_transform_length(largest), std::int64_t{1} << 32);
  EXPECT_EQ(first_window_extent(largest), 2147483647);
}

TEST(EstimatorAxesDeath, EachAxisReadWholeBeforeTheNext) {
  // x: refused range; y: bad size. x is tested first, completely.
  EXPECT_EXIT(axes_of(2, {"5", "0", "5", "1", "9", "1"}), ::testing::ExitedWithCode(1),
              "^bad range of distance.\n$");
  EXPECT_EXIT(axes_of(2, {"0", "5", "9", "1", "9", "1"}), ::testing::ExitedWithCode(1),
              "^bad image size.\n$");
  EXPECT_EXIT(axes_of(2, {"5", "5", "4", "-1"}), ::testing::ExitedWithCode(1),
              "^bad image size.\n$");
}

TEST(EstimatorAxesDeath, CountsThatAreNoLayout) {
  for (const std::size_t count : {0, 5, 15}) {
    EXPECT_EXIT(axes_of(3, std::vector<std::string>(count, "4")), ::testing::ExitedWithCode(1),
                "^usage : test\n$")
        << count;
  }
}

}  // namespace
}  // namespace gridshift
