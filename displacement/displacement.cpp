/*
 * Turns axis sizes and displacement bounds into index ranges: the displacements that are allowed,
 * the overlap at one of them, and the indices a whole range reaches. settle_ranges hands out only
 * ranges that passed range_is_valid; axis_overlap, axis_windows and window_boxes test nothing
 * themselves and rely on that. No state is kept between calls.
 */
#include "displacement/displacement.h"

#include <algorithm>

#include "common/fatal.h"
#include "common/messages.h"
#include "common/numbers.h"

namespace gridshift {

namespace {

// Sums of two 32-bit sizes or displacements can leave the 32-bit range; they
// are formed in 64 bits and the results, which lie within the sizes, narrowed.
std::int32_t narrow(std::int64_t value) { return static_cast<std::int32_t>(value); }

}  // namespace

DisplacementRange default_range(AxisSizes sizes) {
  return {narrow(std::int64_t{1} - sizes.n2), narrow(std::int64_t{sizes.n1} - 1)};
}

bool range_is_valid(AxisSizes sizes, DisplacementRange range) {
  return range.d2 >= range.d1 && std::int64_t{range.d1} > -std::int64_t{sizes.n2} &&
         range.d2 < sizes.n1;
}

std::vector<DisplacementRange> settle_ranges(std::span<const AxisSizes> sizes,
                                             std::span<char* const> range_args) {
  const std::size_t axes = sizes.size();
  std::vector<DisplacementRange> ranges(axes);
  for (std::size_t axis = 0; axis < axes; ++axis) {
    // Lower bounds come first, so with three axes axis 1 reads texts 1 and 4.
    ranges[axis] = range_args.empty() ? default_range(sizes[axis])
                                      : DisplacementRange{read_int(range_args[axis]),
                                                          read_int(range_args[axes + axis])};
  }
  for (std::size_t axis = 0; axis < axes; ++axis) {
    if (!range_is_valid(sizes[axis], ranges[axis])) fatal(bad_range_of_distance);
  }
  return ranges;
}

AxisOverlap axis_overlap(AxisSizes sizes, std::int32_t d) {
  const std::int64_t start1 = std::max<std::int64_t>(d, 0);
  const std::int64_t start2 = std::max<std::int64_t>(-std::int64_t{d}, 0);
  // The last index n2 - 1 of the second set meets n2 - 1 + d, hence the end n2 + d. With n1 = 5,
  // n2 = 3, d = 3 the overlap starts at 3 and 0 and has length 2.
  const std::int64_t end1 = std::min<std::int64_t>(sizes.n1, std::int64_t{sizes.n2} + d);
  return {narrow(start1), narrow(start2), narrow(end1 - start1)};
}

AxisWindows axis_windows(AxisSizes sizes, DisplacementRange range) {
  AxisWindows windows;
  // The lowest displacement fixes where the first window starts and the highest where it ends; for
  // the second window the roles swap. Sizes 5 and 3 with range -1 .. 1 give [0, 4) and [0, 3).
  windows.first_set.first = std::max(range.d1, 0);
  windows.first_set.end =
      narrow(std::min<std::int64_t>(sizes.n1, std::int64_t{sizes.n2} + range.d2));
  windows.second_set.first = narrow(std::max<std::int64_t>(-std::int64_t{range.d2}, 0));
  windows.second_set.end =
      narrow(std::min<std::int64_t>(sizes.n2, std::int64_t{sizes.n1} - range.d1));
  return windows;
}

WindowBoxes window_boxes(std::span<const AxisSizes> sizes,
                         std::span<const DisplacementRange> ranges) {
  const AxisWindows x = axis_windows(sizes[0], ranges[0]);
  const AxisWindows y = axis_windows(sizes[1], ranges[1]);
  const AxisWindows z = axis_windows(sizes[2], ranges[2]);
  return {{x.first_set, y.first_set, z.first_set}, {x.second_set, y.second_set, z.second_set}};
}

}  // namespace gridshift
