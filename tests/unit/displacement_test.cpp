/*
 * Checks how two sets of positions along one axis overlap when the second is displaced by d, and
 * what a range of displacements needs from each set. Fixed examples pin down axis_overlap,
 * range_is_valid and axis_windows. Loops over small sizes then check them against each other, so
 * the windows tests rest on axis_overlap being right.
 */
#include "displacement/displacement.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace gridshift {
namespace {

struct OverlapCase {
  AxisSizes sizes;
  std::int32_t d;
  AxisOverlap expected;
};

// Position i of the first set meets i - d of the second. For sizes 4 and 2 with d = 3, the overlap
// starts at 3 and 0 and has length min(4, 2 + 3) - 3 = 1.
TEST(AxisOverlap, MatchesWorkedExamples) {
  const std::vector<OverlapCase> cases = {
      {{4, 2}, -1, {0, 1, 1}}, {{4, 2}, 0, {0, 0, 2}}, {{4, 2}, 1, {1, 0, 2}},
      {{4, 2}, 2, {2, 0, 2}},  {{4, 2}, 3, {3, 0, 1}}, {{3, 5}, -4, {0, 4, 1}},
      {{3, 5}, -1, {0, 1, 3}}, {{5, 5}, 0, {0, 0, 5}}, {{5, 5}, -4, {0, 4, 1}},
      {{5, 5}, 4, {4, 0, 1}},  {{1, 1}, 0, {0, 0, 1}},
  };
  for (const OverlapCase& c : cases) {
    const AxisOverlap got = axis_overlap(c.sizes, c.d);
    EXPECT_EQ(got.start1, c.expected.start1) << c.sizes.n1 << " " << c.sizes.n2 << " d=" << c.d;
    EXPECT_EQ(got.start2, c.expected.start2) << c.sizes.n1 << " " << c.sizes.n2 << " d=" << c.d;
    EXPECT_EQ(got.length, c.expected.length) << c.sizes.n1 << " " << c.sizes.n2 << " d=" << c.d;
  }
}

TEST(AxisOverlap, DefaultRangeEndsOverlapOnePosition) {
  for (std::int32_t n1 = 1; n1 <= 6; ++n1) {
    for (std::int32_t n2 = 1; n2 <= 6; ++n2) {
      const DisplacementRange range = default_range({n1, n2});
      EXPECT_EQ(range.d1, 1 - n2);
      EXPECT_EQ(range.d2, n1 - 1);
      EXPECT_TRUE(range_is_valid({n1, n2}, range));
      EXPECT_EQ(axis_overlap({n1, n2}, range.d1).length, 1);
      EXPECT_EQ(axis_overlap({n1, n2}, range.d2).length, 1);
    }
  }
}

// Sizes 4 and 3 allow displacements from 1 - 3 = -2 to 4 - 1 = 3. {2, 1} fails because it is
// reversed, while {1, 1} is a valid single displacement. The INT_MIN and INT_MAX ends must be
// refused without overflowing.
TEST(RangeTest, RefusesRangesWithoutOverlap) {
  struct Case {
    DisplacementRange range;
    bool valid;
  };
  const AxisSizes sizes{4, 3};
  const std::vector<Case> cases = {
      {{-2, 3}, true}, {{-3, 3}, false}, {{-2, 4}, false},      {{1, 1}, true},
      {{2, 1}, false}, {{0, 0}, true},   {{INT_MIN, 0}, false}, {{0, INT_MAX}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(range_is_valid(sizes, c.range), c.valid) << c.range.d1 << " .. " << c.range.d2;
  }
}

// The end is exclusive. For 2..5 the first set is needed from 2 up to 5 + 4 = 9. For -3..-1 it
// ends at 4 - 1 = 3, and the second set starts at 1.
TEST(AxisWindows, MatchWorkedExamples) {
  const AxisWindows right = axis_windows({10, 4}, {2, 5});
  EXPECT_EQ(right.first_set.first, 2);
  EXPECT_EQ(right.first_set.end, 9);
  EXPECT_EQ(right.second_set.first, 0);
  EXPECT_EQ(right.second_set.end, 4);
  const AxisWindows left = axis_windows({10, 4}, {-3, -1});
  EXPECT_EQ(left.first_set.first, 0);
  EXPECT_EQ(left.first_set.end, 3);
  EXPECT_EQ(left.second_set.first, 1);
  EXPECT_EQ(left.second_set.end, 4);
}

TEST(AxisWindows, AreTheUnionOfTheOverlaps) {
  for (std::int32_t n1 = 1; n1 <= 5; ++n1) {
    for (std::int32_t n2 = 1; n2 <= 5; ++n2) {
      for (std::int32_t d1 = 1 - n2; d1 < n1; ++d1) {
        for (std::int32_t d2 = d1; d2 < n1; ++d2) {
          // The starting values are reversed extremes, so the first overlap replaces them; every d
          // in these loops overlaps in at least one position.
          std::int32_t lo1 = n1, hi1 = 0, lo2 = n2, hi2 = 0;
          for (std::int32_t d = d1; d <= d2; ++d) {
            const AxisOverlap o = axis_overlap({n1, n2}, d);
            lo1 = std::min(lo1, o.start1);
            hi1 = std::max(hi1, o.start1 + o.length);
            lo2 = std::min(lo2, o.start2);
            hi2 = std::max(hi2, o.start2 + o.length);
          }
          const AxisWindows w = axis_windows({n1, n2}, {d1, d2});
          EXPECT_EQ(w.first_set.first, lo1);
          EXPECT_EQ(w.first_set.end, hi1);
          EXPECT_EQ(w.second_set.first, lo2);
          EXPECT_EQ(w.second_set.end, hi2);
        }
      }
    }
  }
}

}  // namespace
}  // namespace gridshift
