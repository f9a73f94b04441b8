#include "placement/placement_solve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace gridshift {
namespace {

// The expected positions are worked out by hand, so nothing but rounding may separate them from
// the solver's.
constexpr double tolerance = 1e-9;

// The displacement is the second tile's position minus the first's: pair(2, 1, {-101, -2, 3}) puts
// tile 2 at 101 beyond tile 1 along x. Pairs given no weight count equally.
PairMeasure pair(std::int32_t first, std::int32_t second, Vector3 d, double weight = 1.0) {
  PairMeasure p;
  p.first = first;
  p.second = second;
  p.displacement = d;
  p.weight = weight;
  return p;
}

// The displacement of tile j relative to tile i for tiles at these positions.
Vector3 between(const Vector3& from, const Vector3& to) {
  return {to[0] - from[0], to[1] - from[1], to[2] - from[2]};
}

// The size is checked first because the loop indexes both lists by tile. A failed ASSERT returns
// from this helper alone; the calling test goes on with its next line.
void expect_positions(const PlacementSolution& solution, const std::vector<Vector3>& expected) {
  ASSERT_EQ(solution.positions.size(), expected.size());
  for (std::size_t t = 0; t < expected.size(); ++t) {
    for (int axis = 0; axis < 3; ++axis) {
      EXPECT_NEAR(solution.positions[t][axis], expected[t][axis], tolerance)
          << "tile " << t << " axis " << axis;
    }
  }
}

struct ExpectedDrop {
  std::size_t pair;
  std::size_t round;
};

void expect_drops(const PlacementSolution& solution, const std::vector<ExpectedDrop>& expected) {
  ASSERT_EQ(solution.drops.size(), expected.size());
  for (std::size_t k = 0; k < expected.size(); ++k) {
    EXPECT_EQ(solution.drops[k].pair, expected[k].pair) << "drop " << k;
    EXPECT_EQ(solution.drops[k].round, expected[k].round) << "drop " << k;
    EXPECT_EQ(solution.kept[expected[k].pair], false) << "drop " << k;
  }
  std::size_t kept = 0;
  for (const bool k : solution.kept) kept += k ? 1 : 0;
  EXPECT_EQ(kept + expected.size(), solution.kept.size());
}

TEST(PlacementSolve, ChainFollowsEveryPairFromTileZero) {
  // Nominal offsets a few voxels off; pairs in both orientations.
  const std::vector<Offset3> nominal = {{5, -3, 2}, {100, 0, 0}, {200, 2, 1}, {290, -1, 0}};
  const std::vector<PairMeasure> pairs = {pair(0, 1, {97, 4, -1}), pair(2, 1, {-101, -2, 3}),
                                          pair(2, 3, {99, 1, -4})};
  const PlacementSolution solution = solve_placement(nominal, pairs, 0.5);
  expect_positions(solution, {{5, -3, 2}, {102, 1, 1}, {203, 3, -2}, {302, 4, -6}});
  expect_drops(solution, {});
  EXPECT_EQ(solution.anchors, (std::vector<std::int32_t>{0, 0, 0, 0}));
  EXPECT_EQ(solution.rounds, 1u);
}

TEST(PlacementSolve, TreeGivesThePathSumsWhateverTheWeights) {
  // Weights 1e150 apart and fractional displacements: in a tree every pair
  // is met exactly, so the weights must not matter at all.
  const std::vector<Offset3> nominal = {{0, 0, 0}, {10, 0, 0}, {20, 0, 0}, {30, 0, 0}, {10, 10, 0}};
  const std::vector<PairMeasure> pairs = {
      pair(0, 1, {10.3, 0.4, -0.2}, 1e150), pair(2, 1, {-9.6, -1.3, -0.45}, 1e-150),
      pair(2, 3, {11.2, -0.6, 0.3}, 1.0), pair(4, 1, {0.1, -10.2, 0.7}, 3e100)};
  const PlacementSolution solution = solve_placement(nominal, pairs, 1e-3);
  expect_positions(
      solution,
      {{0, 0, 0}, {10.3, 0.4, -0.2}, {19.9, 1.7, 0.25}, {31.1, 1.1, 0.55}, {10.2, 10.6, -0.9}});
  expect_drops(solution, {});
}

TEST(PlacementSolve, ParallelPairsGiveTheWeightedMean) {
  const std::vector<Offset3> nominal = {{0, 0, 0}, {10, 0, 0}};
  // Tile 1 at 11 (weight 3), at 12 (weight 1), and from the other side at 11.
  const std::vector<PairMeasure> pairs = {pair(0, 1, {11, 0, 0}, 3.0), pair(0, 1, {12, 0, 0}, 1.0),
                                          pair(1, 0, {-11, 0, 0}, 4.0)};
  const PlacementSolution solution = solve_placement(nominal, pairs, 1.5);
  expect_positions(solution, {{0, 0, 0}, {11.125, 0, 0}});
  expect_drops(solution, {});
}

TEST(PlacementSolve, CompleteSquareDropsItsOneInconsistentPair) {
  const std::vector<Vector3> truth = {{0, 0, 0}, {50, 1, 0}, {-1, 49, 2}, {51, 48, 1}};
  const std::vector<Offset3> nominal = {{0, 0, 0}, {48, 0, 0}, {0, 50, 0}, {50, 50, 0}};
  std::vector<PairMeasure> pairs;
  for (std::int32_t i = 0; i < 4; ++i) {
    for (std::int32_t j = i + 1; j < 4; ++j)
      pairs.push_back(pair(i, j, between(truth[i], truth[j])));
  }
  pairs[4].displacement[1] += 8;  // pair 1 3
  const PlacementSolution solution = solve_placement(nominal, pairs, 2.5);
  expect_drops(solution, {{4, 1}});
  // Against the solution without it, which the other pairs fit exactly.
  EXPECT_NEAR(solution.drops[0].residual, 8.0, tolerance);
  expect_positions(solution, truth);
  EXPECT_EQ(solution.rounds, 2u);
}

TEST(PlacementSolve, LoopWithOneInconsistentPairLosesOnlyItsLightestPair) {
  // A loop 0-1-2-3-0 whose pair 2 3 is 6 off along x. Against the others,
  // every pair of a single loop is off by the same 6: the lightest goes, and
  // the three left are each the last link of a tile, checked by nothing.
  // Pairs 0 1 and 2 3 share no tile and both lead; dropped together they
  // would split the loop, so the lower ranked of them stays.
  const std::vector<Vector3> truth = {{0, 0, 0}, {40, 0, 0}, {40, 40, 0}, {0, 40, 0}};
  const std::vector<Offset3> nominal = {{0, 0, 0}, {41, 1, 0}, {39, 42, 1}, {2, 38, 0}};
  std::vector<PairMeasure> pairs = {
      pair(0, 1, between(truth[0], truth[1]), 2.0), pair(1, 2, between(truth[1], truth[2]), 2.0),
      pair(2, 3, between(truth[2], truth[3]), 1.0), pair(3, 0, between(truth[3], truth[0]), 2.0)};
  pairs[2].displacement[0] += 6;
  const PlacementSolution solution = solve_placement(nominal, pairs, 1.5);
  expect_drops(solution, {{2, 1}});
  EXPECT_NEAR(solution.drops[0].residual, 6.0, tolerance);
  expect_positions(solution, truth);
  EXPECT_EQ(solution.anchors, (std::vector<std::int32_t>{0, 0, 0, 0}));
}

TEST(PlacementSolve, EqualResidualsAndWeightsDropThePairGivenFirst) {
  // A triangle that does not close by 3 along z: against the other two,
  // every pair is 3 off.
  const std::vector<Offset3> nominal = {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}};
  const std::vector<PairMeasure> pairs = {pair(1, 2, {-10, 10, 1}), pair(2, 0, {0, -10, 1}),
                                          pair(0, 1, {10, 0, 1})};
  const PlacementSolution solution = solve_placement(nominal, pairs, 0.9);
  expect_drops(solution, {{0, 1}});
  EXPECT_NEAR(solution.drops[0].residual, 3.0, tolerance);
  expect_positions(solution, {{0, 0, 0}, {10, 0, 1}, {0, 10, -1}});
}

