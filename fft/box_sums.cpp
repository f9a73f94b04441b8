#include "fft/box_sums.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "common/allocate.h"
#include "common/fatal.h"
#include "common/messages.h"
#include "common/threads.h"

namespace gridshift {

namespace {

// The box of displacement d' of window `set` on an axis: [low, high).
struct AxisBox {
  std::int32_t low;
  std::int32_t high;
};

AxisBox box_of(const AxisPlan& axis, int set, std::int32_t d) {
  if (set == 0) return {std::max(d, 0), std::min(axis.size1, axis.size2 + d)};
  return {std::max(-d, 0), std::min(axis.size2, axis.size1 - d)};
}

std::int32_t index_of(const std::vector<std::int32_t>& cuts, std::int32_t value) {
  return static_cast<std::int32_t>(std::lower_bound(cuts.begin(), cuts.end(), value) -
                                   cuts.begin());
}

std::size_t row_entries(const BoxSumTable& table) { return table.x.cuts.size(); }
std::size_t plane_entries(const BoxSumTable& table) {
  return table.y.cuts.size() * table.x.cuts.size();
}

}  // namespace

AxisCuts axis_cuts(const AxisPlan& axis, int set) {
  AxisCuts cuts;
  const auto count = static_cast<std::size_t>(axis.count);
  allocate_or_fatal(memory_allocation_error, [&] {
    cuts.cuts.reserve(2 * count);
    for (std::int64_t j = 0; j < axis.count; ++j) {
      const AxisBox box = box_of(axis, set, axis.first_lag + static_cast<std::int32_t>(j));
      cuts.cuts.push_back(box.low);
      cuts.cuts.push_back(box.high);
    }
    std::sort(cuts.cuts.begin(), cuts.cuts.end());
    cuts.cuts.erase(std::unique(cuts.cuts.begin(), cuts.cuts.end()), cuts.cuts.end());
    cuts.low.resize(count);
    cuts.high.resize(count);
  });
  for (std::size_t j = 0; j < count; ++j) {
    const AxisBox box = box_of(axis, set, axis.first_lag + static_cast<std::int32_t>(j));
    cuts.low[j] = index_of(cuts.cuts, box.low);
    cuts.high[j] = index_of(cuts.cuts, box.high);
  }
  return cuts;
}

std::int64_t cut_count(const AxisPlan& axis, int set) {
  // Starts: max(d', 0) or max(-d', 0) over the range, 0 .. last; ends: the
  // other window's size plus d' (minus d'), clipped at the own size.
  const std::int64_t own = set == 0 ? axis.size1 : axis.size2;
  const std::int64_t other = set == 0 ? axis.size2 : axis.size1;
  const std::int64_t first = axis.first_lag;
  const std::int64_t last = axis.last_lag;
  const std::int64_t starts_end = set == 0 ? last : -first;
  const std::int64_t ends_low = set == 0 ? other + first : other - last;
  const std::int64_t ends_high = std::min(own, set == 0 ? other + last : other - first);
  const std::int64_t common = std::max<std::int64_t>(
      0, std::min(starts_end, ends_high) - std::max<std::int64_t>(0, ends_low) + 1);
  return (starts_end + 1) + (ends_high - ends_low + 1) - common;
}

BoxSumCounts box_sum_counts(const AxisPlan& x, const AxisPlan& y, const AxisPlan& z, int set) {
  return {set == 0 ? z.size1 : z.size2, cut_count(y, set), cut_count(x, set)};
}

std::int64_t box_sum_entries(const AxisPlan& x, const AxisPlan& y, const AxisPlan& z, int set) {
  const BoxSumCounts counts = box_sum_counts(x, y, z, set);
  return counts.planes * counts.y_cuts * counts.x_cuts;
}

BoxSums make_box_sums(const AxisPlan& x, const AxisPlan& y, const AxisPlan& z) {
  BoxSums sums;
  for (int set = 0; set < 2; ++set) {
    BoxSumTable& table = sums.sets[set];
    table.x = axis_cuts(x, set);
    table.y = axis_cuts(y, set);
    table.z = axis_cuts(z, set);
    table.planes = set == 0 ? z.size1 : z.size2;
    table.width = set == 0 ? x.size1 : x.size2;
    const std::size_t count =
        checked_count({table.planes, static_cast<std::int64_t>(plane_entries(table))});
    allocate_or_fatal(memory_allocation_error, [&] {
      table.entries.resize(count);
      table.largest_squares.resize(static_cast<std::size_t>(table.planes));
    });
  }
  return sums;
}

// Plane z's entries: for every y cut cy and x cut cx the sum of the squares
// of rows below cy and columns below cx. The running sums of the rows seen so
// far are kept in the last y cut's entries, copied to an earlier cut's when
// the rows reach it.
void add_box_sum_plane(BoxSums& sums, int set, std::int32_t z, std::span<double* const> rows) {
  BoxSumTable& table = sums.sets[set];
  const std::vector<std::int32_t>& xs = table.x.cuts;
  const std::vector<std::int32_t>& ys = table.y.cuts;
  const std::size_t columns = row_entries(table);
  long double* plane = table.entries.data() + static_cast<std::size_t>(z) * plane_entries(table);
  long double* running = plane + (ys.size() - 1) * columns;
  std::fill(running, running + columns, 0.0L);
  double largest = 0.0;
  std::size_t next_y = 0;
  for (std::int32_t y = 0; y <= ys.back(); ++y) {
    while (next_y + 1 < ys.size() && ys[next_y] == y) {
      std::copy(running, running + columns, plane + next_y * columns);
      ++next_y;
    }
    if (y == ys.back()) break;
    const double* row = rows[static_cast<std::size_t>(y)];
    long double along = 0.0L;
    std::int32_t x = 0;
    for (std::size_t c = 0; c < columns; ++c) {
      for (; x < xs[c]; ++x) {
        const long double v = row[x];
        along += v * v;
        largest = std::max(largest, row[x] * row[x]);
      }
      running[c] += along;
    }
  }
  table.largest_squares[static_cast<std::size_t>(z)] = largest;
}

void finish_box_sums(BoxSums& sums) {
  for (BoxSumTable& table : sums.sets) {
    const std::size_t per_plane = plane_entries(table);
    long double* entries = table.entries.data();
    const std::size_t planes = static_cast<std::size_t>(table.planes);
    constexpr std::size_t piece = 1024;
    parallel_for((per_plane + piece - 1) / piece, [&](std::size_t p, int) {
      const std::size_t end = std::min(per_plane, (p + 1) * piece);
      for (std::size_t z = 1; z < planes; ++z) {
        long double* layer = entries + z * per_plane;
        const long double* below = layer - per_plane;
        for (std::size_t i = p * piece; i < end; ++i) layer[i] += below[i];
      }
    });
  }
}

bool box_sums_fit_transforms(const BoxSums& sums, double lengths) {
  long double total = 0.0L;
  for (const BoxSumTable& table : sums.sets) total += table.entries.back();
  // A value that is not a number or infinite makes the total so; one whose
  // square overflows a double still has a finite square in long double,
  // too large for the bound.
  const long double scaled = total * lengths * lengths * 4.0L;
  return scaled < static_cast<long double>(DBL_MAX);
}

double largest_square(const BoxSums& sums) {
  double largest = 0.0;
  for (const BoxSumTable& table : sums.sets) {
    for (const double square : table.largest_squares) largest = std::max(largest, square);
  }
  return largest;
}

BoxRow box_row(const BoxSums& sums, std::int64_t jy, std::int64_t jz) {
  BoxRow row{};
  for (int set = 0; set < 2; ++set) {
    const BoxSumTable& table = sums.sets[set];
    const std::size_t columns = row_entries(table);
    const std::size_t per_plane = plane_entries(table);
    const auto iy = static_cast<std::size_t>(jy);
    const auto iz = static_cast<std::size_t>(jz);
    const std::size_t y0 = static_cast<std::size_t>(table.y.low[iy]) * columns;
    const std::size_t y1 = static_cast<std::size_t>(table.y.high[iy]) * columns;
    const std::int32_t z0 = table.z.cuts[static_cast<std::size_t>(table.z.low[iz])];
    const std::int32_t z1 = table.z.cuts[static_cast<std::size_t>(table.z.high[iz])];
    row.empty[set] = z1 <= z0;
    if (row.empty[set]) continue;
    const long double* high = table.entries.data() + static_cast<std::size_t>(z1 - 1) * per_plane;
    row.rows[set][0] = high + y1;
    row.rows[set][1] = high + y0;
    row.low_plane[set] = z0 > 0;
    if (row.low_plane[set]) {
      const long double* low = table.entries.data() + static_cast<std::size_t>(z0 - 1) * per_plane;
      row.rows[set][2] = low + y1;
      row.rows[set][3] = low + y0;
    }
  }
  return row;
}

long double box_sum_at(const BoxSums& sums, std::int64_t jx, std::int64_t jy, std::int64_t jz) {
  long double sum = 0.0L;
  for (const BoxSumTable& table : sums.sets) {
    const std::size_t columns = row_entries(table);
    const std::size_t per_plane = plane_entries(table);
    const auto ix = static_cast<std::size_t>(jx);
    const auto iy = static_cast<std::size_t>(jy);
    const auto iz = static_cast<std::size_t>(jz);
    const std::size_t x0 = static_cast<std::size_t>(table.x.low[ix]);
    const std::size_t x1 = static_cast<std::size_t>(table.x.high[ix]);
    const std::size_t y0 = static_cast<std::size_t>(table.y.low[iy]) * columns;
    const std::size_t y1 = static_cast<std::size_t>(table.y.high[iy]) * columns;
    const std::int32_t z0 = table.z.cuts[static_cast<std::size_t>(table.z.low[iz])];
    const std::int32_t z1 = table.z.cuts[static_cast<std::size_t>(table.z.high[iz])];
    const auto square = [&](const long double* plane) {
      return (plane[y1 + x1] - plane[y0 + x1]) - (plane[y1 + x0] - plane[y0 + x0]);
    };
    if (z1 <= z0) continue;
    long double part = square(table.entries.data() + static_cast<std::size_t>(z1 - 1) * per_plane);
    if (z0 > 0) {
      part -= square(table.entries.data() + static_cast<std::size_t>(z0 - 1) * per_plane);
    }
    sum += part;
  }
  return sum;
}

}  // namespace gridshift
