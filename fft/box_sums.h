// Sums of squares over every overlap from summed tables: the squares part of
// shiftdev3-fft's result lines without a pass of transforms.
//
// At displacement d' (window coordinates) the first window's positions that
// meet the second window form a box, on each axis [max(d', 0), min(W1, W2 + d')),
// and the second window's the box [max(-d', 0), min(W2, W1 - d')). The sum of
// f² over the first box plus that of g² over the second is the sums-of-squares
// part of the summed squared deviation (spectral.h), exactly what the squares
// spectrum Fs·conj(B2) + B1·conj(Gs) transformed back gives.
//
// The boxes' ends along x and y take few values (their cuts): at most two
// per displacement of the axis. A summed table per data set holds, for every
// plane z of its window and every pair of cuts (cy, cx), the sum of the
// squared values of planes 0 .. z over rows below cy and columns below cx;
// a box sum is then 8 look-ups. Every square and every sum is taken in long
// double (64-bit significands): a table entry is within (Wx + Wy + Wz)·2^-64
// of the window's sum of squares E, a box sum, the difference of 8 entries,
// within 8·(Wx + Wy + Wz)·2^-64·E of the exact one, far below the rounding
// of the transforms (about log2(Lx·Ly·Lz)·2^-50·E).
//
// Integers. A window whose values are all integers of magnitude up to 2^20
// (the samples of most stacks) has exact squares and, while E stays below
// 2^62, exact long double sums: every entry is an exact integer. Such a table
// is turned into 64-bit integers in place once it is complete (each entry's
// first 8 bytes), and its box sums are taken in integer arithmetic: the same
// exact values, so the same bits, at a fraction of the cost.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "displacement/window_plan.h"
#include "fft/spectral.h"
#include "fft/volume.h"