TEST(PlacementSolve, TileKeepsItsLastPair) {
  // Tiles 0, 1, 2 agree; tile 3's three pairs point three ways. Two go for
  // their residuals, one per round as they share tile 3; the last one
  // places the tile: nothing is left to check it.
  const std::vector<Vector3> truth = {{0, 0, 0}, {30, 2, 0}, {1, 31, 0}};
  const std::vector<Offset3> nominal = {{0, 0, 0}, {30, 0, 0}, {0, 30, 0}, {30, 30, 0}};
  const std::vector<PairMeasure> pairs = {pair(0, 1, between(truth[0], truth[1])),
                                          pair(0, 2, between(truth[0], truth[2])),
                                          pair(1, 2, between(truth[1], truth[2])),
                                          pair(0, 3, {36, 25, 3}),
                                          pair(1, 3, {-5, 33, -2}),
                                          pair(2, 3, {29, -6, 0})};
  const PlacementSolution solution = solve_placement(nominal, pairs, 1.0);
  expect_drops(solution, {{4, 1}, {3, 2}});
  expect_positions(solution, {truth[0], truth[1], truth[2], {30, 25, 0}});
  EXPECT_EQ(solution.anchors, (std::vector<std::int32_t>{0, 0, 0, 0}));
}

TEST(PlacementSolve, DisconnectedTilesKeepTheirGroupsNominalAnchor) {
  // Tile 2 has no pair; tiles 3 and 4 hang together but not with tile 0:
  // tile 3 keeps its nominal offset and tile 4 follows it.
  const std::vector<Offset3> nominal = {{0, 0, 0}, {10, 0, 0}, {20, 0, 0}, {30, 0, 0}, {40, 0, 0}};
  // Pair 4 3 is measured from tile 4, so tile 4 stands at 30 + 7 = 37 along x, and at -2 and -1
  // along y and z.
  const std::vector<PairMeasure> pairs = {pair(0, 1, {12, 1, 0}), pair(4, 3, {-7, 2, 1})};
  const PlacementSolution solution = solve_placement(nominal, pairs, 1.0);
  expect_positions(solution, {{0, 0, 0}, {12, 1, 0}, {20, 0, 0}, {30, 0, 0}, {37, -2, -1}});
  EXPECT_EQ(solution.anchors, (std::vector<std::int32_t>{0, 0, 2, 3, 3}));
  expect_drops(solution, {});
}

