// The summed tables of the squares: every box sum against the squares summed
// directly over the overlap, the cuts counted without making them, and the
// planes added in any order giving the same bits.
#include "fft/box_sums.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "displacement/window_plan.h"

namespace gridshift {
namespace {

struct Window {
  std::int32_t width, height, depth;
  std::vector<double> values;  // [z][y][x]
  double at(std::int32_t x, std::int32_t y, std::int32_t z) const {
    return values[(static_cast<std::size_t>(z) * height + y) * width + x];
  }
};

// The caller's generator advances with each call, so successive windows differ while a fixed seed
// repeats the run. The values have both signs and fractions, which leads to the long double
// tables.
Window random_window(std::int32_t w, std::int32_t h, std::int32_t d, std::mt19937& random) {
  std::uniform_real_distribution<double> value(-50.0, 80.0);
  Window window{w, h, d, {}};
  for (std::int64_t i = 0; i < std::int64_t{w} * h * d; ++i) window.values.push_back(value(random));
  return window;
}

void add_planes(BoxSums& sums, int set, const Window& window, bool reversed) {
  for (std::int32_t i = 0; i < window.depth; ++i) {
    const std::int32_t z = reversed ? window.depth - 1 - i : i;
    std::vector<double*> rows;
    // The rows are passed as writable pointers, so each plane goes in as a copy and the window
    // stays intact for the direct sums it is compared with.
    std::vector<double> copy(
        window.values.begin() + static_cast<std::ptrdiff_t>(z) * window.height * window.width,
        window.values.begin() + static_cast<std::ptrdiff_t>(z + 1) * window.height * window.width);
    for (std::int32_t y = 0; y < window.height; ++y) rows.push_back(copy.data() + y * window.width);
    add_box_sum_plane(sums, set, z, rows);
  }
}

// The overlap of displacement d' along an axis for window `set`.
struct Range {
  // Half-open: low is the first index in the overlap, high the one after the last.
  std::int32_t low, high;
};
// Index i of the second window lies on index i + d of the first. Sizes 5 and 4 with d = 2 give [2,
// 5) in the first window and [0, 3) in the second; d = -3 gives [0, 1) and [3, 4).
Range overlap(const AxisPlan& axis, int set, std::int32_t d) {
  if (set == 0) return {std::max(d, 0), std::min(axis.size1, axis.size2 + d)};
  return {std::max(-d, 0), std::min(axis.size2, axis.size1 - d)};
}

// The squares of both windows summed over the overlaps of lag (jx, jy, jz).
long double summed_squares(const Window (&windows)[2], const AxisPlan& x, const AxisPlan& y,
                           const AxisPlan& z, std::int64_t jx, std::int64_t jy, std::int64_t jz) {
  long double sum = 0.0L;
  for (int set = 0; set < 2; ++set) {
    // Lag indices count from 0, so first_lag turns them into displacements, which may be negative.
    const Range bx = overlap(x, set, x.first_lag + static_cast<std::int32_t>(jx));
    const Range by = overlap(y, set, y.first_lag + static_cast<std::int32_t>(jy));
    const Range bz = overlap(z, set, z.first_lag + static_cast<std::int32_t>(jz));
    for (std::int32_t k = bz.low; k < bz.high; ++k)
      for (std::int32_t j = by.low; j < by.high; ++j)
        for (std::int32_t i = bx.low; i < bx.high; ++i) {
          // Widened before squaring, so that the product is formed in long double and not rounded
          // to double first.
          const long double v = windows[set].at(i, j, k);
          sum += v * v;
        }
  }
  return sum;
}

TEST(BoxSums, EveryBoxSumIsTheSumOverItsOverlap) {
  std::mt19937 random(3);
  // The first case takes every displacement at which the windows meet (sizes 5 and 4 give -3 to
  // 4). The second takes partial ranges, with z on the negative side only. In the third the short
  // x window stays wholly inside the long one (3 values in 12, displacements 2 to 9), and z is a
  // single plane with a single lag.
  const struct {
    AxisSizes x, y, z;
    DisplacementRange rx, ry, rz;
  } cases[] = {
      {{5, 4}, {3, 3}, {4, 2}, {-3, 4}, {-2, 2}, {-1, 3}},
      {{9, 9}, {7, 5}, {6, 6}, {-2, 2}, {0, 1}, {-3, -1}},
      {{12, 3}, {4, 8}, {1, 1}, {2, 9}, {-7, 0}, {0, 0}},
  };
  for (const auto& c : cases) {
    const AxisPlan x = plan_axis(c.x, c.rx), y = plan_axis(c.y, c.ry), z = plan_axis(c.z, c.rz);
    const Window windows[2] = {random_window(x.size1, y.size1, z.size1, random),
                               random_window(x.size2, y.size2, z.size2, random)};
    BoxSums sums = make_box_sums(x, y, z);
    BoxSums reversed = make_box_sums(x, y, z);
    for (int set = 0; set < 2; ++set) {
      add_planes(sums, set, windows[set], false);
      add_planes(reversed, set, windows[set], true);
      // The predicted size must equal that of the table really made, for each window separately,
      // as the two windows may be cut differently.
      EXPECT_EQ(box_sum_entries(x, y, z, set),
                static_cast<std::int64_t>(sums.sets[set].entries.size()));
      for (const AxisPlan* axis : {&x, &y, &z}) {
        EXPECT_EQ(cut_count(*axis, set),
                  static_cast<std::int64_t>(axis_cuts(*axis, set).cuts.size()));
      }
    }
    // Sums are read only after this call, which in turn comes after all planes of both windows are
    // in.
    finish_box_sums(sums);
    finish_box_sums(reversed);
    for (std::int64_t jz = 0; jz < z.count; ++jz) {
      for (std::int64_t jy = 0; jy < y.count; ++jy) {
        for (std::int64_t jx = 0; jx < x.count; ++jx) {
          const long double expected = summed_squares(windows, x, y, z, jx, jy, jz);
          const long double got = box_sum_at(sums, jx, jy, jz);
          // The bound is relative to the sum. The difference is taken in long double and only then
          // narrowed, since rounding both sums to double first would add errors not far below the
          // bound itself.
          EXPECT_LE(std::fabs(static_cast<double>(got - expected)),
                    1e-15 * static_cast<double>(expected));
          const long double again = box_sum_at(reversed, jx, jy, jz);
          // An x87 long double has 10 bytes of value; the padding behind them in its storage is
          // indeterminate and must stay out of the comparison.
          EXPECT_EQ(std::memcmp(&got, &again, 10), 0);
          // The row form fixes y and z once and then takes x alone; it must give the same bits as
          // the direct call, not just a close value.
          const long double in_row = box_sum_in_row(sums, box_row(sums, jy, jz), jx);
          EXPECT_EQ(std::memcmp(&got, &in_row, 10), 0);
        }
      }
    }
    EXPECT_TRUE(box_sums_fit_transforms(sums, 1000.0));
  }
}

// Windows of integers up to 2^20 take the integer tables: every box sum is
// the exact sum, in every form; a single value that is not an integer, or
// one beyond 2^20, keeps that window's table in long double.
TEST(BoxSums, IntegerWindowsGiveExactSums) {
  std::mt19937 random(5);
  // Both ends can be drawn, so ±2^20 itself still counts as an integer the tables take.
  std::uniform_int_distribution<int> sample(-1 << 20, 1 << 20);
  const AxisPlan x = plan_axis({7, 5}, {-4, 3});
  const AxisPlan y = plan_axis({4, 6}, {-2, 3});
  const AxisPlan z = plan_axis({3, 3}, {-2, 2});
  const struct {
    double odd_value;  // put into the second window, or 0 for none
    bool second_integers;
  } cases[] = {{0.0, true}, {0.5, false}, {1048577.0, false}};
  for (const auto& c : cases) {
    Window windows[2] = {{x.size1, y.size1, z.size1, {}}, {x.size2, y.size2, z.size2, {}}};
    for (Window& w : windows) {
      for (std::int64_t i = 0; i < std::int64_t{w.width} * w.height * w.depth; ++i) {
        w.values.push_back(sample(random));
      }
    }
    // Element 3 is (3, 0, 0), as the second window is 5 wide; one value among its 90 is enough to
    // change the table.
    if (c.odd_value != 0.0) windows[1].values[3] = c.odd_value;
    BoxSums sums = make_box_sums(x, y, z);
    for (int set = 0; set < 2; ++set) add_planes(sums, set, windows[set], false);
    finish_box_sums(sums);
    // The choice is made per window: the first keeps its integer table whatever the second holds.
    EXPECT_TRUE(sums.sets[0].integers);
    EXPECT_EQ(sums.sets[1].integers, c.second_integers);
    for (std::int64_t jz = 0; jz < z.count; ++jz) {
      for (std::int64_t jy = 0; jy < y.count; ++jy) {
        for (std::int64_t jx = 0; jx < x.count; ++jx) {
          const long double expected = summed_squares(windows, x, y, z, jx, jy, jz);
          const long double got = box_sum_at(sums, jx, jy, jz);
          // Equality can be asked for because the direct sum is exact too: at most 84 + 90 squares
          // of up to 2^40 stay below 2^48, well within a long double's 64-bit significand.
          if (c.second_integers) {
            EXPECT_EQ(got, expected);
          }
          EXPECT_LE(std::fabs(static_cast<double>(got - expected)),
                    1e-15 * static_cast<double>(expected));
          const long double in_row = box_sum_in_row(sums, box_row(sums, jy, jz), jx);
          EXPECT_EQ(std::memcmp(&got, &in_row, 10), 0);
        }
      }
    }
  }
}

TEST(BoxSums, CutsCountedOverManyRanges) {
  for (std::int32_t n1 = 1; n1 < 9; ++n1) {
    for (std::int32_t n2 = 1; n2 < 9; ++n2) {
      // From 1 - n2 to n1 - 1 the windows share at least one element. Sizes 3 and 2 give
      // displacements -1 to 2, and so 10 ranges d1 <= d2.
      for (std::int32_t d1 = 1 - n2; d1 < n1; ++d1) {
        for (std::int32_t d2 = d1; d2 < n1; ++d2) {
          const AxisPlan axis = plan_axis({n1, n2}, {d1, d2});
          for (int set = 0; set < 2; ++set) {
            EXPECT_EQ(cut_count(axis, set),
                      static_cast<std::int64_t>(axis_cuts(axis, set).cuts.size()))
                << n1 << " " << n2 << " " << d1 << " " << d2 << " set " << set;
          }
        }
      }
    }
  }
}

TEST(BoxSums, ValuesWhoseSquaresOverflowDoNotFit) {
  const AxisPlan axis = plan_axis({2, 2}, {-1, 1});
  BoxSums sums = make_box_sums(axis, axis, axis);
  // The square of 1e200 is 1e400, beyond the largest double (about 1.8e308) but finite in an x87
  // long double, so the table holds no infinity that would give it away.
  Window big{2, 2, 2, {1.0, 2.0, 3.0, 1e200, 5.0, 6.0, 7.0, 8.0}};
  Window small{2, 2, 2, {1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0}};
  add_planes(sums, 0, big, false);
  add_planes(sums, 1, small, false);
  finish_box_sums(sums);
  EXPECT_FALSE(box_sums_fit_transforms(sums, 64.0));
  BoxSums nan_sums = make_box_sums(axis, axis, axis);
  // Changed only after the first tables have taken the window. A NaN compares false with
  // everything, so the check must refuse it even though it exceeds no limit.
  small.values[2] = std::nan("");
  add_planes(nan_sums, 0, small, false);
  add_planes(nan_sums, 1, small, false);
  finish_box_sums(nan_sums);
  EXPECT_FALSE(box_sums_fit_transforms(nan_sums, 64.0));
}

}  // namespace
}  // namespace gridshift
