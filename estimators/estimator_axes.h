// Reading the size and range arguments of the memory estimators and turning
// them into the per-axis quantities the estimators print.
//
// Arguments come in g groups of one value per axis (g = argument count / axes):
//   g = 1: first sizes                      (second sizes equal, default ranges)
//   g = 2: first sizes, second sizes        (default ranges)
//   g = 3: first sizes, lower bounds, upper bounds (second sizes equal)
//   g = 4: first sizes, second sizes, lower bounds, upper bounds
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "displacement/displacement.h"

namespace gridshift {

struct EstimatorAxis {
  AxisSizes sizes;
  DisplacementRange range;
};

// Reads the axes in order x, y (, z), each completely before the next: its
// sizes ("bad image size." unless both are greater than 0), then its range
// ("bad range of distance." when refused). An argument count that is not
// 1 to 4 groups of `axes` values ends the program with the usage text.
std::vector<EstimatorAxis> read_estimator_axes(std::size_t axes, std::span<char* const> args,
                                               std::string_view usage);

// Extent of the first data set's window: min(N1, N2 + D2) - max(D1, 0).
std::int32_t first_window_extent(const EstimatorAxis& axis);

// Extent of the second data set's window: min(N2, N1 - D1) - max(-D2, 0).
std::int32_t second_window_extent(const EstimatorAxis& axis);

// Number of displacements D2 - D1 + 1 (may exceed the 32-bit range).
std::int64_t displacement_count(const EstimatorAxis& axis);

// Transform length of the spectral method: the smallest power of two, from 1
// up, that is at least max(W1, W2) + max(E2, -E1) + 1 in window coordinates.
// Computed in 64 bits, so sizes near the 32-bit limit give the true length.
std::int64_t estimated_transform_length(const EstimatorAxis& axis);

}  // namespace gridshift
