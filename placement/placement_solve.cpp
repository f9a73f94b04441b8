#include "placement/placement_solve.h"

#include <Eigen/OrderingMethods>
#include <Eigen/SparseCore>
#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>
#include <utility>

#include "common/fatal.h"
#include "placement/tile_groups.h"

namespace gridshift {

namespace {

constexpr double tie_tolerance = 1e-9;
// A pair whose leverage is this close to 1 is checked by no other pair.
constexpr double unchecked_margin = 1e-9;
constexpr const char* unsolvable_message = "weights or displacements out of range.";

// ---- The system ---------------------------------------------------------
//
// The system is solved by eliminating the tiles one at a time, each
// replaced by links between its neighbours. A link between two tiles holds
// a weight and the displacement of the later tile relative to the earlier
// one; eliminating tile v with links (w_k, m_k) to its later neighbours k
// (m_k: x[k] - x[v]) and weight sum W places v at the weighted mean of what
// they predict, x[v] = sum_k w_k (x[k] - m_k) / W, and joins every two of
// them, a before b, by a link of weight w_a w_b / W and displacement
// m_b - m_a. Joined links add their weights and take the weighted mean of
// their displacements. Anchors come last and are never eliminated.
//
// The tiles that are eliminated and their links are the same in every
// round (a dropped pair is a link of weight 0), so the order (approximate
// minimum degree, for little fill) and the links of every column are found
// once.

// The order of elimination and the links it makes, one column per tile
// eliminated: column k holds the positions of its later neighbours at its
// elimination, ascending, in rows[start[k] .. start[k + 1]).
struct Structure {
  std::size_t columns = 0;                // tiles eliminated; anchors follow
  std::vector<std::int32_t> tile_at;      // per position
  std::vector<std::int32_t> position_of;  // per tile
  std::vector<std::size_t> start;         // per column, and one past the last
  std::vector<std::int32_t> rows;         // per link
  // Per column k, the links of earlier columns that end at k: their indices
  // into rows, in link_start[k] .. link_start[k + 1] of links_to, each with
  // the earlier column that holds it.
  std::vector<std::size_t> link_start;
  std::vector<std::size_t> links_to;
  std::vector<std::int32_t> link_column;
};

// One round's numbers, per link and per column of the structure.
struct Factor {
  std::vector<double> weight;      // per link
  std::vector<Vector3> measured;   // per link: x[row] - x[column]
  std::vector<double> total;       // per column: the weight sum
  std::vector<double> resistance;  // per link: effective resistance between its tiles
};

// Per pair, the measured displacement minus the one the nominal offsets
// give: the system is solved in corrections to the nominal offsets, small
// numbers whatever the offsets are.
std::vector<Vector3> displacements_beyond_nominal(const std::vector<Offset3>& nominal,
                                                  const std::vector<PairMeasure>& pairs) {
  std::vector<Vector3> beyond(pairs.size());
  for (std::size_t p = 0; p < pairs.size(); ++p) {
    const Offset3& from = nominal[static_cast<std::size_t>(pairs[p].first)];
    const Offset3& to = nominal[static_cast<std::size_t>(pairs[p].second)];
    for (std::size_t axis = 0; axis < 3; ++axis) {
      beyond[p][axis] = pairs[p].displacement[axis] -
                        (static_cast<double>(to[axis]) - static_cast<double>(from[axis]));
    }
  }
  return beyond;
}

// The weights scaled by one power of two, the largest into [1, 2): exact.
// A weight that would fall below the smallest normal number (more than
// about 1e300 below the largest) is refused.
std::vector<double> scaled_weights(const std::vector<PairMeasure>& pairs) {
  double largest = 0.0;
  for (const PairMeasure& pair : pairs) largest = std::max(largest, pair.weight);
  std::vector<double> weights(pairs.size());
  const int exponent = largest > 0.0 ? std::ilogb(largest) : 0;
  for (std::size_t p = 0; p < pairs.size(); ++p) {
    weights[p] = std::ldexp(pairs[p].weight, -exponent);
    if (!std::isnormal(weights[p])) fatal(unsolvable_message);
  }
  return weights;
}

// The tiles other than anchors in an order of approximate minimum degree
// of the graph of pairs between them, then the anchors in tile order.
void order_tiles(const std::vector<PairMeasure>& pairs, const std::vector<std::int32_t>& anchors,
                 Structure& structure) {
  const std::size_t tiles = anchors.size();
  std::vector<std::int32_t> compact(tiles, -1);
  std::vector<std::int32_t> eliminated;
  for (std::size_t t = 0; t < tiles; ++t) {
    if (anchors[t] != static_cast<std::int32_t>(t)) {
      compact[t] = static_cast<std::int32_t>(eliminated.size());
      eliminated.push_back(static_cast<std::int32_t>(t));
    }
  }
  const auto n = static_cast<Eigen::Index>(eliminated.size());
  std::vector<Eigen::Triplet<double, Eigen::Index>> pattern;
  for (Eigen::Index k = 0; k < n; ++k) pattern.emplace_back(k, k, 1.0);
  for (const PairMeasure& pair : pairs) {
    const std::int32_t a = compact[static_cast<std::size_t>(pair.first)];
    const std::int32_t b = compact[static_cast<std::size_t>(pair.second)];
    if (a < 0 || b < 0) continue;
    pattern.emplace_back(a, b, 1.0);
    pattern.emplace_back(b, a, 1.0);
  }
  Eigen::SparseMatrix<double, Eigen::ColMajor, Eigen::Index> matrix(n, n);
  matrix.setFromTriplets(pattern.begin(), pattern.end());
  Eigen::PermutationMatrix<Eigen::Dynamic, Eigen::Dynamic, Eigen::Index> order;
  Eigen::AMDOrdering<Eigen::Index> amd;
  amd(matrix, order);
  structure.columns = eliminated.size();
  structure.tile_at.clear();
  for (Eigen::Index k = 0; k < n; ++k) {
    structure.tile_at.push_back(eliminated[static_cast<std::size_t>(order.indices()[k])]);
  }
  for (std::size_t t = 0; t < tiles; ++t) {
    if (anchors[t] == static_cast<std::int32_t>(t)) {
      structure.tile_at.push_back(static_cast<std::int32_t>(t));
    }
  }
  structure.position_of.assign(tiles, 0);
  for (std::size_t k = 0; k < tiles; ++k) {
    structure.position_of[static_cast<std::size_t>(structure.tile_at[k])] =
        static_cast<std::int32_t>(k);
  }
}

// The links of every column: the later neighbours of its tile, and those of
// every column whose first later neighbour it is (its children in the
// elimination tree), itself left out.
void find_links(const std::vector<PairMeasure>& pairs, Structure& structure) {
  const std::size_t tiles = structure.tile_at.size();
  const std::size_t columns = structure.columns;
  std::vector<std::vector<std::int32_t>> neighbours(columns);
  for (const PairMeasure& pair : pairs) {
    std::int32_t a = structure.position_of[static_cast<std::size_t>(pair.first)];
    std::int32_t b = structure.position_of[static_cast<std::size_t>(pair.second)];
    if (b < a) std::swap(a, b);
    if (static_cast<std::size_t>(a) < columns) neighbours[static_cast<std::size_t>(a)].push_back(b);
  }
  std::vector<std::vector<std::size_t>> children(columns);
  std::vector<std::size_t> mark(tiles, columns);
  structure.start.assign(1, 0);
  structure.rows.clear();
  for (std::size_t k = 0; k < columns; ++k) {
    const std::size_t first = structure.rows.size();
    const auto take = [&](std::int32_t row) {
      if (mark[static_cast<std::size_t>(row)] == k) return;
      mark[static_cast<std::size_t>(row)] = k;
      structure.rows.push_back(row);
    };
    for (const std::int32_t row : neighbours[k]) take(row);
    for (const std::size_t child : children[k]) {
      for (std::size_t e = structure.start[child]; e < structure.start[child + 1]; ++e) {
        if (static_cast<std::size_t>(structure.rows[e]) != k) take(structure.rows[e]);
      }
    }
    std::sort(structure.rows.begin() + static_cast<std::ptrdiff_t>(first), structure.rows.end());
    structure.start.push_back(structure.rows.size());
    if (structure.rows.size() > first &&
        static_cast<std::size_t>(structure.rows[first]) < columns) {
      children[static_cast<std::size_t>(structure.rows[first])].push_back(k);
    }
  }
  structure.link_start.assign(columns + 1, 0);
  for (const std::int32_t row : structure.rows) {
    if (static_cast<std::size_t>(row) < columns)
      ++structure.link_start[static_cast<std::size_t>(row) + 1];
  }
  for (std::size_t k = 0; k < columns; ++k) structure.link_start[k + 1] += structure.link_start[k];
  structure.links_to.assign(structure.link_start[columns], 0);
  structure.link_column.assign(structure.link_start[columns], 0);
  std::vector<std::size_t> fill(structure.link_start.begin(), structure.link_start.end() - 1);
  for (std::size_t k = 0; k < columns; ++k) {
    for (std::size_t e = structure.start[k]; e < structure.start[k + 1]; ++e) {
      const auto row = static_cast<std::size_t>(structure.rows[e]);
      if (row >= columns) continue;
      structure.links_to[fill[row]] = e;
      structure.link_column[fill[row]++] = static_cast<std::int32_t>(k);
    }
  }
}

Structure system_structure(const std::vector<PairMeasure>& pairs,
                           const std::vector<std::int32_t>& anchors) {
  Structure structure;
  order_tiles(pairs, anchors, structure);
  find_links(pairs, structure);
  return structure;
}

// The link of column `column` that ends at position `row`.
std::size_t link_index(const Structure& structure, std::int32_t column, std::int32_t row) {
  const auto first = structure.rows.begin() +
                     static_cast<std::ptrdiff_t>(structure.start[static_cast<std::size_t>(column)]);
  const auto last =
      structure.rows.begin() +
      static_cast<std::ptrdiff_t>(structure.start[static_cast<std::size_t>(column) + 1]);
  return static_cast<std::size_t>(std::lower_bound(first, last, row) - structure.rows.begin());
}

// The weight of the link joining two neighbours of an eliminated tile:
// w_a w_b / total, alike whichever comes first.
double joined_weight(double a, double b, double total) {
  return std::min(a, b) * (std::max(a, b) / total);
}

// Per link, the weight sum of the kept pairs between its tiles and the sum
// of each weight times its displacement, in the order given.
void add_kept_pairs(const Structure& structure, const std::vector<PairMeasure>& pairs,
                    const std::vector<Vector3>& beyond, const std::vector<double>& weights,
                    const std::vector<bool>& kept, std::vector<double>& weight,
                    std::vector<Vector3>& weighted) {
  for (std::size_t p = 0; p < pairs.size(); ++p) {
    if (!kept[p]) continue;
    std::int32_t a = structure.position_of[static_cast<std::size_t>(pairs[p].first)];
    std::int32_t b = structure.position_of[static_cast<std::size_t>(pairs[p].second)];
    double sign = 1.0;
    if (b < a) {
      std::swap(a, b);
      sign = -1.0;
    }
    const std::size_t e = link_index(structure, a, b);
    weight[e] += weights[p];
    for (std::size_t axis = 0; axis < 3; ++axis) {
      weighted[e][axis] += weights[p] * (sign * beyond[p][axis]);
    }
  }
}

// Every column in order, each from its own kept pairs and the links that
// the columns before it joined (gathered in dense scratch by position).
// A column needs a normal weight sum; a link of weight 0 has no say.
Factor factorise(const Structure& structure, const std::vector<PairMeasure>& pairs,
                 const std::vector<Vector3>& beyond, const std::vector<double>& weights,
                 const std::vector<bool>& kept) {
  Factor factor;
  const std::size_t links = structure.rows.size();
  factor.weight.assign(links, 0.0);
  factor.measured.assign(links, Vector3{});
  factor.total.assign(structure.columns, 0.0);
  add_kept_pairs(structure, pairs, beyond, weights, kept, factor.weight, factor.measured);
  std::vector<double> weight_at(structure.tile_at.size(), 0.0);
  std::vector<Vector3> weighted_at(structure.tile_at.size(), Vector3{});
  for (std::size_t k = 0; k < structure.columns; ++k) {
    for (std::size_t e = structure.start[k]; e < structure.start[k + 1]; ++e) {
      weight_at[static_cast<std::size_t>(structure.rows[e])] = factor.weight[e];
      weighted_at[static_cast<std::size_t>(structure.rows[e])] = factor.measured[e];
    }
    for (std::size_t l = structure.link_start[k]; l < structure.link_start[k + 1]; ++l) {
      const auto earlier = static_cast<std::size_t>(structure.link_column[l]);
      const std::size_t own = structure.links_to[l];
      const double to_own = factor.weight[own];
      if (to_own == 0.0) continue;
      const Vector3& own_measured = factor.measured[own];
      for (std::size_t e = own + 1; e < structure.start[earlier + 1]; ++e) {
        const double w = joined_weight(to_own, factor.weight[e], factor.total[earlier]);
        const auto row = static_cast<std::size_t>(structure.rows[e]);
        weight_at[row] += w;
        for (std::size_t axis = 0; axis < 3; ++axis) {
          weighted_at[row][axis] += w * (factor.measured[e][axis] - own_measured[axis]);
        }
      }
    }
    double total = 0.0;
    for (std::size_t e = structure.start[k]; e < structure.start[k + 1]; ++e) {
      const auto row = static_cast<std::size_t>(structure.rows[e]);
      const double w = weight_at[row];
      factor.weight[e] = w;
      for (std::size_t axis = 0; axis < 3; ++axis) {
        factor.measured[e][axis] = w > 0.0 ? weighted_at[row][axis] / w : 0.0;
      }
      total += w;
      weight_at[row] = 0.0;
      weighted_at[row] = Vector3{};
    }
    if (!std::isnormal(total)) fatal(unsolvable_message);
    factor.total[k] = total;
  }
  return factor;
}

// The corrections, back from the last column to the first; the anchors'
// are 0.
std::vector<Vector3> back_substitute(const Structure& structure, const Factor& factor) {
  std::vector<Vector3> at(structure.tile_at.size(), Vector3{});  // per position
  for (std::size_t k = structure.columns; k-- > 0;) {
    Vector3 sum{};
    for (std::size_t e = structure.start[k]; e < structure.start[k + 1]; ++e) {
      const Vector3& there = at[static_cast<std::size_t>(structure.rows[e])];
      for (std::size_t axis = 0; axis < 3; ++axis) {
        sum[axis] += factor.weight[e] * (there[axis] - factor.measured[e][axis]);
      }
    }
    for (std::size_t axis = 0; axis < 3; ++axis) at[k][axis] = sum[axis] / factor.total[k];
  }
  std::vector<Vector3> corrections(at.size());
  for (std::size_t k = 0; k < at.size(); ++k) {
    corrections[static_cast<std::size_t>(structure.tile_at[k])] = at[k];
  }
  return corrections;
}

// The effective resistance between each column's tile and each of its
// later neighbours, back from the last column. With the shares
// l_k = w_k / W of a column's links, and R among its neighbours known
// already (every two of them are linked, in the column of the earlier):
//   R(v, k) = 1 / W + sum_l l_l R(l, k) - sum_{l<m} l_l l_m R(l, m).
void add_resistances(const Structure& structure, Factor& factor) {
  factor.resistance.assign(structure.rows.size(), 0.0);
  std::vector<double> dense(structure.tile_at.size(), 0.0);  // per position
  std::vector<double> share;
  std::vector<double> toward;  // sum_l l_l R(l, k)
  for (std::size_t k = structure.columns; k-- > 0;) {
    const std::size_t first = structure.start[k];
    const std::size_t count = structure.start[k + 1] - first;
    share.assign(count, 0.0);
    toward.assign(count, 0.0);
    for (std::size_t i = 0; i < count; ++i) share[i] = factor.weight[first + i] / factor.total[k];
    double among = 0.0;  // sum_{l<m} l_l l_m R(l, m)
    for (std::size_t i = 0; i < count; ++i) {
      const auto earlier = static_cast<std::size_t>(structure.rows[first + i]);
      if (earlier >= structure.columns) continue;  // an anchor: the last of its group
      for (std::size_t e = structure.start[earlier]; e < structure.start[earlier + 1]; ++e) {
        dense[static_cast<std::size_t>(structure.rows[e])] = factor.resistance[e];
      }
      for (std::size_t j = i + 1; j < count; ++j) {
        const double r = dense[static_cast<std::size_t>(structure.rows[first + j])];
        among += share[i] * share[j] * r;
        toward[i] += share[j] * r;
        toward[j] += share[i] * r;
      }
    }
    for (std::size_t i = 0; i < count; ++i) {
      factor.resistance[first + i] = 1.0 / factor.total[k] + toward[i] - among;
    }
  }
}

// The effective resistance between the two tiles of a pair.
double pair_resistance(const Structure& structure, const Factor& factor, const PairMeasure& pair) {
  std::int32_t a = structure.position_of[static_cast<std::size_t>(pair.first)];
  std::int32_t b = structure.position_of[static_cast<std::size_t>(pair.second)];
  if (b < a) std::swap(a, b);
  return factor.resistance[link_index(structure, a, b)];
}

// ---- Groups and bridges -------------------------------------------------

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

// ---- The rounds ---------------------------------------------------------

struct Candidate {
  std::size_t pair;
  double residual;  // against the solution without the pair
  double weight;    // scaled
};

double residual(const PairMeasure& pair, const Vector3& beyond,
                const std::vector<Vector3>& corrections) {
  const Vector3& from = corrections[static_cast<std::size_t>(pair.first)];
  const Vector3& to = corrections[static_cast<std::size_t>(pair.second)];
  double sum = 0.0;
  for (std::size_t axis = 0; axis < 3; ++axis) {
    const double r = to[axis] - from[axis] - beyond[axis];
    sum += r * r;
  }
  return std::sqrt(sum);
}

// The kept pairs checked by other pairs whose residual against the
// solution without them exceeds the threshold, in the order given.
std::vector<Candidate> candidates(const std::vector<PairMeasure>& pairs,
                                  const std::vector<Vector3>& beyond,
                                  const std::vector<double>& weights, const std::vector<bool>& kept,
                                  const Structure& structure, const Factor& factor,
                                  const std::vector<Vector3>& corrections, double threshold) {
  const std::vector<bool> bridge = kept_bridges(structure.tile_at.size(), pairs, kept);
  std::vector<Candidate> found;
  for (std::size_t p = 0; p < pairs.size(); ++p) {
    if (!kept[p] || bridge[p]) continue;
    const double free = 1.0 - weights[p] * pair_resistance(structure, factor, pairs[p]);
    if (!(free > unchecked_margin)) continue;
    const double alone = residual(pairs[p], beyond[p], corrections) / free;
    if (alone > threshold) found.push_back({p, alone, weights[p]});
  }
  return found;
}

// Between residuals within the tie tolerance (all pairs of one loop have
// the same residual against the others): the lower weight, then the pair
// given first.
bool tie_before(const Candidate& a, const Candidate& b) {
  return a.weight != b.weight ? a.weight < b.weight : a.pair < b.pair;
}

// The candidates in rank order: by residual, largest first, then each run
// of residuals within the tie tolerance of the run's first in tie order.
void rank(std::vector<Candidate>& found) {
  std::sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
    return a.residual != b.residual ? a.residual > b.residual : tie_before(a, b);
  });
  for (std::size_t start = 0; start < found.size();) {
    std::size_t end = start + 1;
    const double lowest = found[start].residual * (1.0 - tie_tolerance);
    while (end < found.size() && found[end].residual >= lowest) ++end;
    std::sort(found.begin() + static_cast<std::ptrdiff_t>(start),
              found.begin() + static_cast<std::ptrdiff_t>(end), tie_before);
    start = end;
  }
}

