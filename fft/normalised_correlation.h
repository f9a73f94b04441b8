// The zero-mean normalised cross-correlation of two stacks at every
// displacement of a range, by Fourier transforms (shiftncc3 and
// shiftncc3-mask): a statistic that a gain and an offset of either data set
// leave unchanged, so that tiles recorded with different brightness match
// where their structure matches.
//
// The statistic. Over the pairs of an overlap (every position pair of the
// windows, or, masked, those where neither stored sample is 0) with values u
// of the first data set and v of the second, n pairs:
//   ncc = Σ(u − ū)(v − v̄) / sqrt(Σ(u − ū)² · Σ(v − v̄)²),
// ū and v̄ the means over that overlap, a number from −1 to 1. It is 0 where
// either data set does not vary over the overlap (a variance that is 0
// within the transforms' rounding, see below): nothing there says where the
// data sets agree.
//
// The identity. With f, g the windows' values (0 where a sample holds no
// data, and beyond the windows), m1, m2 their masks (the windows' supports
// unmasked) and corr(a, b)(d) = Σ a(x + d)·b(x):
//   n = corr(m1, m2),  S1 = corr(f, m2),  S2 = corr(m1, g),
//   Q1 = corr(f², m2), Q2 = corr(m1, g²), C = corr(f, g),
//   Σ(u − ū)² = Q1 − S1²/n,  Σ(v − v̄)² = Q2 − S2²/n,  Σ(u − ū)(v − v̄) = C − S1·S2/n.
// Steps of the in-memory store (compact_store.h, pass_steps.h), each one
// forward transform of a packed volume (two for the masked sums), a
// combination and one inverse transform; the sums of both data sets share a
// spectrum as its two results (spectral.h, support_sums and masked_sums):
//   unmasked: S1 + i·S2 and Q1 + i·Q2 kept aside, then C; n is the windows'
//     overlap;
//   masked: n kept aside (the pair counts' own step, so that their rounding
//     is that of the counts alone: refuse_inexact_counts, masked_deviation.h),
//     then S1 + i·S2 and Q1 + i·Q2 from the masks beside the values and the
//     squares, then C.
//
// Centred values. Each window's values are centred on their mean over its
// data and scaled by a power of two that brings the largest to [1, 2): the
// statistic does not change, the sums stay near the size of the variances
// (no cancellation of large means in Q − S²/n), and no square overflows.
// Centring goes through each slice's mapping: a sample s of a slice of base
// b and step t packs as s·t' + b' with t' = t·2^−e and b' = (b − mean)·2^−e.
// Values that are not finite end the program with "values not finite.".
//
// Rounding. A sum comes out of transforms whose error is bounded by that of
// the whole window, η·(norms): with η = 8u·log2(Lx·Ly·Lz) (u the unit
// roundoff), V1, V2 the windows' data counts and ‖·‖ 2-norms over the
// windows' packed values, every sum of values is within
// sums_error = 4η·(‖f‖ + ‖g‖)·(V1 + V2) and every sum of squares within
// squares_error = 4η·(‖f²‖ + ‖g²‖)·(V1 + V2) of its exact value (the forward
// transform's error times the largest factor it meets, V, and the inverse
// transform's error of sums no larger than ‖f‖·V). A variance no larger than
// what these errors can make of Q − S²/n counts as 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "fft/lag_rows.h"
#include "fft/pass_steps.h"
#include "fft/plane_source.h"
#include "fft/spectral.h"

namespace gridshift {

// What one displacement's lines are made of, unscaled (divided by the
// transform lengths).
struct OverlapSums {
  double count;     // n
  double sum1;      // S1
  double sum2;      // S2
  double squares1;  // Q1
  double squares2;  // Q2
  double cross;     // C
};

// The normalised correlation of one overlap, 0 where a variance is 0 within
// the errors, clamped to [−1, 1]. REQUIRES: count >= 1.
double normalised_correlation(const OverlapSums& sums, double sums_error, double squares_error);

// The pair counts and correlations of x lags first .. first + count − 1 of
// lag row `row` into pairs[j] and ncc[j], from the kept values of values
// (values.kind ncc or masked_ncc) and the cross sums in the real parts of
// lags (as lag_values takes them, lag_rows.h); masked, pairs[j] = 0 and
// ncc[j] nan where there are no pairs (no line). REQUIRES: count <=
// lag_row_piece.
void normalised_values(const LagGrid& grid, const LineValues& values, std::size_t row,
                       std::size_t first, std::size_t count, const Complex* lags, double* ncc,
                       std::uint64_t* pairs);

// The steps of the two tools.
inline constexpr PassStep normalised_steps[] = {
    {"sums",
     Combination::support_sums,
     Packing::values,
     LagStore::keep_both,
     {"pass 1 of 3, slices and x transforms", "pass 1 of 3, y-z transforms", "pass 1 of 3, sums"}},
    {"squares",
     Combination::support_sums,
     Packing::squares,
     LagStore::keep_both,
     {"pass 2 of 3, slices and x transforms", "pass 2 of 3, y-z transforms", "pass 2 of 3, sums"}},
    {"cross",
     Combination::cross,
     Packing::values,
     LagStore::assign,
     {"pass 3 of 3, slices and x transforms", "pass 3 of 3, y-z transforms",
      "pass 3 of 3, results"}}};
inline constexpr ToolPasses<Store::compact_volume> normalised_passes = {normalised_steps,
                                                                        LineKind::ncc};
inline constexpr PassStep masked_normalised_steps[] = {
    {"pair counts", Combination::cross, Packing::masks, LagStore::keep},
    {"sums", Combination::masked_sums, Packing::masks, Packing::values, LagStore::keep_both},
    {"squares", Combination::masked_sums, Packing::masks, Packing::squares, LagStore::keep_both},
    {"cross", Combination::cross, Packing::values, LagStore::assign}};
inline constexpr ToolPasses<Store::compact_volume> masked_normalised_passes = {
    masked_normalised_steps, LineKind::masked_ncc};

// Runs the steps on the windows (of the plan's window sizes) and sends the
// line of every displacement to the sink ("%d\t%d\t%d\t%lu\t%lf\n": dx, dy,
// dz, pairs, ncc), z slowest, x fastest; masked, a stored sample of 0 is no
// data and displacements without pairs print nothing. "values not finite." when a window's values
// or their squares are not finite, "memory allocation error." when the working memory cannot be
// had, both before the first line. REQUIRES: masked, refuse_inexact_counts
// (masked_deviation.h) passed.
void normalised_correlations(const VolumePlan& plan, const MaskedWindows& windows, bool masked,
                             const LagSink& sink);

}  // namespace gridshift
