#include "imagemath/grid_cell.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace gridshift {
namespace {

// A cell that has gathered 2^31 values goes on counting instead of wrapping
// to a negative count, which would make it an empty cell.
TEST(GridCell, HoldsMoreThanTwoToTheThirtyOneValues) {
  GridCell cell{std::int64_t{1} << 31, 0.0};
  cell.count += 1;
  cell.sum += 6.0;
  EXPECT_GT(cell.count, 0);
  EXPECT_EQ(cell.count, (std::int64_t{1} << 31) + 1);
}

TEST(GridCell, MeanOfItsValuesOrNone) {
  EXPECT_EQ(cell_mean(GridCell{}, 7.5), 7.5);
  EXPECT_EQ(cell_mean(GridCell{4, 10.0}, 7.5), 2.5);
  EXPECT_EQ(cell_mean(GridCell{1, -3.0}, 7.5), -3.0);
  // A cell of more than 2^31 values is still a cell with values.
  EXPECT_EQ(cell_mean(GridCell{(std::int64_t{1} << 31) + 1, 0.0}, 7.5), 0.0);
}

}  // namespace
}  // namespace gridshift
