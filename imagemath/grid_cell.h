// The accumulator of one output cell of a compositing grid: how many values
// fell into the cell and their sum. A cell without values takes the tool's
// none value; otherwise its value is sum / count.
#pragma once

#include <cstdint>

namespace gridshift {

// The count is 64-bit: a cell can gather more than 2^31 values (a long point
// table, many placed stacks), and a 32-bit count would wrap and turn the cell
// into an empty one. The cell stays 16 bytes wide, eight 16-bit codes.
struct GridCell {
  std::int64_t count = 0;
  double sum = 0.0;
};
static_assert(sizeof(GridCell) == 16);

// The value of a cell: the mean of its values, or none when it has none.
inline double cell_mean(const GridCell& cell, double none) {
  return cell.count > 0 ? cell.sum / cell.count : none;
}

}  // namespace gridshift
