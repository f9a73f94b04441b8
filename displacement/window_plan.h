// The window reduction of the spectral method, one axis at a time.
//
// Only the part of each data set that some displacement of the range reaches
// (its window, displacement.h) takes part. In window coordinates the
// displacement d' = d - s, s being the shift between the windows' first
// indices, runs over E1 .. E2 with E1 <= 0 <= E2, and window index i of the
// second data set meets window index i + d' of the first. A circular
// correlation of length L holds every such d' without wrapping onto another
// when L >= max(W1, W2) + max(E2, -E1) + 1: lag d' lands at index d' (d' >= 0)
// or L + d' (d' < 0), and no overlap of the windows reaches around the circle.
#pragma once

#include <cstdint>

#include "displacement/displacement.h"

namespace gridshift {

// Longest transform any tool builds; longer problems end with
// "memory allocation error.".
inline constexpr std::int64_t max_transform_length = std::int64_t{1} << 30;

// The window reduction of one axis for a tested range.
struct AxisPlan {
  std::int32_t first1;     // first index of the first data set's window
  std::int32_t first2;     // first index of the second data set's window
  std::int32_t size1;      // W1, the first window's size (>= 1)
  std::int32_t size2;      // W2, the second window's size (>= 1)
  std::int32_t shift;      // s = first1 - first2; a result line prints d' + s
  std::int32_t first_lag;  // E1 = D1 - s, <= 0
  std::int32_t last_lag;   // E2 = D2 - s, >= 0
  std::int64_t count;      // number of displacements, E2 - E1 + 1
  std::int64_t needed;     // max(W1, W2) + max(E2, -E1) + 1, what the transform must hold
};

// REQUIRES: range_is_valid(sizes, range).
AxisPlan plan_axis(AxisSizes sizes, DisplacementRange range);

// The smallest power of two >= n (1 for n <= 1), without any limit.
// REQUIRES: n <= 2^62.
std::int64_t power_of_two_at_least(std::int64_t n);

// The windows of both data sets as index ranges.
inline AxisWindow first_window(const AxisPlan& plan) {
  return {plan.first1, plan.first1 + plan.size1};
}
inline AxisWindow second_window(const AxisPlan& plan) {
  return {plan.first2, plan.first2 + plan.size2};
}

// Index of displacement d' (window coordinates) in a circular correlation of
// length L: d' when d' >= 0, L + d' otherwise.
inline std::int32_t lag_index(std::int32_t d, std::int32_t length) {
  return d >= 0 ? d : length + d;
}

// The overlap count of displacement d' in window coordinates.
inline std::int32_t window_overlap(const AxisPlan& plan, std::int32_t d) {
  return axis_overlap({plan.size1, plan.size2}, d).length;
}

}  // namespace gridshift
