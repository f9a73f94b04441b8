// Cost of solve_placement on square grids of tiles: pairs to the right, down
// and both diagonals, measured displacements with a little noise, and 1 % of
// the pairs gross outliers (10 to 20 voxels off), dropped in rounds of one
// solution each. Reports the pairs dropped and the rounds as counters.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "placement/placement_solve.h"

namespace {

using gridshift::Offset3;
using gridshift::PairMeasure;

// Each pair names its two tiles by their index in nominal.
struct Grid {
  std::vector<Offset3> nominal;
  std::vector<PairMeasure> pairs;
};

// The seed is fixed, so repeated runs of one build solve the same grid for a given side.
Grid make_grid(int side) {
  std::mt19937_64 generator(16);
  std::uniform_int_distribution<int> stage(-3, 3);
  std::normal_distribution<double> noise(0.0, 0.3);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  Grid grid;
  std::vector<std::array<double, 3>> truth;
  for (int row = 0; row < side; ++row) {
    for (int column = 0; column < side; ++column) {
      const Offset3 nominal = {column * 100, row * 100, 0};
      grid.nominal.push_back(nominal);
      // The true position strays from the nominal one by a whole -3 to 3 voxels on each axis, z
      // included.
      truth.push_back({nominal[0] + static_cast<double>(stage(generator)),
                       nominal[1] + static_cast<double>(stage(generator)),
                       static_cast<double>(stage(generator))});
    }
  }
  // Steps lead only right or down, so each neighbouring pair is measured once and r needs no test
  // against 0.
  const int steps[4][2] = {{1, 0}, {0, 1}, {1, 1}, {-1, 1}};
  for (int row = 0; row < side; ++row) {
    for (int column = 0; column < side; ++column) {
      for (const auto& step : steps) {
        const int c = column + step[0];
        const int r = row + step[1];
        if (c < 0 || c >= side || r >= side) continue;
        PairMeasure pair;
        // Row-major, matching the push order above: with side 10, row 2 and column 3 give tile 23.
        pair.first = row * side + column;
        pair.second = r * side + c;
        for (int axis = 0; axis < 3; ++axis) {
          pair.displacement[axis] =
              truth[pair.second][axis] - truth[pair.first][axis] + noise(generator);
        }
        // Outliers shift x alone, and always upwards.
        if (unit(generator) < 0.01) pair.displacement[0] += 10.0 + 10.0 * unit(generator);
        // The weight is drawn without regard to the outlier, so it gives the solver no hint.
        pair.weight = 1.0 + unit(generator);
        grid.pairs.push_back(pair);
      }
    }
  }
  return grid;
}

void solve_grid(benchmark::State& state) {
  const Grid grid = make_grid(static_cast<int>(state.range(0)));
  std::size_t drops = 0;
  std::size_t rounds = 0;
  // The grid is built before the loop and stays out of the timing; drops and rounds keep the last
  // iteration's values.
  for (auto _ : state) {
    const gridshift::PlacementSolution solution =
        gridshift::solve_placement(grid.nominal, grid.pairs, 2.0);
    drops = solution.drops.size();
    rounds = solution.rounds;
    benchmark::DoNotOptimize(solution.positions.data());
  }
  state.counters["tiles"] = static_cast<double>(grid.nominal.size());
  state.counters["pairs"] = static_cast<double>(grid.pairs.size());
  state.counters["dropped"] = static_cast<double>(drops);
  state.counters["rounds"] = static_cast<double>(rounds);
}

// The argument is the side: 10 gives 100 tiles and 90 + 90 + 81 + 81 = 342 pairs.
BENCHMARK(solve_grid)->Arg(10)->Arg(30)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
