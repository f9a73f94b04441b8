// Displacement arithmetic shared by every tool that compares two data sets at
// a range of relative displacements.
//
// Sign convention: at displacement d on an axis, index i of the second data
// set meets index i + d of the first. In two and three dimensions this holds on
// every axis at once.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace gridshift {

// The inclusive displacement range of one axis.
struct DisplacementRange {
  std::int32_t d1;
  std::int32_t d2;
};

// The overlap of one axis at one displacement: positions start1 + t of the
// first data set meet start2 + t of the second, for t in [0, length).
struct AxisOverlap {
  std::int32_t start1;
  std::int32_t start2;
  std::int32_t length;
};

// The half-open index range [first, end) of one data set that at least one
// displacement of a range reaches.
struct AxisWindow {
  std::int32_t first;
  std::int32_t end;
};

// The sizes of one axis: n1 of the first data set, n2 of the second.
struct AxisSizes {
  std::int32_t n1;
  std::int32_t n2;
};

// Every displacement with at least one overlapping position: 1 - n2 .. n1 - 1.
DisplacementRange default_range(AxisSizes sizes);

// A range is refused when d2 < d1, d1 <= -n2 or d2 >= n1.
bool range_is_valid(AxisSizes sizes, DisplacementRange range);

// The ranges of all axes. Without range arguments every axis gets its default
// range. Otherwise range_args holds 2 × axes texts, all lower bounds in axis
// order, then all upper bounds, read with atol semantics. The axes are tested
// in order and the first refused one ends the program with
// "bad range of distance.".
std::vector<DisplacementRange> settle_ranges(std::span<const AxisSizes> sizes,
                                             std::span<char* const> range_args);

// REQUIRES: sizes.n1, sizes.n2 >= 1 and d within a valid range, so that the
// overlap is at least one position.
AxisOverlap axis_overlap(AxisSizes sizes, std::int32_t d);

// The windows of both data sets on one axis for a valid range.
struct AxisWindows {
  AxisWindow first_set;
  AxisWindow second_set;
};
AxisWindows axis_windows(AxisSizes sizes, DisplacementRange range);

// A box of a stack's positions: one window per axis.
struct WindowBox {
  AxisWindow x;
  AxisWindow y;
  AxisWindow z;
};

// The boxes of both stacks that the ranges of the three axes reach.
struct WindowBoxes {
  WindowBox first;
  WindowBox second;
};

// REQUIRES: three axes (x, y, z), each range valid.
WindowBoxes window_boxes(std::span<const AxisSizes> sizes,
                         std::span<const DisplacementRange> ranges);

}  // namespace gridshift
