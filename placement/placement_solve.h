// Global placement of tiles from pairwise displacements.
//
// Every tile has a nominal integer offset (x, y, z). A pair (i, j) says that
// tile j lies at d relative to tile i: P[j] - P[i] = d, with a weight w > 0.
// This is the displacement a shift-deviation tool finds with tile i as the
// first data set and tile j as the second (its sample at x meets the first
// one's at x + d, so d = P[j] - P[i] when both are placed at offsets P).
//
// Per axis the solver minimises the sum over the kept pairs of
// w (P[j] - P[i] - d)^2. The pairs split the tiles into connected groups;
// in each group its lowest-numbered tile (the anchor) keeps its nominal
// offset, so tile 0 always does and a tile no pair touches keeps its own.
//
// The solution is exact whatever the weights: the tiles are eliminated one
// at a time (fewest neighbours first, which takes every tile hanging on a
// single pair before any other), each replaced by pairs between its
// neighbours whose weights and displacements are weighted means of its own
// pairs'. Only sums of positive weights, their ratios and weighted means of
// displacements are formed, so no weight can cancel another: a tree of pairs
// gives the sums of the displacements along its paths for any finite
// positive weights, and a loop the least-squares solution to within the
// rounding of the displacements. Weights are scaled by a power of two (the
// largest to 1); weights so far below the largest that a tile's pairs all
// lose their weight there end the program with "weights or displacements
// out of range.".
//
// Pairs that disagree are dropped in rounds. In each round, every kept pair
// is judged by its own residual against the solution without it (the
// Euclidean length of the three-axis vector d - (P[j] - P[i]) with P solved
// from the other kept pairs): r / (1 - h), r being its residual in the
// solution with it and h = w times the effective resistance between its
// tiles (its leverage). A pair that is the only link between two parts of a
// group (a bridge), or whose leverage is within 1e-9 of 1 (the other pairs
// carry almost nothing between its tiles), is checked by no other pair and
// is never dropped: a tile's last pair stays, whatever happened to its other
// pairs. Among the pairs whose residual exceeds the threshold, a pair is
// dropped in the round when it ranks above every other such pair it shares
// a tile with (a larger residual, by more than a relative 1e-9, ranks
// above; between residuals closer than that, which the pairs of one loop
// all share, the lower weight, then the pair given first). When
// the pairs so chosen together would split a group, the lowest ranked of
// them that still joins two parts is kept, until none does; the highest
// ranked is always dropped. Then everything is solved again; the rounds end
// when no residual exceeds the threshold. The groups, and so the anchors,
// are those of all pairs given.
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

struct PairDrop {
  std::size_t pair = 0;   // index into the pairs given
  double residual = 0.0;  // against the solution without the pair, when dropped
  std::size_t round = 0;  // counted from 1
};

struct PlacementSolution {
  std::vector<Vector3> positions;     // per tile, unrounded
  std::vector<Vector3> corrections;   // per tile, positions less nominal offsets
  std::vector<std::int32_t> anchors;  // per tile, the anchor of its group
  std::vector<bool> kept;             // per pair
  std::vector<PairDrop> drops;        // round by round, each round by rank
  std::size_t rounds = 0;             // solutions computed
};

// Solves the placement of nominal.size() tiles. REQUIRES: threshold > 0 and
// finite; the pairs as PairMeasure states. Ends through fatal with
// "memory allocation error." when memory runs out, and with "weights or
// displacements out of range." when a tile's pairs all lose their weight
// once scaled (weights more than about 1e300 apart) or a solved position is
// not finite.
PlacementSolution solve_placement(const std::vector<Offset3>& nominal,
                                  const std::vector<PairMeasure>& pairs, double threshold);

// The integer offset of the solved position nominal + correction: the nearest
// integer, halves away from zero. A correction within 1e-9 of a half counts
// as that half, so the last bits of the solution cannot tip the rounding
// (the correction is small, so 1e-9 is far above its rounding error and far
// below any meaningful difference). Exact for every result in the signed
// 32-bit range.
double rounded_offset(std::int32_t nominal, double correction);

}  // namespace gridshift
