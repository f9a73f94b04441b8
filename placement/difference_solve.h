// Values per tile from measured differences along pairs of tiles, by least
// squares over the graph of tiles: the solver that brightness equalisation
// runs twice (log-gains, then offsets).
//
// A pair (first, second) with weight w > 0 and target t says that
// x[second] - x[first] should be t. The solution minimises
//   sum over the pairs of w (x[second] - x[first] - t)^2
// with, in each group of tiles joined by pairs, its lowest-numbered tile (the
// anchor) held at 0; a tile no pair touches is its own anchor. The normal
// equations are the weighted graph Laplacian less the anchors' rows and
// columns: block-diagonal, each block positive definite, solved exactly by
// a sparse LDL^T factorisation.
#pragma once

#include <cstdint>
#include <vector>

namespace gridshift {

struct PairDifference {
  std::int32_t first = 0;
  std::int32_t second = 0;
  double weight = 1.0;  // > 0 and finite
  double target = 0.0;  // finite
};

// Per tile, the lowest-numbered tile of its group of tiles joined by pairs.
// REQUIRES: every index below tiles.
std::vector<std::int32_t> difference_anchors(std::size_t tiles,
                                             const std::vector<PairDifference>& pairs);

// The least-squares values of tiles tiles, anchors at 0. Ends through fatal
// with "memory allocation error." when memory runs out and with
// out_of_range_message when the weights span too much for the factorisation
// (more than about 1e300) or a value is not finite.
// REQUIRES: as PairDifference says; every index below tiles, first != second.
std::vector<double> solve_differences(std::size_t tiles, const std::vector<PairDifference>& pairs,
                                      const char* out_of_range_message);

}  // namespace gridshift