// The ranked candidates that share no tile with a candidate ranked above
// them, in rank order.
std::vector<Candidate> tile_disjoint(const std::vector<Candidate>& ranked,
                                     const std::vector<PairMeasure>& pairs, std::size_t tiles) {
  std::vector<bool> reached(tiles, false);
  std::vector<Candidate> chosen;
  for (const Candidate& c : ranked) {
    const auto first = static_cast<std::size_t>(pairs[c.pair].first);
    const auto second = static_cast<std::size_t>(pairs[c.pair].second);
    if (!reached[first] && !reached[second]) chosen.push_back(c);
    reached[first] = reached[second] = true;
  }
  return chosen;
}

// Drops the chosen pairs (in rank order) except those that would split a
// group together with the others: among the chosen pairs whose tiles the
// kept pairs without the chosen ones do not join, from the lowest ranked
// up, each that still joins two parts is kept. The first stays dropped: it
// is no bridge of the kept pairs.
void drop_chosen(const std::vector<Candidate>& chosen, const std::vector<PairMeasure>& pairs,
                 std::size_t round, PlacementSolution& solution) {
  for (const Candidate& c : chosen) solution.kept[c.pair] = false;
  std::vector<std::int32_t> parent = single_groups(solution.anchors.size());
  for (std::size_t p = 0; p < pairs.size(); ++p) {
    if (solution.kept[p]) join(parent, pairs[p].first, pairs[p].second);
  }
  std::vector<std::size_t> joining;
  for (std::size_t k = 0; k < chosen.size(); ++k) {
    const PairMeasure& pair = pairs[chosen[k].pair];
    if (find_root(parent, pair.first) != find_root(parent, pair.second)) joining.push_back(k);
  }
  for (std::size_t k = joining.size(); k-- > 0;) {
    const PairMeasure& pair = pairs[chosen[joining[k]].pair];
    if (join(parent, pair.first, pair.second)) solution.kept[chosen[joining[k]].pair] = true;
  }
  for (const Candidate& c : chosen) {
    if (!solution.kept[c.pair]) solution.drops.push_back({c.pair, c.residual, round});
  }
}

