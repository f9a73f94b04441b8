// The suite's radix-2 transform against FFTW planned with FFTW_MEASURE, on the
// same data: one-dimensional transforms of 2^4 .. 2^20 elements, and the
// three-dimensional transform of the in-memory tool's working volume (rows
// along x in place, columns along y and lines along z in blocks of lines
// through the line driver of fft/lines.h) at 64^3 and 128x128x64.
//
// Every iteration is a forward and an inverse transform. The pair multiplies
// the data by the transform length, so every few pairs the data are scaled
// back by an exact power of two to stay far from overflow; the scaling is
// timed too but costs well under 1% of the pairs it covers. The counter
// sec_per_elem is the time of one transform divided by its element count.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "fft/fft.h"
#include "fft/lines.h"
#include "fft/volume.h"

namespace {

using gridshift::Complex;

// Forward-inverse pairs between two rescalings: the data grow by at most
// 2^(log2 L · pairs), which stays below 2^500.
struct RoundTripScaling {
  int pairs_per_scaling;
  int exponent;  // the data are multiplied by 2^-exponent
};

RoundTripScaling scaling_for(std::int64_t elements) {
  const int log2_length = static_cast<int>(std::lround(std::log2(static_cast<double>(elements))));
  const int pairs = 500 / log2_length;
  return {pairs, pairs * log2_length};
}

void scale_down(double* values, std::size_t count, int exponent) {
  const double factor = std::ldexp(1.0, -exponent);
  for (std::size_t i = 0; i < count; ++i) values[i] *= factor;
}

void fill_random(double* values, std::size_t count) {
  std::mt19937_64 generator(12345);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  for (std::size_t i = 0; i < count; ++i) values[i] = uniform(generator);
}

void report(benchmark::State& state, std::int64_t elements) {
  const double transforms = 2.0;
  state.counters["sec_per_elem"] = benchmark::Counter(
      transforms * static_cast<double>(elements),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetItemsProcessed(state.iterations() * 2 * elements);
}

// ---- one dimension ----

void BM_fft_inplace(benchmark::State& state) {
  const auto length = static_cast<std::int32_t>(state.range(0));
  const gridshift::FftPlan plan = gridshift::make_fft_plan(length);
  std::vector<Complex> data(static_cast<std::size_t>(length));
  fill_random(&data[0].re, 2 * data.size());
  const RoundTripScaling scaling = scaling_for(length);
  int pairs = 0;
  for (auto _ : state) {
    gridshift::fft_inplace(plan, data.data(), -1);
    gridshift::fft_inplace(plan, data.data(), +1);
    if (++pairs == scaling.pairs_per_scaling) {
      scale_down(&data[0].re, 2 * data.size(), scaling.exponent);
      pairs = 0;
    }
    benchmark::ClobberMemory();
  }
  report(state, length);
}
BENCHMARK(BM_fft_inplace)->RangeMultiplier(2)->Range(1 << 4, 1 << 22);

// FFTW arrays and plans of one shape, made once per shape (planning with
// FFTW_MEASURE overwrites the array, so the data are filled afterwards).
struct FftwPair {
  fftw_complex* data = nullptr;
  fftw_plan forward = nullptr;
  fftw_plan inverse = nullptr;
  std::size_t count = 0;

  FftwPair(int rank, const int* lengths) {
    count = 1;
    for (int i = 0; i < rank; ++i) count *= static_cast<std::size_t>(lengths[i]);
    data = fftw_alloc_complex(count);
    forward = fftw_plan_dft(rank, lengths, data, data, FFTW_FORWARD, FFTW_MEASURE);
    inverse = fftw_plan_dft(rank, lengths, data, data, FFTW_BACKWARD, FFTW_MEASURE);
    fill_random(&data[0][0], 2 * count);
  }
  ~FftwPair() {
    fftw_destroy_plan(forward);
    fftw_destroy_plan(inverse);
    fftw_free(data);
  }
  FftwPair(const FftwPair&) = delete;
  FftwPair& operator=(const FftwPair&) = delete;
};

void run_fftw(benchmark::State& state, FftwPair& pair) {
  const RoundTripScaling scaling = scaling_for(static_cast<std::int64_t>(pair.count));
  int pairs = 0;
  for (auto _ : state) {
    fftw_execute(pair.forward);
    fftw_execute(pair.inverse);
    if (++pairs == scaling.pairs_per_scaling) {
      scale_down(&pair.data[0][0], 2 * pair.count, scaling.exponent);
      pairs = 0;
    }
    benchmark::ClobberMemory();
  }
  report(state, static_cast<std::int64_t>(pair.count));
}

void BM_fftw_measure(benchmark::State& state) {
  const int length = static_cast<int>(state.range(0));
  FftwPair pair(1, &length);
  run_fftw(state, pair);
}
BENCHMARK(BM_fftw_measure)->RangeMultiplier(2)->Range(1 << 4, 1 << 22);

// ---- three dimensions, the in-memory tool's layout ----

struct VolumeTransform {
  std::int32_t lx = 0, ly = 0, lz = 0;
  std::vector<Complex> volume;  // [z][y][x]
  gridshift::FftPlan x_plan, y_plan, z_plan;
  std::vector<Complex> scratch;
};

void make_tables(VolumeTransform& work, std::int32_t lx, std::int32_t ly, std::int32_t lz) {
  work.x_plan = gridshift::make_fft_plan(lx);
  work.y_plan = gridshift::make_fft_plan(ly);
  work.z_plan = gridshift::make_fft_plan(lz);
}

Complex* slice_of(VolumeTransform& work, std::int32_t z) {
  return work.volume.data() + static_cast<std::size_t>(z) * work.ly * work.lx;
}

// Rows along x and columns along y of every slice.
void transform_planes(VolumeTransform& work, int sign) {
  for (std::int32_t z = 0; z < work.lz; ++z) {
    Complex* slice = slice_of(work, z);
    for (std::int32_t y = 0; y < work.ly; ++y) {
      gridshift::fft_inplace(work.x_plan, slice + static_cast<std::size_t>(y) * work.lx, sign);
    }
    gridshift::transform_slice_columns(slice, work.lx, static_cast<std::size_t>(work.lx),
                                       work.y_plan, sign, work.scratch.data());
  }
}

// Lines along z, a block of neighbouring lines at a time (the line driver).
void transform_lines(VolumeTransform& work, int sign) {
  const std::size_t stride = static_cast<std::size_t>(work.lx) * work.ly;
  for (std::int32_t y = 0; y < work.ly; ++y) {
    for (std::int32_t x0 = 0; x0 < work.lx; x0 += gridshift::line_block) {
      const std::int32_t lines = std::min(gridshift::line_block, work.lx - x0);
      Complex* start = slice_of(work, 0) + static_cast<std::size_t>(y) * work.lx + x0;
      gridshift::transform_line_block({start, stride}, lines, work.z_plan, sign,
                                      work.scratch.data());
    }
  }
}

enum class Stages { all, planes, lines };

void BM_tool_volume(benchmark::State& state, Stages stages) {
  const auto lx = static_cast<std::int32_t>(state.range(0));
  const auto ly = static_cast<std::int32_t>(state.range(1));
  const auto lz = static_cast<std::int32_t>(state.range(2));
  VolumeTransform work;
  work.lx = lx;
  work.ly = ly;
  work.lz = lz;
  work.volume.assign(static_cast<std::size_t>(lx) * ly * lz, Complex{0.0, 0.0});
  work.scratch.assign(static_cast<std::size_t>(gridshift::line_block) * std::max(ly, lz),
                      Complex{0.0, 0.0});
  make_tables(work, lx, ly, lz);
  const std::size_t count = work.volume.size();
  fill_random(&work.volume[0].re, 2 * count);
  // A full round trip multiplies by Lx·Ly·Lz; the planes or lines alone multiply by Lx·Ly or Lz per
  // pair.
  const std::int64_t grown = stages == Stages::all      ? static_cast<std::int64_t>(count)
                             : stages == Stages::planes ? std::int64_t{lx} * ly
                                                        : lz;
  const RoundTripScaling stage_scaling = scaling_for(grown);
  int pairs = 0;
  for (auto _ : state) {
    for (int sign : {-1, +1}) {
      if (stages != Stages::lines) transform_planes(work, sign);
      if (stages != Stages::planes) transform_lines(work, sign);
    }
    if (++pairs == stage_scaling.pairs_per_scaling) {
      scale_down(&work.volume[0].re, 2 * count, stage_scaling.exponent);
      pairs = 0;
    }
    benchmark::ClobberMemory();
  }
  report(state, static_cast<std::int64_t>(count));
}
BENCHMARK_CAPTURE(BM_tool_volume, all, Stages::all)
    ->Args({64, 64, 64})
    ->Args({128, 128, 64})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_tool_volume, xy_planes, Stages::planes)
    ->Args({64, 64, 64})
    ->Args({128, 128, 64})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_tool_volume, z_lines, Stages::lines)
    ->Args({64, 64, 64})
    ->Args({128, 128, 64})
    ->Unit(benchmark::kMillisecond);

void BM_fftw_measure_3d(benchmark::State& state) {
  // FFTW's shape is slowest axis first: z, y, x.
  const int lengths[3] = {static_cast<int>(state.range(2)), static_cast<int>(state.range(1)),
                          static_cast<int>(state.range(0))};
  FftwPair pair(3, lengths);
  run_fftw(state, pair);
}
BENCHMARK(BM_fftw_measure_3d)
    ->Args({64, 64, 64})
    ->Args({128, 128, 64})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
