/*
 * Overlap statistics become a gain and an offset per tile in two solves whose order is fixed,
 * since the offset targets are built from means already scaled by the solved gains. Both solves
 * take the same usable pairs, so the anchors found once hold for both.
 */
#include "placement/tile_gains.h"

#include <cmath>

#include "common/fatal.h"
#include "placement/difference_solve.h"

namespace gridshift {

namespace {

constexpr const char* out_of_range = "gains or offsets out of range.";

}  // namespace

PairUse pair_use(const OverlapMoments& moments) {
  if (moments.count == 0) return PairUse::no_overlap;
  // Written as a negated comparison so that NaN is refused as well. A pair that passes has
  // positive sums for the square root and logarithms later.
  if (!(moments.squares_first > 0.0)) return PairUse::first_constant;
  if (!(moments.squares_second > 0.0)) return PairUse::second_constant;
  if (!(moments.products > 0.0)) return PairUse::not_correlated;
  return PairUse::used;
}

TileGains solve_tile_gains(std::size_t tiles, const std::vector<PlacementPair>& pairs,
                           const std::vector<OverlapMoments>& moments) {
  TileGains result;
  result.uses.resize(pairs.size());
  std::vector<PairDifference> log_gains;
  std::vector<std::size_t> used;
  for (std::size_t p = 0; p < pairs.size(); ++p) {
    const OverlapMoments& m = moments[p];
    result.uses[p] = pair_use(m);
    if (result.uses[p] != PairUse::used) continue;
    const double correlation = m.products / std::sqrt(m.squares_first * m.squares_second);
    const double weight = static_cast<double>(m.count) * correlation * correlation;
    // With sums 100 and 400 the target is 0.5 ln 4 = ln 2, so beside a first tile of gain 1 the
    // second gets gain 0.5.
    const double target = 0.5 * (std::log(m.squares_second) - std::log(m.squares_first));
    // Also catches a product of squares that overflowed or underflowed above, which makes the
    // weight zero or not finite.
    if (!(weight > 0.0) || !std::isfinite(weight) || !std::isfinite(target)) fatal(out_of_range);
    log_gains.push_back({pairs[p].first, pairs[p].second, weight, target});
    used.push_back(p);
  }
  result.anchors = difference_anchors(tiles, log_gains);

  const std::vector<double> logs = solve_differences(tiles, log_gains, out_of_range);
  result.gains.resize(tiles);
  for (std::size_t t = 0; t < tiles; ++t) {
    result.gains[t] = std::exp(-logs[t]);
    if (!(result.gains[t] > 0.0) || !std::isfinite(result.gains[t])) fatal(out_of_range);
  }

  std::vector<PairDifference> offsets;
  for (const std::size_t p : used) {
    const OverlapMoments& m = moments[p];
    // With gains 1 and 0.5 and means 50 and 120 the target is 50 - 60 = -10.
    const double first = result.gains[static_cast<std::size_t>(pairs[p].first)] * m.mean_first;
    const double second = result.gains[static_cast<std::size_t>(pairs[p].second)] * m.mean_second;
    if (!std::isfinite(first - second)) fatal(out_of_range);
    offsets.push_back(
        {pairs[p].first, pairs[p].second, static_cast<double>(m.count), first - second});
  }
  result.offsets = solve_differences(tiles, offsets, out_of_range);
  return result;
}

}  // namespace gridshift