TEST(PlacementSolve, OffsetsNearTheIntegerLimitsStayExact) {
  constexpr std::int32_t top = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t bottom = std::numeric_limits<std::int32_t>::min();
  const std::vector<Offset3> nominal = {{bottom, 0, 0}, {top - 5, 0, 0}, {top - 3, 0, 0}};
  // The span of 4294967295 does not fit in 32 bits, so it is formed in double, which holds it
  // exactly.
  const double span = static_cast<double>(top) - static_cast<double>(bottom);
  const std::vector<PairMeasure> pairs = {pair(0, 1, {span - 4, 0, 0}, 1e-3),
                                          pair(1, 2, {3, 1, 0}, 1e3)};
  const PlacementSolution solution = solve_placement(nominal, pairs, 0.5);
  // Doubles just below 2^31 are about 2.4e-7 apart, so a tolerance of 1e-9 asks for the exact
  // value here, in spite of weights a million times apart.
  expect_positions(solution, {{double(bottom), 0, 0}, {top - 4.0, 0, 0}, {top - 1.0, 1, 0}});
}

// A side x side grid of tiles 100 apart with pairs to the right, down and
// both diagonals, every pair measured right.
struct Grid {
  std::vector<Offset3> nominal;
  std::vector<PairMeasure> pairs;
};

Grid consistent_grid(std::int32_t side) {
  Grid grid;
  for (std::int32_t t = 0; t < side * side; ++t)
    grid.nominal.push_back({t % side * 100, t / side * 100, 0});
  for (std::int32_t t = 0; t < side * side; ++t) {
    for (const auto& [dx, dy] : {std::pair{1, 0}, {0, 1}, {1, 1}, {-1, 1}}) {
      const std::int32_t x = t % side + dx;
      const std::int32_t y = t / side + dy;
      if (x < 0 || x >= side || y >= side) continue;
      const std::int32_t u = y * side + x;
      grid.pairs.push_back(pair(t, u, {dx * 100.0, dy * 100.0, 0.0}));
    }
  }
  return grid;
}

