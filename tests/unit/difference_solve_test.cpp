#include "placement/difference_solve.h"

#include <gtest/gtest.h>

#include <vector>

namespace gridshift {
namespace {

TEST(DifferenceSolve, LeastSquaresWithTheLowestTileOfEachGroupAtZero) {
  // A loop 0-1-2 that disagrees by 3 (weights 1, 1, 2), and a pair 3-4
  // apart from it.
  const std::vector<PairDifference> pairs = {
      {0, 1, 1.0, 1.0}, {1, 2, 1.0, 1.0}, {0, 2, 2.0, 5.0}, {4, 3, 1.0, -2.5}};
  const std::vector<double> x = solve_differences(6, pairs, "out of range.");
  // x1 and x2 minimise (x1 - 1)^2 + (x2 - x1 - 1)^2 + 2 (x2 - 5)^2:
  // 2 x1 = x2 and 3 x2 - x1 = 11.
  EXPECT_NEAR(x[0], 0.0, 1e-12);
  EXPECT_NEAR(x[1], 2.2, 1e-12);
  EXPECT_NEAR(x[2], 4.4, 1e-12);
  EXPECT_NEAR(x[3], 0.0, 1e-12);
  EXPECT_NEAR(x[4], 2.5, 1e-12);
  EXPECT_EQ(x[5], 0.0);
  EXPECT_EQ(difference_anchors(6, pairs), (std::vector<std::int32_t>{0, 0, 0, 3, 3, 5}));
}

}  // namespace
}  // namespace gridshift
