#include "placement/tile_gains.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace gridshift {
namespace {

// The moments of an overlap that shows a scene of the given mean and
// variance (per position) in tiles of these gains and offsets, without noise.
OverlapMoments seen(std::int64_t count, double mean, double variance, double gain_first,
                    double offset_first, double gain_second, double offset_second) {
  OverlapMoments m;
  m.count = count;
  m.mean_first = gain_first * mean + offset_first;
  m.mean_second = gain_second * mean + offset_second;
  const double n = static_cast<double>(count);
  m.squares_first = n * gain_first * gain_first * variance;
  m.squares_second = n * gain_second * gain_second * variance;
  m.products = n * gain_first * gain_second * variance;
  return m;
}

TEST(TileGains, NoiseFreeOverlapsGiveTheGainsAndOffsetsBack) {
  // Four tiles in a square, each pair's overlap at its own brightness.
  const double gain[] = {1.0, 1.25, 0.8, 1.1};
  const double offset[] = {0.0, -120.0, 95.0, 40.0};
  const std::vector<PlacementPair> pairs = {{0, 1}, {0, 2}, {1, 3}, {2, 3}, {0, 3}};
  std::vector<OverlapMoments> moments;
  double mean = 2000.0;
  for (const PlacementPair& p : pairs) {
    moments.push_back(
        seen(500, mean, 9e4, gain[p.first], offset[p.first], gain[p.second], offset[p.second]));
    mean += 350.0;
  }
  const TileGains gains = solve_tile_gains(4, pairs, moments);
  for (int t = 0; t < 4; ++t) {
    // a g = 1 and a o + b = 0: every tile back on tile 0's values.
    EXPECT_NEAR(gains.gains[t] * gain[t], 1.0, 1e-12) << t;
    EXPECT_NEAR(gains.gains[t] * offset[t] + gains.offsets[t], 0.0, 1e-9) << t;
    EXPECT_EQ(gains.anchors[t], 0);
  }
  for (const PairUse use : gains.uses) EXPECT_EQ(use, PairUse::used);
}

TEST(TileGains, PairsWithoutCommonVariationAreLeftOut) {
  const std::vector<PlacementPair> pairs = {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}};
  std::vector<OverlapMoments> moments = {
      seen(100, 500.0, 100.0, 1.0, 0.0, 2.0, 10.0),  // used: tile 1 = 2 tile 0 + 10
      OverlapMoments{},                              // no overlap
      seen(100, 500.0, 0.0, 1.0, 0.0, 1.0, 0.0),     // constant in both
      seen(100, 500.0, 100.0, 1.0, 0.0, 1.0, 0.0),   // used
      seen(100, 500.0, 100.0, 1.0, 0.0, 1.0, 0.0)};
  moments[4].products = -moments[4].products;  // anticorrelated
  moments[2].squares_second = 4.0;             // only the first tile constant
  const TileGains gains = solve_tile_gains(6, pairs, moments);
  EXPECT_EQ(gains.uses,
            (std::vector<PairUse>{PairUse::used, PairUse::no_overlap, PairUse::first_constant,
                                  PairUse::used, PairUse::not_correlated}));
  EXPECT_EQ(gains.anchors, (std::vector<std::int32_t>{0, 0, 2, 3, 3, 5}));
  EXPECT_NEAR(gains.gains[1], 0.5, 1e-12);
  EXPECT_NEAR(gains.offsets[1], -5.0, 1e-9);
  for (const int t : {2, 3, 4, 5}) {
    EXPECT_NEAR(gains.gains[t], 1.0, 1e-12) << t;
    EXPECT_NEAR(gains.offsets[t], 0.0, 1e-9) << t;
  }
  moments[2].squares_first = 4.0;
  moments[2].squares_second = 0.0;
  EXPECT_EQ(solve_tile_gains(6, pairs, moments).uses[2], PairUse::second_constant);
}

}  // namespace
}  // namespace gridshift