PlacementSolution solve(const std::vector<Offset3>& nominal, const std::vector<PairMeasure>& pairs,
                        double threshold) {
  const std::vector<Vector3> beyond = displacements_beyond_nominal(nominal, pairs);
  const std::vector<double> weights = scaled_weights(pairs);
  PlacementSolution solution;
  solution.kept.assign(pairs.size(), true);
  solution.anchors = group_anchors(nominal.size(), pairs);
  const Structure structure = system_structure(pairs, solution.anchors);
  for (;;) {
    ++solution.rounds;
    Factor factor = factorise(structure, pairs, beyond, weights, solution.kept);
    solution.corrections = back_substitute(structure, factor);
    add_resistances(structure, factor);
    std::vector<Candidate> found = candidates(pairs, beyond, weights, solution.kept, structure,
                                              factor, solution.corrections, threshold);
    if (found.empty()) break;
    rank(found);
    drop_chosen(tile_disjoint(found, pairs, nominal.size()), pairs, solution.rounds, solution);
  }
  solution.positions.resize(nominal.size());
  for (std::size_t t = 0; t < nominal.size(); ++t) {
    for (std::size_t axis = 0; axis < 3; ++axis) {
      solution.positions[t][axis] =
          static_cast<double>(nominal[t][axis]) + solution.corrections[t][axis];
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
  } catch (const std::length_error&) {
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
