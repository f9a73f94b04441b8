#include "fft/masked_deviation.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <span>

#include "common/allocate.h"
#include "common/fatal.h"
#include "common/messages.h"
#include "fft/compact_pass.h"
#include "fft/packed_windows.h"
#include "fft/volume.h"

namespace gridshift {

namespace {

// What a pass packs of one data set.
enum class Part { mask, value, square };

// The slice source of one pass: which part of each window it packs, and the
// factor of each (a power of two).
struct PassSource {
  const MaskedWindows* windows;
  Part parts[2];
  double scales[2];
};

template <Part part>
double packed_value(std::uint16_t sample, double base, double step) {
  const double value = sample * step + base;
  double packed = 1.0;
  if constexpr (part == Part::value) packed = value;
  if constexpr (part == Part::square) packed = value * value;
  return sample == 0 ? 0.0 : packed;
}

template <Part part>
void fill_rows(const MaskedWindow& window, std::int32_t z, double scale,
               std::span<double* const> rows) {
  const double base = window.bases[static_cast<std::size_t>(z)];
  const double step = window.steps[static_cast<std::size_t>(z)];
  const std::size_t first_row = static_cast<std::size_t>(z) * window.height;
  for (std::int32_t y = 0; y < window.height; ++y) {
    const std::uint16_t* samples = window.rows[first_row + y];
    double* out = rows[static_cast<std::size_t>(y)];
    for (std::int32_t x = 0; x < window.width; ++x) {
      out[x] = packed_value<part>(samples[x], base, step) * scale;
    }
  }
}

// The squared 2-norms of the three parts of a window, indexed by Part.
struct PartNorms {
  double squared[3] = {};
};

PartNorms part_norms(const MaskedWindow& window) {
  double pairs = 0.0;
  double values = 0.0;
  double squares = 0.0;
  for (std::int32_t z = 0; z < window.depth; ++z) {
    const double base = window.bases[static_cast<std::size_t>(z)];
    const double step = window.steps[static_cast<std::size_t>(z)];
    const std::size_t first_row = static_cast<std::size_t>(z) * window.height;
    for (std::int32_t y = 0; y < window.height; ++y) {
      const std::uint16_t* samples = window.rows[first_row + y];
      for (std::int32_t x = 0; x < window.width; ++x) {
        const double value = packed_value<Part::value>(samples[x], base, step);
        pairs += samples[x] != 0;
        values += value * value;
        squares += (value * value) * (value * value);
      }
    }
  }
  return {{pairs, values, squares}};
}

double squared_norm(const PartNorms& norms, Part part) {
  return norms.squared[static_cast<int>(part)];
}

// The power of two that brings the second part of a pass to the size of the
// first. Both share one transform, and the separated spectrum of each carries
// an error of the order of the larger one's size: a mask packed beside
// squares of values in the thousands would otherwise lose seven digits.
// Multiplying by a power of two and dividing the result by it again is exact.
double balancing_scale(const PartNorms norms[2], Part u, Part v) {
  const double ratio = std::sqrt(squared_norm(norms[0], u) / squared_norm(norms[1], v));
  if (!std::isfinite(ratio) || ratio == 0.0) return 1.0;
  return std::ldexp(1.0, static_cast<int>(std::lround(std::log2(ratio))));
}

// The SliceSource reader of a pass (packed_windows.h).
void read_masked_slice(const void* source, int set, std::int32_t z, std::span<double* const> rows) {
  const PassSource& pass = *static_cast<const PassSource*>(source);
  const MaskedWindow& window = set == 0 ? pass.windows->first : pass.windows->second;
  const double scale = pass.scales[set];
  switch (pass.parts[set]) {
    case Part::mask: fill_rows<Part::mask>(window, z, scale, rows); break;
    case Part::value: fill_rows<Part::value>(window, z, scale, rows); break;
    case Part::square: fill_rows<Part::square>(window, z, scale, rows); break;
  }
}

// The working memory of a run, allocated before the first pass.
struct Work {
  std::vector<PackedWindows> windows;                  // one per thread, or fewer
  std::vector<std::vector<Complex>> column_scratches;  // one per thread
  std::vector<double> sums;  // Σ (f − g)², unscaled, one per displacement in output order
  ComplexVolume volume;
  std::vector<CompactScratch> scratches;  // one per thread
};

Work allocate_work(const VolumePlan& plan) {
  Work work;
  work.windows.push_back(allocate_packed_windows(plan));
  work.column_scratches = allocate_column_scratches(plan.y.length);
  work.sums = allocate_or_fatal<double>(
      checked_count({plan.x.window.count, plan.y.window.count, plan.z.window.count}),
      memory_allocation_error);
  work.volume = allocate_plan_volume(plan);
  work.scratches = allocate_compact_scratches(work.volume);
  add_thread_windows(work.windows);
  return work;
}

// One correlation corr(u, v) through the engine's cross pass; visit(dx, dy,
// dz, value) receives its unscaled value at every displacement in output order.
// The second part is balanced against the first by the norms of both windows
// (none: not balanced).
template <typename Visit>
void correlate(const VolumePlan& plan, const MaskedWindows& windows, const PartNorms* norms, Part u,
               Part v, Work& work, Visit&& visit) {
  const double scale = norms != nullptr ? balancing_scale(norms, u, v) : 1.0;
  const PassSource pass = {&windows, {u, v}, {1.0, scale}};
  const SliceSource source = {read_masked_slice, &pass};
  load_compact_volume(work.volume, plan, work.windows, source, Combination::cross);
  transform_compact_pass(work.volume, plan, Combination::cross, work.scratches);
  transform_lags_back(work.volume, plan, work.column_scratches);
  for (std::int32_t dz = plan.z.window.first_lag; dz <= plan.z.window.last_lag; ++dz) {
    for (std::int32_t dy = plan.y.window.first_lag; dy <= plan.y.window.last_lag; ++dy) {
      for (std::int32_t dx = plan.x.window.first_lag; dx <= plan.x.window.last_lag; ++dx) {
        visit(dx, dy, dz, lag_value(work.volume, dx, dy, dz) / scale);
      }
    }
  }
}

double voxels(const VolumePlan& plan, bool first) {
  const auto size = [first](const SpectralAxis& axis) {
    return static_cast<double>(first ? axis.window.size1 : axis.window.size2);
  };
  return size(plan.x) * size(plan.y) * size(plan.z);
}

}  // namespace

// The bound. A radix-2 transform of length n computed in floating point is
// within η·||x|| (2-norms) of the exact one, η = log2(n)·(6u + μ) with u the
// unit roundoff and μ <= u the error of the table's twiddles; transforms along
// the three axes compose to η = log2(Lx·Ly·Lz)·7u. With the masks packed into
// one transform (||m1||² = V1, ||m2||² = V2 at most the window voxel counts),
// Cauchy-Schwarz over the frequencies bounds the error that the forward
// transforms and the products leave in any one correlation value by
// 2η·(V1 + V2) + 4u·(V1 + V2), and the inverse transform adds at most
// η·||c||, where ||c||² = Σ_d pairs(d)² <= min(V1, V2)·V1·V2. The bound below
// rounds 7u up to 8u and the first terms up to 3η·(V1 + V2).
double count_rounding_bound(const VolumePlan& plan) {
  const double lengths = static_cast<double>(plan.x.length) * plan.y.length * plan.z.length;
  const double eta = 8.0 * (DBL_EPSILON / 2.0) * std::log2(lengths);
  const double v1 = voxels(plan, true);
  const double v2 = voxels(plan, false);
  return eta * (3.0 * (v1 + v2) + std::sqrt(std::min(v1, v2) * v1 * v2));
}

void refuse_inexact_counts(const VolumePlan& plan) {
  if (count_rounding_bound(plan) > max_count_rounding_bound) {
    fatal("too many samples for exact pair counts.");
  }
}

void masked_deviations(const VolumePlan& plan, const MaskedWindows& windows, MaskedLine line) {
  Work work = allocate_work(plan);
  const PartNorms norms[2] = {part_norms(windows.first), part_norms(windows.second)};
  std::vector<double>& sums = work.sums;
  std::size_t next = 0;
  correlate(plan, windows, norms, Part::square, Part::mask, work,
            [&](std::int32_t, std::int32_t, std::int32_t, double value) { sums[next++] = value; });
  next = 0;
  correlate(plan, windows, norms, Part::mask, Part::square, work,
            [&](std::int32_t, std::int32_t, std::int32_t, double value) { sums[next++] += value; });
  next = 0;
  correlate(
      plan, windows, norms, Part::value, Part::value, work,
      [&](std::int32_t, std::int32_t, std::int32_t, double value) { sums[next++] -= 2.0 * value; });
  next = 0;
  const double lengths = static_cast<double>(plan.x.length) * plan.y.length * plan.z.length;
  correlate(plan, windows, nullptr, Part::mask, Part::mask, work,
            [&](std::int32_t dx, std::int32_t dy, std::int32_t dz, double value) {
              const double sum = sums[next++];
              const double pairs = std::nearbyint(value / lengths);
              if (!(pairs >= 1.0)) return;
              line(dx + plan.x.window.shift, dy + plan.y.window.shift, dz + plan.z.window.shift,
                   static_cast<std::uint64_t>(pairs), rms_from_sum(sum, pairs, lengths));
            });
}

}  // namespace gridshift
