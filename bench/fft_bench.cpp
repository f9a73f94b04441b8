// The transform kit and the in-memory tool's pass on random data.
//
// BM_FftInplace: fft_inplace at lengths 2^4 .. 2^20. Every iteration is a
// forward and an inverse transform followed by a division by L (an exact power
// of two, so the data stay the same up to rounding); the division costs L
// multiplications against L·log2 L butterfly operations. Counters: transforms
// and butterflies ((L/2)·log2 L per transform) per second of CPU time.
//
// BM_FftLines: the same round trip on 2, 4 or 8 interleaved lines at once
// (the columns and z-lines of the volume tool; 147 and 540 of mixed radices,
// the z and y lengths of the 512 ±16 stack case); items are line elements.
//
// BM_PlaneRows: the same round trip on 64 rows of a plane, row by row or in
// blocks of 2, 4 or 8 rows transposed into interleaved lines.
//
// BM_CompactPass: the units of shiftdev3-fft's first step, its y and z
// transforms and third-axis combination (transform_units), on a volume whose
// windows fill half of each transform length; the loaded rows are refilled
// outside the timing. sec_per_elem is the time per element of the full
// Lx·Ly·Lz transform grid.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include "displacement/window_plan.h"
#include "fft/compact_store.h"
#include "fft/fft.h"
#include "fft/fft_lines.h"
#include "fft/lines.h"
#include "fft/pass_steps.h"
#include "fft/spectral.h"
#include "fft/volume.h"

namespace {

using gridshift::Complex;

std::vector<Complex> random_values(std::size_t count, std::uint64_t seed) {
  std::mt19937_64 generator(seed);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  std::vector<Complex> values(count);
  for (Complex& c : values) c = {uniform(generator), uniform(generator)};
  return values;
}

int log2_of(std::int32_t length) { return std::countr_zero(static_cast<std::uint32_t>(length)); }

void BM_FftInplace(benchmark::State& state) {
  const gridshift::FftPlan plan =
      gridshift::make_fft_plan(static_cast<std::int32_t>(state.range(0)));
  const std::int32_t length = plan.length;
  std::vector<Complex> data = random_values(static_cast<std::size_t>(length), 12345);
  const double scale = 1.0 / length;
  for (auto _ : state) {
    gridshift::fft_inplace(plan, data.data(), -1);
    gridshift::fft_inplace(plan, data.data(), +1);
    for (Complex& c : data) c = {c.re * scale, c.im * scale};
    benchmark::DoNotOptimize(data.data());
    benchmark::ClobberMemory();
  }
  const double butterflies = 0.5 * length * log2_of(length);
  const auto rate = benchmark::Counter::kIsIterationInvariantRate;
  state.counters["transforms"] = benchmark::Counter(2.0, rate);
  state.counters["butterflies"] = benchmark::Counter(2.0 * butterflies, rate);
  state.SetItemsProcessed(state.iterations() * 2 * length);
}
BENCHMARK(BM_FftInplace)->RangeMultiplier(2)->Range(1 << 4, 1 << 20);

void BM_FftLines(benchmark::State& state) {
  const gridshift::FftPlan plan =
      gridshift::make_fft_plan(static_cast<std::int32_t>(state.range(0)));
  const std::int32_t length = plan.length;
  const auto lines = static_cast<std::int32_t>(state.range(1));
  std::vector<Complex> data =
      random_values(static_cast<std::size_t>(length) * static_cast<std::size_t>(lines), 54321);
  const double scale = 1.0 / length;
  for (auto _ : state) {
    gridshift::fft_lines(plan, data.data(), lines, -1);
    gridshift::fft_lines(plan, data.data(), lines, +1);
    for (Complex& c : data) c = {c.re * scale, c.im * scale};
    benchmark::DoNotOptimize(data.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 2 * length * lines);
}
BENCHMARK(BM_FftLines)->ArgsProduct({{64, 128, 256, 512, 147, 540}, {2, 4, 8}});

// 64 rows of a plane, each transformed forward and back (fft_inplace row by
// row, or transform_rows through a scratch of `block` rows); items are row
// elements.
void BM_PlaneRows(benchmark::State& state) {
  const gridshift::FftPlan plan =
      gridshift::make_fft_plan(static_cast<std::int32_t>(state.range(0)));
  const auto block = static_cast<std::size_t>(state.range(1));
  const std::int32_t length = plan.length;
  constexpr std::int32_t rows = 64;
  std::vector<Complex> data =
      random_values(static_cast<std::size_t>(length) * static_cast<std::size_t>(rows), 2468);
  std::vector<Complex> scratch(block * static_cast<std::size_t>(length));
  const double scale = 1.0 / length;
  const auto stride = static_cast<std::size_t>(length);
  for (auto _ : state) {
    for (const int sign : {-1, +1}) {
      gridshift::transform_rows(plan, data.data(), stride, rows, sign, scratch.data(),
                                scratch.size());
    }
    for (Complex& c : data) c = {c.re * scale, c.im * scale};
    benchmark::DoNotOptimize(data.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 2 * length * rows);
}
BENCHMARK(BM_PlaneRows)->ArgsProduct({{540, 147, 270, 1536, 1000}, {1, 2, 4, 8}});

// The plan of a volume of the given transform lengths whose windows fill half
// of each length, over every displacement.
gridshift::VolumePlan half_window_plan(std::int32_t lx, std::int32_t ly, std::int32_t lz) {
  const auto axis = [](std::int32_t length) {
    const std::int32_t size = length / 2;
    return gridshift::plan_axis({size, size}, {1 - size, size - 1});
  };
  return gridshift::make_volume_plan(axis(lx), axis(ly), axis(lz));
}

void BM_CompactPass(benchmark::State& state) {
  const auto lx = static_cast<std::int32_t>(state.range(0));
  const auto ly = static_cast<std::int32_t>(state.range(1));
  const auto lz = static_cast<std::int32_t>(state.range(2));
  const gridshift::VolumePlan plan = half_window_plan(lx, ly, lz);
  gridshift::CompactWork work = gridshift::allocate_compact_work(gridshift::plan_compact_allocation(
      plan.x.window, plan.y.window, plan.z.window, gridshift::shiftdev3_fft_passes,
      gridshift::SourceKind::window_slices));
  work.scratches.resize(1);  // one scratch: the units run in this thread
  const gridshift::PassStep& squares = gridshift::shiftdev3_fft_passes.steps[0];
  const std::size_t loaded = static_cast<std::size_t>(work.volume.layout.loaded_slices) *
                             work.volume.layout.loaded_rows * lx;
  const std::vector<Complex> input = random_values(loaded, 777);
  for (auto _ : state) {
    state.PauseTiming();
    std::copy(input.begin(), input.end(), work.volume.data.begin());
    state.ResumeTiming();
    gridshift::transform_units(work, plan, squares, -1);
    benchmark::ClobberMemory();
  }
  const double elements = static_cast<double>(lx) * ly * lz;
  state.counters["sec_per_elem"] = benchmark::Counter(
      elements, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CompactPass)
    ->Args({128, 128, 64})
    ->Args({256, 256, 128})
    ->Args({512, 512, 128})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
