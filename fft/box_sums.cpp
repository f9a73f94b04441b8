#include "fft/box_sums.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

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
      table.small_integer_planes.resize(static_cast<std::size_t>(table.planes));
    });
  }
  return sums;
}

// Integers of magnitude up to 2^20 have exact squares (up to 2^40) in a
// double, and a sum of up to 2^13 of them is exact too (below 2^53): for a
// row of such values (the samples of most stacks) every long double sum of
// its squares is that exact sum, which doubles then give faster, in any
// order, the same bits.
constexpr double largest_small_integer = 0x1p20;
constexpr std::int32_t exact_double_run = 1 << 13;

// Whether row[0 .. width) are all small integers, and then the largest of
// their squares (the square of the largest magnitude, exact). Two values at
// a time in vector registers, without a branch: v + 1.5·2^52 − 1.5·2^52 is
// v rounded to an integer (for |v| < 2^51), so the squares of the
// differences add up to 0 exactly when every value is an integer, and to a
// NaN when one is not a number or infinite; the largest magnitude settles
// the rest.
bool small_integers(const double* row, std::int32_t width, double& largest) {
  using Pair = double __attribute__((vector_size(16)));
  const Pair rounder = {0x1.8p52, 0x1.8p52};
  Pair off = {0.0, 0.0};
  Pair magnitude = {0.0, 0.0};
  const auto take = [&](Pair v) {
    const Pair d = ((v + rounder) - rounder) - v;
    off += d * d;
    const Pair a = v < 0.0 ? -v : v;
    magnitude = a > magnitude ? a : magnitude;
  };
  std::int32_t x = 0;
  for (; x + 2 <= width; x += 2) {
    Pair v;
    std::memcpy(&v, row + x, sizeof v);
    take(v);
  }
  if (x < width) take(Pair{row[x], 0.0});
  const double top = std::max(magnitude[0], magnitude[1]);
  if (!(off[0] + off[1] == 0.0) || !(top <= largest_small_integer)) return false;
  largest = std::max(largest, top * top);
  return true;
}

// The exact sum of the squares of row[from .. to) of small integers.
long double small_squares(const double* row, std::int32_t from, std::int32_t to) {
  long double sum = 0.0L;
  while (from < to) {
    const std::int32_t end = std::min(to, from + exact_double_run);
    double lanes[4] = {0.0, 0.0, 0.0, 0.0};
    std::int32_t x = from;
    for (; x + 4 <= end; x += 4) {
      for (int k = 0; k < 4; ++k) lanes[k] += row[x + k] * row[x + k];
    }
    for (; x < end; ++x) lanes[0] += row[x] * row[x];
    sum += (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
    from = end;
  }
  return sum;
}

// Plane z's entries: for every y cut cy and x cut cx the sum of the squares
// of rows below cy and columns below cx. The running sums of the rows seen so
// far are kept in the last y cut's entries, copied to an earlier cut's when
// the rows reach it.
void add_box_sum_plane(BoxSums& sums, int set, std::int32_t z, const BoxSumRows& rows) {
  BoxSumTable& table = sums.sets[set];
  const std::vector<std::int32_t>& xs = table.x.cuts;
  const std::vector<std::int32_t>& ys = table.y.cuts;
  const std::size_t columns = row_entries(table);
  long double* plane = table.entries.data() + static_cast<std::size_t>(z) * plane_entries(table);
  long double* running = plane + (ys.size() - 1) * columns;
  std::fill(running, running + columns, 0.0L);
  double largest = 0.0;
  bool small = true;
  std::size_t next_y = 0;
  for (std::int32_t y = 0; y <= ys.back(); ++y) {
    while (next_y + 1 < ys.size() && ys[next_y] == y) {
      std::copy(running, running + columns, plane + next_y * columns);
      ++next_y;
    }
    if (y == ys.back()) break;
    const double* row = rows.row(rows.context, y);
    long double along = 0.0L;
    std::int32_t x = 0;
    const std::int32_t used = xs.back();  // the columns the boxes reach
    if (small_integers(row, used, largest)) {
      for (std::size_t c = 0; c < columns; ++c) {
        along += small_squares(row, x, xs[c]);
        x = std::max(x, xs[c]);
        running[c] += along;
      }
      continue;
    }
    small = false;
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
  table.small_integer_planes[static_cast<std::size_t>(z)] = small ? 1 : 0;
}

void add_box_sum_plane(BoxSums& sums, int set, std::int32_t z, std::span<double* const> rows) {
  const auto row_of = [](const void* context, std::int32_t y) -> const double* {
    return (*static_cast<const std::span<double* const>*>(context))[static_cast<std::size_t>(y)];
  };
  add_box_sum_plane(sums, set, z, BoxSumRows{row_of, &rows});
}

void finish_box_sums(BoxSums& sums) {
  // Below 2^62 the sums of both tables and every difference of entries fit
  // a signed 64-bit integer.
  constexpr long double largest_integer_total = 0x1p62L;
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
    table.total = table.entries.back();
    const bool small =
        std::all_of(table.small_integer_planes.begin(), table.small_integer_planes.end(),
                    [](unsigned char s) { return s != 0; });
    if (!small || !(table.total < largest_integer_total)) continue;
    const std::size_t count = table.entries.size();
    parallel_for((count + piece - 1) / piece, [&](std::size_t p, int) {
      for (std::size_t i = p * piece; i < std::min(count, (p + 1) * piece); ++i) {
        const auto value = static_cast<std::int64_t>(entries[i]);
        std::memcpy(entries + i, &value, sizeof value);
      }
    });
    table.integers = true;
  }
}

bool squares_fit_transforms(long double squares, double lengths) {
  const long double scaled = squares * lengths * lengths * 4.0L;
  return scaled < static_cast<long double>(DBL_MAX);
}

bool box_sums_fit_transforms(const BoxSums& sums, double lengths) {
  long double total = 0.0L;
  for (const BoxSumTable& table : sums.sets) total += table.total;
  return squares_fit_transforms(total, lengths);
}

bool box_products_in_doubles(const BoxSums& sums, double lengths) {
  long double total = 0.0L;
  for (const BoxSumTable& table : sums.sets) {
    if (!table.integers) return false;
    total += table.total;
  }
  if (!(total < 0x1p53L) || !(lengths >= 1.0) || lengths != std::floor(lengths)) return false;
  double odd = lengths;
  while (std::fmod(odd, 2.0) == 0.0) odd /= 2.0;
  int odd_bits = 0;
  int total_bits = 0;
  std::frexp(odd, &odd_bits);
  std::frexp(static_cast<double>(total), &total_bits);
  return odd_bits + total_bits <= 64;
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
    const auto square = [&](const long double* plane) -> long double {
      if (table.integers) {
        const auto at = [&](std::size_t i) { return integer_entry(plane, i); };
        return static_cast<long double>((at(y1 + x1) - at(y0 + x1)) - (at(y1 + x0) - at(y0 + x0)));
      }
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
