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
// since f²·m1 = f² and g²·m2 = g². Each correlation is one cross pass of the
// in-memory engine (compact_pass.h) on the packed pair (u in the real parts,
// v in the imaginary parts): its combination F·conj(G) is exactly corr(u, v).
// So a run is four passes over one compact volume, in the order
// corr(f², m2), corr(m1, g²), corr(f, g), corr(m1, m2): the first three
// accumulate Σ (f − g)² in one double per displacement, the last gives the
// pair count and prints. Four forward and four inverse 3D transforms, one
// volume; the sample windows are read once and kept as stored samples.
// In the first three passes the second part is multiplied by the power of
// two that brings its norm to the first's (and the result divided by it,
// exactly): the two parts share one transform, and each separated spectrum
// carries an error of the size of the larger part.
//
// The pair count is the rounded real part of the inverse transform divided
// by Lx·Ly·Lz. count_rounding_bound bounds its error; problems whose bound
// is not far below 0.5 are refused before anything is allocated.
#pragma once

#include <cstdint>
#include <vector>

#include "fft/spectral.h"

namespace gridshift {

// The window of one data set as stored samples with each slice's mapping
// (value = sample × step + base).
struct MaskedWindow {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t depth = 0;
  std::vector<const std::uint16_t*> rows;  // row (z, y) at z·height + y, width samples each
  std::vector<double> bases;               // per slice
  std::vector<double> steps;
};

struct MaskedWindows {
  MaskedWindow first;
  MaskedWindow second;
};

// Worst-case bound of the error of a pair count formed by the transforms of
// a plan, from the transforms' normwise error (each radix-2 stage at most a
// few units of rounding, the three axes composed) and the norms of the masks,
// which hold at most the windows' voxel counts.
double count_rounding_bound(const VolumePlan& plan);

// The largest bound accepted: far below the 0.5 that rounding tolerates.
inline constexpr double max_count_rounding_bound = 1.0 / 16.0;

// Ends the program with "too many samples for exact pair counts." when the
// windows of the plan are too large for the bound.
void refuse_inexact_counts(const VolumePlan& plan);

// Receives one displacement (data coordinates) with its pair count and RMS
// deviation.
using MaskedLine = void (*)(std::int32_t dx, std::int32_t dy, std::int32_t dz, std::uint64_t pairs,
                            double rms);

// Runs the four passes and hands every displacement with at least one pair to
// `line`, z slowest, x fastest. The mean square is clamped to 0 when it is a
// finite value below 0 (a rounding residue); a non-finite sum stays so.
// "memory allocation error." when the working memory cannot be had (before
// the first line). REQUIRES: windows of the plan's window sizes.
void masked_deviations(const VolumePlan& plan, const MaskedWindows& windows, MaskedLine line);

}  // namespace gridshift
