// fft_inplace at lengths 2^4 .. 2^20 on random data. Every iteration is a
// forward and an inverse transform followed by a division by L (an exact power
// of two, so the data stay the same up to rounding); the division costs L
// multiplications against L·log2 L butterfly operations. Counters: transforms
// and butterflies ((L/2)·log2 L per transform) per second of CPU time.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "fft/fft.h"

namespace {

using gridshift::Complex;

void BM_FftInplace(benchmark::State& state) {
  const std::int32_t n = static_cast<std::int32_t>(state.range(0));
  gridshift::TwiddleTable table;
  const std::int32_t length = gridshift::fft_twiddles(n, table);
  gridshift::fft_extend_twiddles(length, table);
  std::vector<Complex> input(static_cast<std::size_t>(length));
  std::mt19937_64 generator(12345);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  for (Complex& c : input) c = {uniform(generator), uniform(generator)};
  std::vector<Complex> data = input;
  const double scale = 1.0 / length;
  for (auto _ : state) {
    gridshift::fft_inplace(length, table.data(), data.data(), -1);
    gridshift::fft_inplace(length, table.data(), data.data(), +1);
    for (Complex& c : data) c = {c.re * scale, c.im * scale};
    benchmark::DoNotOptimize(data.data());
    benchmark::ClobberMemory();
  }
  int log2_length = 0;
  while ((1 << log2_length) < length) ++log2_length;
  const double butterflies = 0.5 * length * log2_length;
  const auto rate = benchmark::Counter::kIsIterationInvariantRate;
  state.counters["transforms"] = benchmark::Counter(2.0, rate);
  state.counters["butterflies"] = benchmark::Counter(2.0 * butterflies, rate);
  state.SetItemsProcessed(state.iterations() * 2 * length);
}
BENCHMARK(BM_FftInplace)->RangeMultiplier(2)->Range(1 << 4, 1 << 20);

}  // namespace

BENCHMARK_MAIN();