namespace gridshift {

// The cuts of one window on one axis and, for every displacement of the
// range (E1 + j), the cut indices of its box's ends.
struct AxisCuts {
  std::vector<std::int32_t> cuts;  // ascending, distinct
  std::vector<std::int32_t> low;   // per displacement: index of max(d', 0) (or max(-d', 0))
  std::vector<std::int32_t> high;  // per displacement: index of the box's end
};

// The cuts of the first (set 0) or second (set 1) window of an axis.
AxisCuts axis_cuts(const AxisPlan& axis, int set);

// The summed table of one data set.
struct BoxSumTable {
  AxisCuts x;
  AxisCuts y;
  AxisCuts z;               // cuts are plane indices: low, high the box's planes
  std::int32_t planes = 0;  // the window's depth
  std::int32_t width = 0;   // values in a row of the window slices
  std::vector<long double, VolumeAllocator<long double>> entries;  // [z][cy][cx]
  std::vector<double> largest_squares;                             // per plane
  std::vector<unsigned char> small_integer_planes;  // per plane: all its values small integers
  long double total = 0.0L;  // the window's sum of squares E (after finish_box_sums)
  bool integers = false;     // the entries hold 64-bit integers (see above)
};

// Entry i of an integer table (BoxSumTable::integers) from its first 8 bytes.
inline std::int64_t integer_entry(const long double* entries, std::size_t i) {
  std::int64_t value;
  std::memcpy(&value, entries + i, sizeof value);
  return value;
}

struct BoxSums {
  BoxSumTable sets[2];
};

// The number of cuts of window `set` of an axis, axis_cuts(axis, set).cuts'
// size, counted without making them (the union of the boxes' starts, an
// interval from 0, and of their ends, an interval up to the window's size).
std::int64_t cut_count(const AxisPlan& axis, int set);

// The sizes of a data set's table: its planes, y cuts and x cuts.
struct BoxSumCounts {
  std::int64_t planes;
  std::int64_t y_cuts;
  std::int64_t x_cuts;
};
BoxSumCounts box_sum_counts(const AxisPlan& x, const AxisPlan& y, const AxisPlan& z, int set);

// Long doubles a data set's table holds: depth × y cuts × x cuts.
std::int64_t box_sum_entries(const AxisPlan& x, const AxisPlan& y, const AxisPlan& z, int set);

// The tables of both windows of the axes; "memory allocation error." when
// they cannot be had.
BoxSums make_box_sums(const AxisPlan& x, const AxisPlan& y, const AxisPlan& z);

// Adds plane z of data set `set`, its window slice given as rows of values
// (rows[y][x], x below the window's width). Planes may come in any order
// and on any thread, each once.
void add_box_sum_plane(BoxSums& sums, int set, std::int32_t z, std::span<double* const> rows);

// The same with the rows given one at a time: row(context, y) returns row y
// of the slice's values, read before the next call (so that a caller may
// form each row in one buffer), the rows asked for in ascending order.
struct BoxSumRows {
  const double* (*row)(const void* context, std::int32_t y);
  const void* context;
};
void add_box_sum_plane(BoxSums& sums, int set, std::int32_t z, const BoxSumRows& rows);

// Sums the planes up (after every plane was added), on all threads, and turns
// a table of small integers into integers (see above).
void finish_box_sums(BoxSums& sums);

// Whether values whose squares sum to E1 + E2 = `squares` over both windows
// (in long double) are finite and small enough that the transforms of the
// values and of their squares cannot overflow: (E1 + E2)·N²·4 below the
// largest double, N = `lengths`, the product of the transform lengths. (A
// value of the packed spectrum is at most Σ|f| + Σ|g| <= sqrt(N·E1) +
// sqrt(N·E2), of the cross spectrum Σ|f|·Σ|g| <= N·(E1 + E2)/2, of the
// squares spectrum times a box factor (E1 + E2)·N, and a partial transform
// back sums at most N of those.) A value that is not a number or infinite
// makes the sum so; one whose square overflows a double still has a finite
// square in long double, too large for the bound.
bool squares_fit_transforms(long double squares, double lengths);

// squares_fit_transforms of the tables' totals. After finish_box_sums.
bool box_sums_fit_transforms(const BoxSums& sums, double lengths);

// The largest squared value of both windows. After finish_box_sums.
double largest_square(const BoxSums& sums);

// The sum over the overlaps of displacement (dx', dy', dz') of the first
// window's f² plus the second window's g² (window coordinates, lags given
// as their indices jx, jy, jz in the range).
long double box_sum_at(const BoxSums& sums, std::int64_t jx, std::int64_t jy, std::int64_t jz);

// Whether every box sum S, times `lengths` (the product of the transform
// lengths), may be formed in doubles: both tables of integers, their totals
// below 2^53 (so S is exact in a double) and the exact product S·lengths of
// at most 64 significant bits (so the long double product is exact too, and
// both round to the same double).
bool box_products_in_doubles(const BoxSums& sums, double lengths);

// The table rows one lag row (jy, jz) reads, for box_sum_in_row: per data
// set the rows of its y box's ends in the planes of its z box's ends (the
// lower plane's absent when the box starts at plane 0, or the box empty).
struct BoxRow {
  const long double* rows[2][4];  // [set]: high plane high y, high plane low y,
                                  // low plane high y, low plane low y
  bool low_plane[2];
  bool empty[2];
};
BoxRow box_row(const BoxSums& sums, std::int64_t jy, std::int64_t jz);

// box_sum_at(sums, jx, jy, jz) of the row, the same bits.
inline long double box_sum_in_row(const BoxSums& sums, const BoxRow& row, std::int64_t jx) {
  long double sum = 0.0L;
  for (int set = 0; set < 2; ++set) {
    if (row.empty[set]) continue;
    const BoxSumTable& table = sums.sets[set];
    const auto x0 = static_cast<std::size_t>(table.x.low[static_cast<std::size_t>(jx)]);
    const auto x1 = static_cast<std::size_t>(table.x.high[static_cast<std::size_t>(jx)]);
    const long double* const* r = row.rows[set];
    if (table.integers) {
      const auto at = [&](int k, std::size_t i) { return integer_entry(r[k], i); };
      std::int64_t part = (at(0, x1) - at(1, x1)) - (at(0, x0) - at(1, x0));
      if (row.low_plane[set]) part -= (at(2, x1) - at(3, x1)) - (at(2, x0) - at(3, x0));
      sum += static_cast<long double>(part);
      continue;
    }
    long double part = (r[0][x1] - r[1][x1]) - (r[0][x0] - r[1][x0]);
    if (row.low_plane[set]) part -= (r[2][x1] - r[3][x1]) - (r[2][x0] - r[3][x0]);
    sum += part;
  }
  return sum;
}

}  // namespace gridshift
