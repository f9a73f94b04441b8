#include "fft/masked_deviation.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <span>

#include "common/allocate.h"
#include "common/fatal.h"
#include "common/messages.h"
#include "common/threads.h"
#include "fft/compact_pass.h"
#include "fft/volume.h"

namespace gridshift {

namespace {

// What a pass packs of one data set.
enum class Part { mask, value, square };

// The part of one sample: its mask, value or squared value, 0 for a sample of
// 0. Selected without a branch, since samples of 0 fall where they will: all
// bits of the part kept, or none (so that a value that is not finite gives 0
// too).
template <Part part>
double packed_value(std::uint16_t sample, double base, double step) {
  if constexpr (part == Part::mask) return static_cast<double>(sample != 0);
  const double value = sample * step + base;
  const double packed = part == Part::value ? value : value * value;
  const std::uint64_t keep = std::uint64_t{0} - static_cast<std::uint64_t>(sample != 0);
  return std::bit_cast<double>(std::bit_cast<std::uint64_t>(packed) & keep);
}

// The parts of row y of slice z of one window, times scale, at
// out[0 ·· 2·length) in steps of 2 (the real or the imaginary parts of a
// complex row), 0 beyond the window.
template <Part part>
void pack_window_row(const MaskedWindow& window, std::int32_t z, std::int32_t y, double scale,
                     std::int32_t length, double* out) {
  std::int32_t x = 0;
  if (z < window.depth && y < window.height) {
    const double base = window.bases[static_cast<std::size_t>(z)];
    const double step = window.steps[static_cast<std::size_t>(z)];
    const std::uint16_t* samples = window.rows[static_cast<std::size_t>(z) * window.height + y];
    for (; x < window.width; ++x) out[2 * x] = packed_value<part>(samples[x], base, step) * scale;
  }
  for (; x < length; ++x) out[2 * x] = 0.0;
}

// Loaded row (z, y) of a packed volume, not yet transformed: `part` of the
// first window times scales[0] in the real parts, of the second times
// scales[1] in the imaginary parts.
template <Part part>
void pack_row(const MaskedWindows& windows, std::int32_t z, std::int32_t y, const double scales[2],
              std::int32_t length, Complex* row) {
  pack_window_row<part>(windows.first, z, y, scales[0], length, &row[0].re);
  pack_window_row<part>(windows.second, z, y, scales[1], length, &row[0].im);
}

// What the scales of a run are chosen from, per window: the samples that are
// not 0, the sum and the largest of their squared values.
struct WindowNorms {
  double samples = 0.0;
  double squares = 0.0;
  double largest_square = 0.0;
};

WindowNorms slice_norms(const MaskedWindow& window, std::int32_t z) {
  WindowNorms norms;
  const double base = window.bases[static_cast<std::size_t>(z)];
  const double step = window.steps[static_cast<std::size_t>(z)];
  const std::size_t first_row = static_cast<std::size_t>(z) * window.height;
  for (std::int32_t y = 0; y < window.height; ++y) {
    const std::uint16_t* samples = window.rows[first_row + y];
    for (std::int32_t x = 0; x < window.width; ++x) {
      const double square = packed_value<Part::square>(samples[x], base, step);
      norms.samples += samples[x] != 0;
      norms.squares += square;  // not a number when any square is not
      norms.largest_square = std::max(norms.largest_square, square);
    }
  }
  return norms;
}

// The slices on all threads, their norms added in slice order (the same sums
// for any thread count). "memory allocation error." when the room for them
// cannot be had.
WindowNorms window_norms(const MaskedWindow& window) {
  std::vector<WindowNorms> slices = allocate_or_fatal<WindowNorms>(
      static_cast<std::size_t>(window.depth), memory_allocation_error);
  parallel_for(slices.size(), [&](std::size_t z, int) {
    slices[z] = slice_norms(window, static_cast<std::int32_t>(z));
  });
  WindowNorms norms;
  for (const WindowNorms& slice : slices) {
    norms.samples += slice.samples;
    norms.squares += slice.squares;
    norms.largest_square = std::max(norms.largest_square, slice.largest_square);
  }
  return norms;
}

// Σ_d o(d)² over the lags d modulo L of one axis, o(d) the number of window
// positions that meet at d, wrapped lags included: o(d) = Σ_j v(d + j·L),
// v(e) the overlap of the windows at e, nonzero for 1 − size2 <= e < size1.
double axis_overlap_squares(const SpectralAxis& axis) {
  const std::int64_t n1 = axis.window.size1;
  const std::int64_t n2 = axis.window.size2;
  const auto overlap = [&](std::int64_t e) {
    return static_cast<double>(
        std::max<std::int64_t>(0, std::min(n1, n2 + e) - std::max<std::int64_t>(0, e)));
  };
  double sum = 0.0;
  for (std::int64_t shift = 0; shift < n1 + n2 - 1; shift += axis.length) {
    double terms = 0.0;
    for (std::int64_t e = 1 - n2; e + shift < n1; ++e) terms += overlap(e) * overlap(e + shift);
    sum += shift == 0 ? terms : 2.0 * terms;
  }
  return sum;
}

// ||corr(b1, b2)||, the 2-norm over all lags of the pair counts of full
// windows (b1, b2 their supports): an upper bound of ||corr(m1, m2)||,
// since 0 <= m <= b.
double box_pairs_norm(const VolumePlan& plan) {
  return std::sqrt(axis_overlap_squares(plan.x) * axis_overlap_squares(plan.y) *
                   axis_overlap_squares(plan.z));
}

// The bound of ||corr(f², m2) + corr(m1, g²)|| (2-norm over all lags): per
// term, the sum over the lags is Σf²·Σm2 and no lag exceeds Σf², so
// ||corr(f², m2)|| <= Σf²·sqrt(Σm2); and corr(f², m2) <= max f²·corr(b1, b2)
// at every lag.
double squares_norm_bound(const WindowNorms norms[2], double box_norm) {
  const auto term = [box_norm](const WindowNorms& own, const WindowNorms& other) {
    return std::min(own.squares * std::sqrt(other.samples), own.largest_square * box_norm);
  };
  return term(norms[0], norms[1]) + term(norms[1], norms[0]);
}

// The scale of the sums in the shared transforms: s = 2^exponent, squares
// packed times s and the values times 2^ceil(exponent/2) and
// 2^floor(exponent/2). shared is false when the data's squares or their
// bound are not finite (or so large that s would leave the normal range);
// the counts then take a pass of their own.
struct SumScale {
  bool shared = true;
  int exponent = 0;
};

double transform_error(const VolumePlan& plan) {
  const double lengths = static_cast<double>(plan.x.length) * plan.y.length * plan.z.length;
  return 8.0 * (DBL_EPSILON / 2.0) * std::log2(lengths);
}

double voxels(const VolumePlan& plan, bool first) {
  const auto size = [first](const SpectralAxis& axis) {
    return static_cast<double>(first ? axis.window.size1 : axis.window.size2);
  };
  return size(plan.x) * size(plan.y) * size(plan.z);
}

// The bound of a count's error without the sums: η·(3·(V1 + V2) + P).
double own_count_bound(const VolumePlan& plan) {
  return transform_error(plan) *
         (3.0 * (voxels(plan, true) + voxels(plan, false)) + box_pairs_norm(plan));
}

// The largest power of two s whose sums, sharing the inverse transforms, add
// at most η·2s·S' to the counts' error bound, so that it stays within
// max_shared_count_bound, or within the bound of sums_share_of_pairs
// (count_rounding_bound, which the refusal keeps within
// max_count_rounding_bound) when that is larger.
SumScale sum_scale(const VolumePlan& plan, const WindowNorms norms[2]) {
  const double pairs_norm = box_pairs_norm(plan);
  const double bound = squares_norm_bound(norms, pairs_norm);
  if (!std::isfinite(bound)) return {false, 0};
  if (bound == 0.0) return {true, 0};
  const double eta = transform_error(plan);
  const double room = std::max(max_shared_count_bound - own_count_bound(plan),
                               2.0 * sums_share_of_pairs * eta * pairs_norm);
  const double ratio = room / (2.0 * eta * bound);
  if (ratio == 0.0 || std::ilogb(ratio) < -1000) return {false, 0};
  if (!std::isfinite(ratio)) return {true, 1000};
  return {true, std::min(1000, std::ilogb(ratio))};
}

// The working memory of a run, allocated before the first pass.
struct Work {
  std::vector<std::vector<Complex>> column_scratches;  // one per thread
  std::vector<std::vector<Complex>> row_scratches;     // one per thread: a full row
  ComplexVolume masks;   // m1 + i·m2, then the lag slices of both results
  ComplexVolume second;  // f² + i·g², then f + i·g: half a volume, loaded per half
  std::vector<CompactScratch> scratches;  // one per thread, for two volumes
};

Work allocate_work(const VolumePlan& plan) {
  Work work;
  work.column_scratches = allocate_column_scratches(plan.y.length);
  for (int t = 0; t < thread_count(); ++t) {
    work.row_scratches.push_back(allocate_or_fatal<Complex>(static_cast<std::size_t>(plan.x.length),
                                                            memory_allocation_error));
  }
  work.masks = allocate_plan_volume(plan);
  work.second = allocate_half_volume(plan);
  work.scratches = allocate_compact_scratches(work.masks, ScratchVolumes::two);
  return work;
}

// Loads one packed volume, transformed along x: `part` of the windows (see
// pack_row) into the loaded rows of the masks volume (half < 0), or the
// columns of that half into the second volume. Every row on its own, on all
// threads; each row's values are those of packing and fft_inplace alone.
template <Part part>
void load_rows(Work& work, const VolumePlan& plan, const MaskedWindows& windows, int half,
               const double scales[2]) {
  const std::int32_t lx = plan.x.length;
  const CompactLayout& layout = work.masks.layout;
  const std::vector<ColumnRun> runs =
      half < 0 ? std::vector<ColumnRun>{} : half_column_runs(plan, half);
  const std::size_t rows =
      static_cast<std::size_t>(layout.loaded_slices) * static_cast<std::size_t>(layout.loaded_rows);
  parallel_for(rows, [&](std::size_t r, int worker) {
    const std::int32_t z = static_cast<std::int32_t>(r / layout.loaded_rows);
    const std::int32_t y = static_cast<std::int32_t>(r % layout.loaded_rows);
    Complex* row = half < 0 ? loaded_row(work.masks, z, y)
                            : work.row_scratches[static_cast<std::size_t>(worker)].data();
    pack_row<part>(windows, z, y, scales, lx, row);
    fft_inplace(lx, plan.x.table.data(), row, -1);
    if (half < 0) return;
    Complex* out = loaded_row(work.second, z, y);
    for (const ColumnRun& run : runs)
      std::copy(row + run.from, row + run.from + run.count, out + run.to);
  });
}

// The pair counts alone, for data whose sums cannot share their transforms:
// corr(m1, m2) through a cross pass, one rounded count per displacement in
// output order.
std::vector<double> separate_pair_counts(Work& work, const VolumePlan& plan,
                                         const MaskedWindows& windows) {
  std::vector<double> counts = allocate_or_fatal<double>(
      checked_count({plan.x.window.count, plan.y.window.count, plan.z.window.count}),
      memory_allocation_error);
  const double ones[2] = {1.0, 1.0};
  load_rows<Part::mask>(work, plan, windows, -1, ones);
  transform_compact_pass(work.masks, plan, Combination::cross, work.scratches);
  transform_lags_back(work.masks, plan, work.column_scratches);
  const double lengths = static_cast<double>(plan.x.length) * plan.y.length * plan.z.length;
  std::size_t next = 0;
  for (std::int32_t dz = plan.z.window.first_lag; dz <= plan.z.window.last_lag; ++dz) {
    for (std::int32_t dy = plan.y.window.first_lag; dy <= plan.y.window.last_lag; ++dy) {
      for (std::int32_t dx = plan.x.window.first_lag; dx <= plan.x.window.last_lag; ++dx) {
        counts[next++] = std::nearbyint(lag_value(work.masks, dx, dy, dz) / lengths);
      }
    }
  }
  return counts;
}

// Pass 1 and pass 2, each over the two halves of the units (the second
// volume holds one half's columns at a time): the lag slices of the masks
// volume then hold N·pairs(d) in the real parts and N·s·Σ (f − g)² in the
// imaginary parts (N = Lx·Ly·Lz).
void shared_passes(Work& work, const VolumePlan& plan, const MaskedWindows& windows, int exponent) {
  const double ones[2] = {1.0, 1.0};
  const double squares[2] = {std::ldexp(1.0, exponent), std::ldexp(1.0, exponent)};
  const int half = exponent / 2;  // toward 0: the two factors multiply to s
  const double values[2] = {std::ldexp(1.0, exponent - half), std::ldexp(1.0, half)};
  load_rows<Part::mask>(work, plan, windows, -1, ones);
  for (const int h : {0, 1}) {
    load_rows<Part::square>(work, plan, windows, h, squares);
    run_compact_pass({Combination::pairs_and_squares, &work.masks, &work.second, &work.masks,
                      LagStore::assign, h, false, true},
                     plan, work.scratches);
  }
  for (const int h : {0, 1}) {
    load_rows<Part::value>(work, plan, windows, h, values);
    run_compact_pass({Combination::cross, &work.second, nullptr, &work.masks,
                      LagStore::subtract_twice_i, h, true, false},
                     plan, work.scratches);
  }
  transform_lags_back(work.masks, plan, work.column_scratches);
}

}  // namespace

// The bound. u is the unit roundoff, N = Lx·Ly·Lz, and norms are 2-norms over
// all N lags (or frequencies). A radix-2 transform of length n computed in
// floating point is within log2(n)·(6u + μ) of the exact one relative to the
// exact one's norm, μ <= u the error of the table's twiddles; transforms
// along the three axes compose to η = log2(N)·7u, rounded up here to 8u,
// which also covers the few single roundings between the stages (forming
// the combination, adding the cross pass's lags).
//
// The masks m1 + i·m2 have ||m1||² = V1 and ||m2||² = V2, at most the window
// voxel counts. Their forward transform, the separation and the products
// leave in any one count at most 2η·(V1 + V2) + 4u·(V1 + V2) (Cauchy-Schwarz
// over the frequencies), rounded up to 3η·(V1 + V2). The inverse transforms
// of the counts alone add at most η·P, P = ||corr(b1, b2)|| (b the windows'
// supports; P bounds the counts' norm, box_pairs_norm).
//
// The sums share the inverse transforms, as the imaginary part. Their
// spectra are formed at k and written at −k as conjugates of the same
// computed values, so whatever error the forward transforms of the squares
// and values leave in them is itself the spectrum of a real result: exactly
// inverted it lands in the imaginary part only. What reaches the counts is
// the rounding of the inverse transforms, at most η times the norm of their
// input beyond the counts'. With S the norm of corr(f², m2) + corr(m1, g²)
// and K that of corr(f, g), before the scale s: the z transforms of pass 1
// take counts + i·s·squares (s·S beyond the counts), those of pass 2 the
// cross sums (s·2K <= s·S, since 2|f·g| <= f² + g² at every pair), and the
// y and x transforms counts + i·s·(squares − 2·cross) (at most 2s·S beyond
// the counts, the squared deviations lying between 0 and twice the squares):
// in all at most η·2s·S, and S <= S', the bound of squares_norm_bound.
//
// So the error of a count is at most η·(3·(V1 + V2) + P) + η·2s·S'. The
// scale s is the largest power of two that keeps this within
// max_shared_count_bound, or within count_rounding_bound, the value at
// s·S' = sums_share_of_pairs·P, when that is larger; the refusal keeps
// count_rounding_bound within max_count_rounding_bound. The sums, divided by
// s again (exactly), carry the error that sharing adds, η·P/s, beside the
// η·2S that their own transforms leave: at most η·P/s <= 2η·S'/share, and
// for all but the largest windows far less.
double count_rounding_bound(const VolumePlan& plan) {
  return own_count_bound(plan) +
         transform_error(plan) * 2.0 * sums_share_of_pairs * box_pairs_norm(plan);
}

void refuse_inexact_counts(const VolumePlan& plan) {
  if (count_rounding_bound(plan) > max_count_rounding_bound) {
    fatal("too many samples for exact pair counts.");
  }
}

// The mean square below which a result is rounding only: u·log2(N) times
// the largest squared value. The sum of squared deviations comes out of
// transforms whose rounding is of the size of the sums of squares, so a
// displacement where the data agree gives a residue of about u times the
// squared values instead of 0 (0 when it is not finite).
double rounding_floor(const VolumePlan& plan, const WindowNorms norms[2]) {
  const double largest = std::max(norms[0].largest_square, norms[1].largest_square);
  const double floor = transform_error(plan) / 8.0 * largest;
  return std::isfinite(floor) ? floor : 0.0;
}

void masked_deviations(const VolumePlan& plan, const MaskedWindows& windows, MaskedLine line) {
  Work work = allocate_work(plan);
  const WindowNorms norms[2] = {window_norms(windows.first), window_norms(windows.second)};
  const SumScale scale = sum_scale(plan, norms);
  const double floor = rounding_floor(plan, norms);
  std::vector<double> counts;
  if (!scale.shared) counts = separate_pair_counts(work, plan, windows);
  shared_passes(work, plan, windows, scale.exponent);
  const double lengths = static_cast<double>(plan.x.length) * plan.y.length * plan.z.length;
  const double unscale = std::ldexp(1.0, -scale.exponent);
  std::size_t next = 0;
  for (std::int32_t dz = plan.z.window.first_lag; dz <= plan.z.window.last_lag; ++dz) {
    for (std::int32_t dy = plan.y.window.first_lag; dy <= plan.y.window.last_lag; ++dy) {
      const Complex* row = lag_row(work.masks, dz, dy);
      for (std::int32_t dx = plan.x.window.first_lag; dx <= plan.x.window.last_lag; ++dx) {
        const Complex value = row[lag_index(dx, plan.x.length)];
        const double pairs = scale.shared ? std::nearbyint(value.re / lengths) : counts[next];
        ++next;
        if (!(pairs >= 1.0)) continue;
        double sum = value.im * unscale;
        if (std::isfinite(sum) && sum / lengths / pairs <= floor) sum = 0.0;
        line(dx + plan.x.window.shift, dy + plan.y.window.shift, dz + plan.z.window.shift,
             static_cast<std::uint64_t>(pairs), rms_from_sum(sum, pairs, lengths));
      }
    }
  }
}

}  // namespace gridshift
