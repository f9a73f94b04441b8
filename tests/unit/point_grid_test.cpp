// Gridding points: the cell of a coordinate at and near the edges of every
// cell, the axes read from the command line, and what reading a table gathers
// (cells, point count, column ranges) and leaves out.
#include "converters/point_grid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace gridshift {
namespace {

std::vector<GridAxis> axes_of(std::int32_t dimensions, std::vector<std::string> words) {
  std::vector<char*> arguments;
  for (std::string& word : words) arguments.push_back(word.data());
  return read_grid_axes(dimensions, arguments.data());
}

TEST(PointGridAxes, CellsCentredOnTheGivenCentre) {
  const std::vector<GridAxis> axes = axes_of(2, {"1", "-2", "0.5", "2", "4", "3"});
  EXPECT_EQ(axes[0].size, 0.5);
  EXPECT_EQ(axes[0].count, 4);
  EXPECT_EQ(axes[0].lower, 0.75);
  EXPECT_EQ(axes[0].upper, 2.75);
  EXPECT_EQ(axes[1].lower, -3.0);
  EXPECT_EQ(axes[1].upper, 3.0);
}

TEST(PointGridAxesDeath, EverySizeBeforeAnyCount) {
  // The count of x is bad too, but the size of y is tested first.
  EXPECT_EXIT(axes_of(2, {"0", "0", "1", "0", "0", "1"}), ::testing::ExitedWithCode(1),
              "^bad pixel size.\n$");
  EXPECT_EXIT(axes_of(2, {"0", "0", "1", "nan", "2", "1"}), ::testing::ExitedWithCode(1),
              "^bad pixel size.\n$");
  EXPECT_EXIT(axes_of(3, {"0", "0", "0", "1", "1", "1", "2", "2", "-1"}),
              ::testing::ExitedWithCode(1), "^bad pixel number.\n$");
}

// Every cell's lower edge belongs to it, the next value below to the cell
// before; the upper edge of the grid is outside, the value just below it in
// the last cell even where the quotient rounds up to the count.
TEST(PointGridCell, EdgesOfEveryCell) {
  for (const double size : {1.0, 0.1, 0.7, 3.0e-5}) {
    const GridAxis axis{size, 10, -0.3, -0.3 + 10 * size};
    EXPECT_EQ(axis_cell(axis, axis.lower), 0) << size;
    EXPECT_EQ(axis_cell(axis, std::nextafter(axis.lower, -1e9)), -1) << size;
    EXPECT_EQ(axis_cell(axis, axis.upper), -1) << size;
    EXPECT_EQ(axis_cell(axis, std::nextafter(axis.upper, -1e9)), 9) << size;
    for (std::int32_t k = 1; k < 10; ++k) {
      const double edge = axis.lower + k * size;
      const std::int32_t at = axis_cell(axis, edge);
      EXPECT_TRUE(at == k || at == k - 1) << size << " " << k;
      EXPECT_EQ(axis_cell(axis, edge + size / 2), k) << size << " " << k;
    }
  }
  const GridAxis axis{1.0, 3, 0.0, 3.0};
  EXPECT_EQ(axis_cell(axis, std::nan("")), -1);
  EXPECT_EQ(axis_cell(axis, -INFINITY), -1);
  EXPECT_EQ(axis_cell(axis, INFINITY), -1);
}

struct Gathered {
  TableSummary summary;
  std::string warnings;
};

Gathered gather(PointGrid& grid, std::string text) {
  std::FILE* input = fmemopen(text.data(), text.size(), "r");
  ::testing::internal::CaptureStderr();
  Gathered gathered{gather_points(input, grid), {}};
  gathered.warnings = ::testing::internal::GetCapturedStderr();
  std::fclose(input);
  return gathered;
}

TEST(PointGridGather, CellsRangesAndWhatIsLeftOut) {
  PointGrid grid = allocate_point_grid(axes_of(2, {"0", "0", "1", "1", "2", "2"}));
  const Gathered gathered =
      gather(grid, "0 0 1\n0 0 3\n1 1 5\n9 -9 100\n1 0 nan\n0 1 inf\n1 1 -1\n0 1");
  // The point outside the grid counts in the ranges, not in any cell; the
  // values that are not finite count nowhere; the last point is incomplete.
  EXPECT_EQ(gathered.summary.points, 5);
  EXPECT_EQ(grid.rows[0][0].count, 2);
  EXPECT_EQ(grid.rows[0][0].sum, 4.0);
  EXPECT_EQ(grid.rows[1][1].count, 2);
  EXPECT_EQ(grid.rows[1][1].sum, 4.0);
  EXPECT_EQ(grid.rows[0][1].count, 0);
  EXPECT_EQ(grid.rows[1][0].count, 0);
  const double ranges[3][2] = {{0, 9}, {-9, 1}, {-1, 100}};
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(gathered.summary.columns[c].smallest, ranges[c][0]) << c;
    EXPECT_EQ(gathered.summary.columns[c].largest, ranges[c][1]) << c;
  }
  EXPECT_EQ(gathered.warnings,
            "standard input : 2 points whose value is not finite left out (warning).\n");
}

TEST(PointGridGather, WordStopsTheReadingWithAWarning) {
  PointGrid grid = allocate_point_grid(axes_of(3, {"0", "0", "0", "1", "1", "1", "1", "1", "1"}));
  const Gathered gathered = gather(grid, "0 0 0 2\n0 0 0 x 1\n0 0 0 4\n");
  EXPECT_EQ(gathered.summary.points, 1);
  EXPECT_EQ(grid.rows[0][0].sum, 2.0);
  EXPECT_EQ(gathered.warnings,
            "standard input : reading stopped at \"x\" on line 2, the rest not read (warning).\n");
}

}  // namespace
}  // namespace gridshift
