#include "fft/masked_deviation.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <span>

#include "common/allocate.h"
#include "common/fatal.h"
#include "common/messages.h"
#include "common/threads.h"
#include "fft/compact_store.h"
#include "fft/lag_rows.h"
#include "fft/pass_steps.h"

namespace gridshift {

namespace {

// What the scales of a run are chosen from, per window: the samples that hold
// data, the sum and the largest of their squared values.
struct WindowNorms {
  double samples = 0.0;
  double squares = 0.0;
  double largest_square = 0.0;
};

template <SampleHolding holding>
WindowNorms held_slice_norms(const MaskedWindow& window, std::int32_t z) {
  WindowNorms norms;
  const double base = window.bases[static_cast<std::size_t>(z)];
  const double step = window.steps[static_cast<std::size_t>(z)];
  for (std::int32_t y = 0; y < window.height; ++y) {
    const HeldElement<holding>* samples = window.row_of<holding>(z, y);
    for (std::int32_t x = 0; x < window.width; ++x) {
      const double square = stored_value<Packing::squares>(samples[x], base, step);
      norms.samples += static_cast<double>(!holds_no_data(samples[x]));
      norms.squares += square;  // not a number when any square is not
      norms.largest_square = std::max(norms.largest_square, square);
    }
  }
  return norms;
}

WindowNorms slice_norms(const MaskedWindow& window, std::int32_t z) {
  switch (window.holding) {
    case SampleHolding::u16: return held_slice_norms<SampleHolding::u16>(window, z);
    case SampleHolding::f32: return held_slice_norms<SampleHolding::f32>(window, z);
    case SampleHolding::f64: break;
  }
  return held_slice_norms<SampleHolding::f64>(window, z);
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
  for (std::int64_t shift = 0; shift < n1 + n2 - 1; shift += axis.fft.length) {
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

double voxels(const VolumePlan& plan, bool first) {
  const auto size = [first](const SpectralAxis& axis) {
    return static_cast<double>(first ? axis.window.size1 : axis.window.size2);
  };
  return size(plan.x) * size(plan.y) * size(plan.z);
}

// The bound of a count's error without the sums: η·(3·(V1 + V2) + P).
double own_count_bound(const VolumePlan& plan) {
  return transform_rounding(plan) *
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
  const double eta = transform_rounding(plan);
  const double room = std::max(max_shared_count_bound - own_count_bound(plan),
                               2.0 * sums_share_of_pairs * eta * pairs_norm);
  const double ratio = room / (2.0 * eta * bound);
  if (ratio == 0.0 || std::ilogb(ratio) < -1000) return {false, 0};
  if (!std::isfinite(ratio)) return {true, 1000};
  return {true, std::min(1000, std::ilogb(ratio))};
}

// Whether squares summing to those of the norms, times `margin`, fit the
// transforms: (E1 + E2)·N²·4·margin below the largest double
// (squares_fit_transforms, box_sums.h, says why the bound).
bool squares_fit(const WindowNorms norms[2], double lengths, double margin) {
  return (norms[0].squares + norms[1].squares) * lengths * lengths * 4.0 * margin < DBL_MAX;
}

// Whether the run may take shiftdev3-fft's step instead of the masked
// `passes`: every sample of both windows holds data, so that every mask is 1
// over its window, the pair count of a displacement is the windows' overlap
// and the sums of squares are box sums of the squares; and that way's work
// takes no more memory than the masked steps', neither the parts allocated
// once nor those per thread (so for any number of threads: where the range
// is wide along x and y and narrow along z, the summed tables and the
// volume's in-place rows can outweigh the half volume). The summed tables
// test the values again (box_sums_fit_transforms, the same values' squares
// summed in long double); the sums here, in doubles, are within n·u of those
// (n the samples, at most 2^31, u = 2^-53), so twice the bound below the
// largest double keeps that test from refusing what the test here accepted.
bool runs_as_full_windows(const VolumePlan& plan, const WindowNorms norms[2],
                          const ToolPasses<Store::compact_volume>& passes) {
  if (norms[0].samples != voxels(plan, true) || norms[1].samples != voxels(plan, false) ||
      !squares_fit(norms, total_length(plan), 2.0)) {
    return false;
  }
  const auto bytes = [&](const ToolPasses<Store::compact_volume>& steps) {
    return work_bytes(plan_compact_allocation(plan.x.window, plan.y.window, plan.z.window, steps,
                                              SourceKind::stored_samples));
  };
  const WorkBytes full = bytes(masked_passes_full_windows);
  const WorkBytes masked = bytes(passes);
  return full.shared <= masked.shared && full.per_thread <= masked.per_thread;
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
         transform_rounding(plan) * 2.0 * sums_share_of_pairs * box_pairs_norm(plan);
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
double masked_rounding_floor(const VolumePlan& plan, const WindowNorms norms[2]) {
  return rounding_floor(plan, std::max(norms[0].largest_square, norms[1].largest_square));
}

void masked_deviations(const VolumePlan& plan, const MaskedWindows& windows, int fields,
                       const LagSink& sink) {
  const WindowNorms norms[2] = {window_norms(windows.first), window_norms(windows.second)};
  // Values that are not finite, or squares too large for the transforms,
  // end the run.
  if (!squares_fit(norms, total_length(plan), 1.0)) fatal(values_unfit_message);
  const SumScale scale = sum_scale(plan, norms);
  const ToolPasses<Store::compact_volume>& passes =
      scale.shared ? masked_passes : masked_passes_counts_apart;
  PlaneSource source = stored_sample_source(windows);
  if (runs_as_full_windows(plan, norms, passes)) {
    run_in_memory(plan, source, masked_passes_full_windows, {LineKind::box_sums_with_pairs}, fields,
                  sink);
    return;
  }
  // Squares times s, values times two powers of two whose product is s.
  const int exponent = scale.exponent;
  const int half = exponent / 2;  // toward 0: the two factors multiply to s
  set_packing_scales(source, Packing::squares, std::ldexp(1.0, exponent),
                     std::ldexp(1.0, exponent));
  set_packing_scales(source, Packing::values, std::ldexp(1.0, exponent - half),
                     std::ldexp(1.0, half));
  LineValues values{LineKind::pairs_and_sums};
  values.unscale = std::ldexp(1.0, -exponent);
  values.floor = masked_rounding_floor(plan, norms);
  run_in_memory(plan, source, passes, values, fields, sink);
}

}  // namespace gridshift
