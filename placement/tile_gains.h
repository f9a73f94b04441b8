// Brightness equalisation of placed tiles: a gain a and an offset b per tile
// such that the corrected values a × value + b of overlapping tiles agree, as
// well as least squares can make them, over the overlaps of all tiles at
// once (overlap_moments.h; imagemath/overlap_statistics.h measures them).
//
// Two solves over the graph of tiles (difference_solve.h), each holding the
// lowest-numbered tile of every group of tiles joined by pairs as it is
// (gain 1, offset 0), so that the tiles take that tile's brightness; tile 0
// keeps its values.
// 1. Gains, as logarithms: a pair says that ln g[j] - ln g[i] is the log of
//    the ratio of the standard deviations of tile j's and tile i's values
//    over their overlap, 0.5 ln(S_jj / S_ii) with S the centred sums of
//    squares (the tiles' brightness factors g, a = 1 / g). The ratio of
//    standard deviations treats both tiles alike (swapping them negates the
//    target), is not pulled towards smaller gains by noise in either tile as
//    a regression of one tile's values on the other's is, and in logarithms
//    the multiplicative errors of a chain of tiles add up, where a joint
//    linear solve in (a, b) with a fixed tile would shrink the gains of tiles
//    far from it. Its weight n ρ² (n the overlap's count, ρ the correlation
//    S_ij / sqrt(S_ii S_jj)) is the overlap's size times the share of its
//    variance that both tiles have in common: an overlap of plain noise
//    says little about the gains.
// 2. Offsets, given the gains: a pair says that b[j] - b[i] is
//    a[i] mean_i - a[j] mean_j, weight n. With the gains fixed this is
//    exactly the least-squares fit of a[i] u + b[i] to a[j] v + b[j] over
//    every position of every overlap (the sum of squares splits into the
//    scatter about the means, which the offsets do not change, and n times
//    the squared difference of the corrected means).
// A pair takes part only when its overlap has positions, both tiles' values
// vary over it and they vary together (S_ij > 0); a tile whose every pair is
// left out keeps its values.
#pragma once

#include <cstdint>
#include <vector>

#include "placement/overlap_moments.h"

namespace gridshift {

enum class PairUse {
  used,
  no_overlap,       // no position where both tiles have a sample
  first_constant,   // the first tile's values do not vary over the overlap
  second_constant,  // nor the second's
  not_correlated,   // S_ij <= 0: the values do not vary together
};

PairUse pair_use(const OverlapMoments& moments);

struct TileGains {
  std::vector<double> gains;          // per tile, a
  std::vector<double> offsets;        // per tile, b
  std::vector<std::int32_t> anchors;  // per tile, the tile of its group held as it is
  std::vector<PairUse> uses;          // per pair
};

// The gains and offsets of tiles tiles from the moments of the pairs'
// overlaps. Ends through fatal with "gains or offsets out of range." when the
// solves cannot give finite values, with "memory allocation error." when
// memory runs out.
// REQUIRES: moments.size() == pairs.size(); every index below tiles, first
// != second.
TileGains solve_tile_gains(std::size_t tiles, const std::vector<PlacementPair>& pairs,
                           const std::vector<OverlapMoments>& moments);

}  // namespace gridshift
