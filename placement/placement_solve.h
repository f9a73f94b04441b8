// Global placement of tiles from pairwise displacements.
//
// Every tile has a nominal integer offset (x, y, z). A pair (i, j) says that
// tile j lies at d relative to tile i: P[j] - P[i] = d, with a weight w > 0.
// This is the displacement a shift-deviation tool finds with tile i as the
// first data set and tile j as the second (its sample at x meets the first
// one's at x + d, so d = P[j] - P[i] when both are placed at offsets P).
//
// Per axis the solver minimises the sum over the kept pairs of
// w (P[j] - P[i] - d)^2. The kept pairs split the tiles into connected
// groups; in each group its lowest-numbered tile (the anchor) keeps its
// nominal offset, so tile 0 always does and a tile no kept pair touches keeps
// its own. The normal equations are the group's weighted graph Laplacian
// without the anchor's row and column: symmetric positive definite, solved
// exactly by a sparse LDL^T factorisation, one factorisation for the three
// axes. The unknowns are the corrections to the nominal offsets, which keeps
// their magnitudes small whatever the offsets are.
//
// Pairs that disagree are dropped in two steps:
// 1. While a kept pair's residual (the Euclidean length of the three-axis
//    vector P[j] - P[i] - d) exceeds the threshold, the pair with the largest
//    residual is dropped and everything is solved again. Residuals that equal
//    the largest to a relative 1e-9 count as ties; the pair given first wins.
// 2. A pair that is the only link between two parts of a group (a bridge)
//    always fits exactly, so no residual can ever reject it. Once step 1
//    has dropped a pair of a tile, that tile's kept pairs are trusted only
//    while they lie on a loop of kept pairs that checks them: every kept
//    bridge with such a tile at one end is dropped too. A tile whose pairs
//    all disagree (a tile of pure noise) thus ends with no pair and keeps
//    its nominal offset. Dropping a bridge changes no other residual, so one
//    pass suffices.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace gridshift {

using Offset3 = std::array<std::int32_t, 3>;
using Vector3 = std::array<double, 3>;

// One pairwise result: tile second lies at displacement relative to tile
// first. REQUIRES: first != second, both below the tile count; weight > 0
// and finite; displacement finite.
struct PairMeasure {
  std::int32_t first = 0;
  std::int32_t second = 0;
  Vector3 displacement{};
  double weight = 1.0;
};

enum class DropReason {
  residual,     // its residual was the largest and exceeded the threshold
  unconfirmed,  // a bridge at a tile that lost a pair to the threshold
};

struct PairDrop {
  std::size_t pair = 0;  // index into the pairs given
  DropReason reason = DropReason::residual;
  double residual = 0.0;  // at the time of the drop (0 for a bridge)
};

struct PlacementSolution {
  std::vector<Vector3> positions;     // per tile, unrounded
  std::vector<Vector3> corrections;   // per tile, positions less nominal offsets
  std::vector<std::int32_t> anchors;  // per tile, the anchor of its group
  std::vector<bool> kept;             // per pair
  std::vector<PairDrop> drops;        // in the order they were made
};

// Solves the placement of nominal.size() tiles. REQUIRES: threshold > 0 and
// finite; the pairs as PairMeasure states. Ends through fatal with
// "memory allocation error." when memory runs out, and with "weights or
// displacements out of range." when the weights span more than about 1e300
// or a solved position is not finite.
PlacementSolution solve_placement(const std::vector<Offset3>& nominal,
                                  const std::vector<PairMeasure>& pairs, double threshold);

// The integer offset of the solved position nominal + correction: the nearest
// integer, halves away from zero. A correction within 1e-9 of a half counts
// as that half, so the last bits of the factorisation cannot tip the
// rounding (the correction is small, so 1e-9 is far above its rounding error
// and far below any meaningful difference). Exact for every result in the
// signed 32-bit range.
double rounded_offset(std::int32_t nominal, double correction);

}  // namespace gridshift
