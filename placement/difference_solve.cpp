/*
 * Turns pair differences into a sparse linear system and solves it with Eigen. The grouping
 * decides which tiles are anchors; the others get consecutive unknown numbers, each pair adds its
 * terms to the matrix and right-hand side, and the solution is copied back by tile number. The
 * public entry wraps this so that allocation failures end in one message.
 */
#include "placement/difference_solve.h"

#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>
#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>

#include "common/fatal.h"
#include "common/messages.h"
#include "placement/tile_groups.h"

namespace gridshift {

namespace {

std::vector<double> solve_anchored(std::size_t tiles, const std::vector<PairDifference>& pairs,
                                   const char* out_of_range_message) {
  const std::vector<std::int32_t> anchors = difference_anchors(tiles, pairs);
  std::vector<int> unknown(tiles, -1);
  int unknowns = 0;
  for (std::size_t t = 0; t < tiles; ++t) {
    // Anchors keep -1 and so get no row or column; with them in, adding a constant to a whole
    // group would change nothing and the matrix would be singular.
    if (anchors[t] != static_cast<std::int32_t>(t)) unknown[t] = unknowns++;
  }
  std::vector<double> values(tiles, 0.0);
  // Also keeps an empty pair list from reaching the division by largest_weight, which would still
  // be 0.
  if (unknowns == 0) return values;

  // Scaling every weight alike leaves the solution as it is; scaled to at
  // most 1, no weight times target can overflow.
  double largest_weight = 0.0;
  for (const PairDifference& pair : pairs) largest_weight = std::max(largest_weight, pair.weight);
  std::vector<Eigen::Triplet<double>> lower;  // the lower triangle, duplicates summed
  Eigen::VectorXd rhs = Eigen::VectorXd::Zero(unknowns);
  for (const PairDifference& pair : pairs) {
    const double w = pair.weight / largest_weight;
    const int from = unknown[static_cast<std::size_t>(pair.first)];
    const int to = unknown[static_cast<std::size_t>(pair.second)];
    if (from >= 0) lower.emplace_back(from, from, w);
    if (to >= 0) lower.emplace_back(to, to, w);
    // Larger index as row, since the factorisation reads the lower triangle only. Pairs (0,1) with
    // target 2 and (1,2) with target 3, weights 1, give diagonal 2, 1, off-diagonal -1 and rhs -1,
    // 3, hence values 0, 2, 5.
    if (from >= 0 && to >= 0) lower.emplace_back(std::max(from, to), std::min(from, to), -w);
    if (from >= 0) rhs(from) -= w * pair.target;
    if (to >= 0) rhs(to) += w * pair.target;
  }
  Eigen::SparseMatrix<double> laplacian(unknowns, unknowns);
  laplacian.setFromTriplets(lower.begin(), lower.end());
  const Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>, Eigen::Lower> factors(laplacian);
  if (factors.info() != Eigen::Success) fatal(out_of_range_message);
  const Eigen::VectorXd solution = factors.solve(rhs);
  for (std::size_t t = 0; t < tiles; ++t) {
    if (unknown[t] < 0) continue;
    values[t] = solution(unknown[t]);
    if (!std::isfinite(values[t])) fatal(out_of_range_message);
  }
  return values;
}

}  // namespace

std::vector<std::int32_t> difference_anchors(std::size_t tiles,
                                             const std::vector<PairDifference>& pairs) {
  return group_anchors(tiles, pairs);
}

std::vector<double> solve_differences(std::size_t tiles, const std::vector<PairDifference>& pairs,
                                      const char* out_of_range_message) {
  try {
    return solve_anchored(tiles, pairs, out_of_range_message);
  } catch (const std::bad_alloc&) {
    fatal(memory_allocation_error);
  } catch (const std::length_error&) {
    // A vector asked to grow beyond max_size throws length_error, not bad_alloc.
    fatal(memory_allocation_error);
  }
}

}  // namespace gridshift
