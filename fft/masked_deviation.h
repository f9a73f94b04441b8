// The masked RMS deviation by Fourier transforms: the statistic of the direct
// mask tools (a stored sample of 0 is no data; a pair counts when neither
// sample is 0) at every displacement of a range at once.
//
// The identity. m1, m2 are the masks of the windows (1 where the stored sample
// is not 0, 0 elsewhere, also beyond the windows), f, g the values where the
// mask is 1 and 0 elsewhere. Over the overlap at displacement d, with
// corr(u, v)(d) = Σ u(x + d)·v(x),
//   pairs(d) = corr(m1, m2)(d)
//   Σ (f − g)² = corr(f², m2)(d) + corr(m1, g²)(d) − 2·corr(f, g)(d),
// since f²·m1 = f² and g²·m2 = g².
//
// Two steps over two volumes of the in-memory store (compact_store.h,
// masked_passes in pass_steps.h), both results coming out of one inverse
// transform as the real and the imaginary part of one complex volume:
//   step 1 holds the packed masks m1 + i·m2 and the packed squares
//     s·(f² + i·g²) at once, transforms both forward and forms at every
//     frequency pair the combination pairs_and_squares (spectral.h),
//     M1·conj(M2) + i·s·(Fs·conj(M2) + M1·conj(Gs)); its z transforms back
//     leave the lag slices in the volume;
//   step 2 loads the packed values f + i·g (times powers of two whose
//     product is s) into the half volume, transforms them forward, forms
//     F·conj(G) and adds −2i times its z transforms back to those lag slices;
// then the lag slices are transformed back along y and x once. Three
// forward and two inverse 3D transforms (the second inverse along z only).
// Two volumes: the volume (loaded rows or lag slices, whichever is larger)
// and a half volume, which holds the loaded rows of half the columns: each
// step runs its units in two halves, the half volume loaded (and transformed
// along x) for each half anew. The sample windows are read once and kept as
// stored samples (plane_source.h); each load packs what its step needs from
// them.
//
// Full windows. Where every sample of both windows holds data, m1 and m2 are
// 1 over their windows: pairs(d) is the overlap of the windows and the sums
// of squares are sums of f² and g² over the overlap's boxes, exactly
// shiftdev3-fft's problem. The run then takes its way
// (masked_passes_full_windows): the stored samples packed as values, their
// summed tables of the squares made from them plane by plane (box_sums.h,
// add_stored_box_sums), one step of cross sums, and lines of shiftdev3-fft's values with the
// overlaps as pair counts (every displacement of a range overlaps, so every
// one prints a line). One forward and one inverse transform in the compact
// volume alone, taken unless its work would need more memory than the two
// steps' (work_bytes, compact_store.h). The choice rests on the counts of
// samples holding data and on the window reductions, the same for any
// number of threads; the refusals come first, as on the other way.
//
// The scale s, a power of two, sets the sums' part of the shared inverse
// transforms beside the counts' (see count_rounding_bound in
// masked_deviation.cpp for the proof): as large as the counts' error bound
// allows (max_shared_count_bound), so that the counts' rounding adds next to
// nothing to the sums, and at least as large as brings the sums' norm bound
// to an eighth of the counts' (the quarter, sums_share_of_pairs, that the
// refusal leaves room for, less the rounding down to a power of two), which
// raises the counts' bound by half at most. Multiplying by s and dividing by
// it again is exact.
//
// The pair count is the rounded real part of the inverse transform divided
// by Lx·Ly·Lz. count_rounding_bound bounds its error; problems whose bound
// is not far below 0.5 are refused before anything is allocated. Data whose
// squares are not finite (a base or step of inf or nan, or values whose
// squares overflow) cannot share the transforms with the counts without
// spoiling them: their counts take a step of their own first (a cross step
// over the masks, its lags kept aside), and the sums, not finite, come from
// the two steps as always.
#pragma once

#include <cstdio>

#include "fft/lag_rows.h"
#include "fft/plane_source.h"
#include "fft/spectral.h"

namespace gridshift {

// The scaled sums' norm bound, as a share of the counts' norm bound, that
// every accepted problem can give the sums in the shared inverse transforms.
inline constexpr double sums_share_of_pairs = 0.25;

// Worst-case bound of the error of a pair count formed by the transforms of
// a plan, from the transforms' normwise error (each radix-2 stage at most a
// few units of rounding, the three axes composed), the norms of the masks,
// which hold at most the windows' voxel counts, and the norm P of the pair
// counts of full windows, with sums sharing the inverse transforms whose
// scaled norm bound is sums_share_of_pairs·P:
// η·(3·(V1 + V2) + (1 + 2·sums_share_of_pairs)·P), η = 8u·log2(Lx·Ly·Lz).
// Derived in masked_deviation.cpp.
double count_rounding_bound(const VolumePlan& plan);

// The largest bound accepted: far below the 0.5 that rounding tolerates.
inline constexpr double max_count_rounding_bound = 1.0 / 16.0;

// The bound to which the scale of the sums may raise a count's error bound
// beyond count_rounding_bound: as large a scale as this allows keeps the
// sums as precise as in transforms of their own.
inline constexpr double max_shared_count_bound = 1.0 / 64.0;

// Ends the program with "too many samples for exact pair counts." when the
// windows of the plan are too large for the bound.
void refuse_inexact_counts(const VolumePlan& plan);

// Runs the steps (or, for full windows, shiftdev3-fft's) and sends to the
// sink the line (or the values) of every displacement with at least one
// pair, z slowest, x fastest, with `fields` displacement fields (3, or 2 for
// an image pair as one-slice stacks). The mean square is cleared to
// 0 when it is a finite value no larger than the rounding of the transforms,
// u·log2(Lx·Ly·Lz) times the largest squared value (a residue where the data
// agree, or below zero); a non-finite sum stays so.
// "memory allocation error." when the working memory cannot be had (before
// the first line). REQUIRES: windows of the plan's window sizes.
void masked_deviations(const VolumePlan& plan, const MaskedWindows& windows, int fields,
                       const LagSink& sink);

}  // namespace gridshift
