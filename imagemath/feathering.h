// Feathered compositing: where placed stacks overlap, each sample counts with
// a weight that falls linearly towards the border of its own stack, so that
// one stack's values fade into the next one's across their overlap instead
// of changing at a step where a stack ends.
//
// The weight of the sample at column c, row r of image k of a stack of N
// images, that image being w wide and h high, is
//   weight = d(k, N) × d(r, h) × d(c, w),   d(i, n) = min(i + 1, n − i):
// the product over the three axes of the distance to the stack's border,
// counted from 1 at its first and last position. Along an overlap of L
// positions between two stacks (their other distances alike), the second
// one's share of the weight rises from 1 / (L + 1) to L / (L + 1). Every
// factor is an integer, so a weight is exact (and the same whatever the
// order of its factors) for stacks below 2^18 positions on each axis, whose
// products stay below 2^53.
#pragma once

#include <algorithm>
#include <cstdint>

namespace gridshift {

// d(i, n): the distance of position i (0 .. n - 1) to the border of n
// positions, 1 at either end.
inline double border_distance(std::int64_t i, std::int64_t n) {
  return static_cast<double>(std::min(i + 1, n - i));
}

// The accumulator of one output cell of a feathered composite: the sum of
// the weights of its values and the sum of the weighted values. 16 bytes, as
// GridCell.
struct WeightedCell {
  double weight = 0.0;
  double sum = 0.0;
};
static_assert(sizeof(WeightedCell) == 16);

// The value of a cell: the weighted mean of its values, or none when it has
// none (every weight is at least 1).
inline double cell_value(const WeightedCell& cell, double none) {
  return cell.weight > 0.0 ? cell.sum / cell.weight : none;
}

}  // namespace gridshift