TEST(PlacementSolve, FarApartOutliersAllGoInOneRound) {
  // One wrong pair in every fourth row and column of a 40 x 40 grid: 100
  // pairs, none near another, all dropped after the first solution (each
  // judged against the others still there, hence a little less than 5).
  Grid grid = consistent_grid(40);
  std::vector<std::size_t> wrong;
  for (std::size_t p = 0; p < grid.pairs.size(); ++p) {
    const std::int32_t t = grid.pairs[p].first;
    const bool right = grid.pairs[p].second == t + 1;
    if (right && t % 40 % 4 == 1 && t / 40 % 4 == 1) wrong.push_back(p);
  }
  ASSERT_EQ(wrong.size(), 100u);
  for (const std::size_t p : wrong) grid.pairs[p].displacement[2] += 5;
  const PlacementSolution solution = solve_placement(grid.nominal, grid.pairs, 1.0);
  ASSERT_EQ(solution.drops.size(), wrong.size());
  for (const PairDrop& drop : solution.drops) {
    EXPECT_EQ(drop.round, 1u);
    EXPECT_NEAR(drop.residual, 5.0, 0.1);
  }
  EXPECT_EQ(solution.rounds, 2u);
  for (std::size_t t = 0; t < grid.nominal.size(); ++t) {
    for (std::size_t axis = 0; axis < 3; ++axis) {
      EXPECT_NEAR(solution.corrections[t][axis], 0.0, tolerance);
    }
  }
}

TEST(PlacementSolve, LongLoopOfTiles) {
  // 100000 tiles in a loop that fails to close along y at pair 500 501, the
  // lightest: only it goes, and the rest is a chain.
  constexpr std::int32_t count = 100000;
  std::vector<Offset3> nominal(count);
  std::vector<PairMeasure> pairs;
  for (std::int32_t t = 0; t < count; ++t) {
    nominal[static_cast<std::size_t>(t)] = {t * 10, 0, 0};
    pairs.push_back(pair(t, (t + 1) % count, {10, 0, 0}, t == 500 ? 1e-6 : 1.0));
  }
  pairs.back().displacement[0] = -static_cast<double>(count - 1) * 10;
  pairs[500].displacement[1] = 5;
  const PlacementSolution solution = solve_placement(nominal, pairs, 1.0);
  expect_drops(solution, {{500, 1}});
  EXPECT_NEAR(solution.drops[0].residual, 5.0, 1e-6);
  EXPECT_EQ(solution.anchors[501], 0);
  EXPECT_NEAR(solution.positions[501][1], 0.0, 1e-6);
  EXPECT_NEAR(solution.positions[99999][0], 999990.0, 1e-6);
}

TEST(PlacementRoundedOffset, HalvesGoAwayFromZero) {
  constexpr std::int32_t top = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t bottom = std::numeric_limits<std::int32_t>::min();
  // The half is judged on the sum, not on the correction: -10 + 0.5 = -9.5 gives -10. A sum 1e-10
  // short of a half counts as the half, one 1e-7 short does not. The offset is a double, so top +
  // 0.5 can give 2147483648, neither clamped nor wrapped.
  const struct {
    std::int32_t nominal;
    double correction, offset;
  } cases[] = {{0, 0.0, 0},
               {0, 2.4, 2},
               {0, 2.5, 3},
               {0, -2.5, -3},
               {0, -0.5, -1},
               {0, 0.5, 1},
               {-10, 0.5, -10},
               {10, -0.5, 10},
               {-10, 10.5, 1},
               {0, 2.5 - 1e-10, 3},
               {0, -2.5 + 1e-10, -3},
               {0, 2.5 - 1e-7, 2},
               {0, -2.5 + 1e-7, -2},
               {-5, -2.51, -8},
               {1000000000, 0.4, 1000000000},
               {1000000000, 0.6, 1000000001},
               {top, 0.4, top},
               {top - 1, 0.5, top},
               {bottom, -0.4, bottom},
               {bottom + 1, -0.5, bottom},
               {top, 0.5, top + 1.0}};
  for (const auto& c : cases) {
    EXPECT_EQ(rounded_offset(c.nominal, c.correction), c.offset)
        << c.nominal << " + " << c.correction;
  }
}

}  // namespace
}  // namespace gridshift
