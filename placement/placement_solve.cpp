#include "placement/placement_solve.h"

#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>
#include <algorithm>
#include <cmath>
#include <new>

#include "common/fatal.h"

namespace gridshift {

namespace {

constexpr double tie_tolerance = 1e-9;
// Only weights more than about 1e300 apart can make a factorisation or a
// solution fail.
constexpr const char* unsolvable_message = "weights or displacements out of range.";

// Per pair, the measured displacement minus the one the nominal offsets
// give: the right-hand side of the system in corrections.
std::vector<Vector3> displacements_beyond_nominal(const std::vector<Offset3>& nominal,
                                                  const std::vector<PairMeasure>& pairs) {
  std::vector<Vector3> beyond(pairs.size());
  for (std::size_t p = 0; p < pairs.size(); ++p) {
    const Offset3& from = nominal[static_cast<std::size_t>(pairs[p].first)];
    const Offset3& to = nominal[static_cast<std::size_t>(pairs[p].second)];
    for (int axis = 0; axis < 3; ++axis) {
      beyond[p][axis] = pairs[p].displacement[axis] -
                        (static_cast<double>(to[axis]) - static_cast<double>(from[axis]));
    }
  }
  return beyond;
}

std::int32_t find_root(std::vector<std::int32_t>& parent, std::int32_t tile) {
  while (parent[static_cast<std::size_t>(tile)] != tile) {
    std::int32_t& up = parent[static_cast<std::size_t>(tile)];
    up = parent[static_cast<std::size_t>(up)];  // path halving
    tile = up;
  }
  return tile;
}

// Per tile, the lowest-numbered tile of its group of tiles joined by kept
// pairs. Roots are always the smaller index, so a root is its group's anchor.
std::vector<std::int32_t> group_anchors(std::size_t tiles, const std::vector<PairMeasure>& pairs,
                                        const std::vector<bool>& kept) {
  std::vector<std::int32_t> parent(tiles);
  for (std::size_t t = 0; t < tiles; ++t) parent[t] = static_cast<std::int32_t>(t);
  for (std::size_t p = 0; p < pairs.size(); ++p) {
    if (!kept[p]) continue;
    const std::int32_t a = find_root(parent, pairs[p].first);
    const std::int32_t b = find_root(parent, pairs[p].second);
    parent[static_cast<std::size_t>(std::max(a, b))] = std::min(a, b);
  }
  for (std::size_t t = 0; t < tiles; ++t) {
    parent[t] = find_root(parent, static_cast<std::int32_t>(t));
  }
  return parent;
}

// The corrections to the nominal offsets that minimise the weighted squared
// residuals of the kept pairs, anchors held at 0. All groups form one
// block-diagonal system; each block is a connected graph's Laplacian less the
// anchor's row and column, hence positive definite.
std::vector<Vector3> solve_corrections(const std::vector<std::int32_t>& anchors,
                                       const std::vector<PairMeasure>& pairs,
                                       const std::vector<Vector3>& beyond,
                                       const std::vector<bool>& kept) {
  std::vector<int> unknown(anchors.size(), -1);
  int unknowns = 0;
  for (std::size_t t = 0; t < anchors.size(); ++t) {
    if (anchors[t] != static_cast<std::int32_t>(t)) unknown[t] = unknowns++;
  }
  std::vector<Vector3> corrections(anchors.size(), Vector3{});
  if (unknowns == 0) return corrections;

  // The solution does not change when every weight is scaled alike; scaled
  // to at most 1, no weight times displacement can overflow.
  double largest_weight = 0.0;
  for (std::size_t p = 0; p < pairs.size(); ++p) {
    if (kept[p]) largest_weight = std::max(largest_weight, pairs[p].weight);
  }
  std::vector<Eigen::Triplet<double>> lower;  // the lower triangle, duplicates summed
  Eigen::MatrixXd rhs = Eigen::MatrixXd::Zero(unknowns, 3);
  for (std::size_t p = 0; p < pairs.size(); ++p) {
    if (!kept[p]) continue;
    const double w = pairs[p].weight / largest_weight;
    const int from = unknown[static_cast<std::size_t>(pairs[p].first)];
    const int to = unknown[static_cast<std::size_t>(pairs[p].second)];
    if (from >= 0) lower.emplace_back(from, from, w);
    if (to >= 0) lower.emplace_back(to, to, w);
    if (from >= 0 && to >= 0) lower.emplace_back(std::max(from, to), std::min(from, to), -w);
    for (int axis = 0; axis < 3; ++axis) {
      if (from >= 0) rhs(from, axis) -= w * beyond[p][axis];
      if (to >= 0) rhs(to, axis) += w * beyond[p][axis];
    }
  }
  Eigen::SparseMatrix<double> laplacian(unknowns, unknowns);
  laplacian.setFromTriplets(lower.begin(), lower.end());
  const Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>, Eigen::Lower> factors(laplacian);
  if (factors.info() != Eigen::Success) fatal(unsolvable_message);
  const Eigen::MatrixXd solution = factors.solve(rhs);
  for (std::size_t t = 0; t < anchors.size(); ++t) {
    if (unknown[t] < 0) continue;
    for (int axis = 0; axis < 3; ++axis) corrections[t][axis] = solution(unknown[t], axis);
  }
  return corrections;
}

double residual(const PairMeasure& pair, const Vector3& beyond,
                const std::vector<Vector3>& corrections) {
  const Vector3& from = corrections[static_cast<std::size_t>(pair.first)];
  const Vector3& to = corrections[static_cast<std::size_t>(pair.second)];
  double sum = 0.0;
  for (int axis = 0; axis < 3; ++axis) {
    const double r = to[axis] - from[axis] - beyond[axis];
    sum += r * r;
  }
  return std::sqrt(sum);
}

// The kept pair to drop for its residual, or pairs.size() when every
// residual is within the threshold.
std::size_t worst_pair(const std::vector<PairMeasure>& pairs, const std::vector<Vector3>& beyond,
                       const std::vector<bool>& kept, const std::vector<Vector3>& corrections,
                       double threshold, double& worst) {
  std::vector<double> residuals(pairs.size(), 0.0);
  worst = 0.0;
  for (std::size_t p = 0; p < pairs.size(); ++p) {
    if (!kept[p]) continue;
    residuals[p] = residual(pairs[p], beyond[p], corrections);
    worst = std::max(worst, residuals[p]);
  }
  if (!(worst > threshold)) return pairs.size();
  for (std::size_t p = 0; p < pairs.size(); ++p) {
    if (kept[p] && residuals[p] > threshold && residuals[p] >= worst * (1.0 - tie_tolerance)) {
      worst = residuals[p];
      return p;
    }
  }
  return pairs.size();
}

// Per pair, whether it is a kept pair whose removal would split its group:
// Tarjan's low-link test, iterative so that long chains cannot exhaust the
// stack. Parallel pairs between the same two tiles are never bridges.
std::vector<bool> kept_bridges(std::size_t tiles, const std::vector<PairMeasure>& pairs,
                               const std::vector<bool>& kept) {
  std::vector<std::size_t> start(tiles + 1, 0);
  for (std::size_t p = 0; p < pairs.size(); ++p) {
    if (!kept[p]) continue;
    ++start[static_cast<std::size_t>(pairs[p].first) + 1];
    ++start[static_cast<std::size_t>(pairs[p].second) + 1];
  }
  for (std::size_t t = 0; t < tiles; ++t) start[t + 1] += start[t];
  std::vector<std::size_t> links(start[tiles]);  // pair indices around each tile
  std::vector<std::size_t> fill(start.begin(), start.end() - 1);
  for (std::size_t p = 0; p < pairs.size(); ++p) {
    if (!kept[p]) continue;
    links[fill[static_cast<std::size_t>(pairs[p].first)]++] = p;
    links[fill[static_cast<std::size_t>(pairs[p].second)]++] = p;
  }

  struct Frame {
    std::size_t tile;
    std::size_t via;   // the pair that led here (pairs.size() at a root)
    std::size_t next;  // next position in links
  };
  constexpr std::size_t unvisited = static_cast<std::size_t>(-1);
  std::vector<std::size_t> order(tiles, unvisited);
  std::vector<std::size_t> low(tiles, 0);
  std::vector<bool> bridge(pairs.size(), false);
  std::vector<Frame> stack;
  std::size_t clock = 0;
  for (std::size_t root = 0; root < tiles; ++root) {
    if (order[root] != unvisited) continue;
    order[root] = low[root] = clock++;
    stack.push_back({root, pairs.size(), start[root]});
    while (!stack.empty()) {
      Frame& frame = stack.back();
      const std::size_t tile = frame.tile;
      if (frame.next < start[tile + 1]) {
        const std::size_t p = links[frame.next++];
        if (p == frame.via) continue;
        const auto other = static_cast<std::size_t>(
            pairs[p].first == static_cast<std::int32_t>(tile) ? pairs[p].second : pairs[p].first);
        if (order[other] == unvisited) {
          order[other] = low[other] = clock++;
          stack.push_back({other, p, start[other]});
        } else {
          low[tile] = std::min(low[tile], order[other]);
        }
        continue;
      }
      const std::size_t via = frame.via;
      stack.pop_back();
      if (stack.empty()) break;
      const std::size_t parent = stack.back().tile;
      low[parent] = std::min(low[parent], low[tile]);
      if (low[tile] > order[parent]) bridge[via] = true;
    }
  }
  return bridge;
}

// Drops every kept bridge at a tile that lost a pair to the threshold;
// true when one was dropped.
bool drop_unconfirmed_bridges(std::size_t tiles, const std::vector<PairMeasure>& pairs,
                              PlacementSolution& solution) {
  std::vector<bool> challenged(tiles, false);
  for (const PairDrop& drop : solution.drops) {
    challenged[static_cast<std::size_t>(pairs[drop.pair].first)] = true;
    challenged[static_cast<std::size_t>(pairs[drop.pair].second)] = true;
  }
  const std::vector<bool> bridge = kept_bridges(tiles, pairs, solution.kept);
  bool dropped = false;
  for (std::size_t p = 0; p < pairs.size(); ++p) {
    if (!bridge[p]) continue;
    if (!challenged[static_cast<std::size_t>(pairs[p].first)] &&
        !challenged[static_cast<std::size_t>(pairs[p].second)]) {
      continue;
    }
    solution.kept[p] = false;
    solution.drops.push_back({p, DropReason::unconfirmed, 0.0});
    dropped = true;
  }
  return dropped;
}

std::vector<Vector3> solve_kept(const std::vector<PairMeasure>& pairs,
                                const std::vector<Vector3>& beyond, PlacementSolution& solution) {
  solution.anchors = group_anchors(solution.anchors.size(), pairs, solution.kept);
  return solve_corrections(solution.anchors, pairs, beyond, solution.kept);
}

PlacementSolution solve(const std::vector<Offset3>& nominal, const std::vector<PairMeasure>& pairs,
                        double threshold) {
  const std::vector<Vector3> beyond = displacements_beyond_nominal(nominal, pairs);
  PlacementSolution solution;
  solution.kept.assign(pairs.size(), true);
  solution.anchors.assign(nominal.size(), 0);
  std::vector<Vector3> corrections = solve_kept(pairs, beyond, solution);
  for (;;) {
    double worst = 0.0;
    const std::size_t p = worst_pair(pairs, beyond, solution.kept, corrections, threshold, worst);
    if (p == pairs.size()) break;
    solution.kept[p] = false;
    solution.drops.push_back({p, DropReason::residual, worst});
    corrections = solve_kept(pairs, beyond, solution);
  }
  if (!solution.drops.empty() && drop_unconfirmed_bridges(nominal.size(), pairs, solution)) {
    corrections = solve_kept(pairs, beyond, solution);
  }
  solution.corrections = corrections;
  solution.positions.resize(nominal.size());
  for (std::size_t t = 0; t < nominal.size(); ++t) {
    for (int axis = 0; axis < 3; ++axis) {
      solution.positions[t][axis] = static_cast<double>(nominal[t][axis]) + corrections[t][axis];
      if (!std::isfinite(solution.positions[t][axis])) fatal(unsolvable_message);
    }
  }
  return solution;
}

}  // namespace

PlacementSolution solve_placement(const std::vector<Offset3>& nominal,
                                  const std::vector<PairMeasure>& pairs, double threshold) {
  try {
    return solve(nominal, pairs, threshold);
  } catch (const std::bad_alloc&) {
    fatal("memory allocation error.");
  }
}

double rounded_offset(std::int32_t nominal, double correction) {
  const double whole = std::floor(correction);
  const double fraction = correction - whole;  // in [0, 1]
  const double below = static_cast<double>(nominal) + whole;
  if (std::abs(fraction - 0.5) <= tie_tolerance) return below + 0.5 > 0.0 ? below + 1.0 : below;
  return fraction > 0.5 ? below + 1.0 : below;
}

}  // namespace gridshift
