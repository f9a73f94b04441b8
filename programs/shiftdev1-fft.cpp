// shiftdev1-fft: RMS deviation of two text series at every displacement of a
// range, all displacements at once from Fourier transforms of the windows
// (the spectral engine of fft/spectral.h on one axis).
#include <cstdio>
#include <span>
#include <vector>

#include "common/allocate.h"
#include "common/fatal.h"
#include "common/messages.h"
#include "common/ordered_lines.h"
#include "common/output.h"
#include "common/result_lines.h"
#include "common/threads.h"
#include "displacement/displacement.h"
#include "displacement/window_plan.h"
#include "fft/fft.h"
#include "fft/spectral.h"
#include "shift/text_series.h"

using namespace gridshift;

namespace {

struct Arguments {
  const char* data1;
  const char* data2;
  std::span<char* const> range_texts;  // empty, or D1 D2
};

Arguments parse_arguments(int argc, char** argv) {
  if (argc != 3 && argc != 5) fatal(shiftdev1_usage);
  return {argv[1], argv[2], std::span<char* const>(argv + 3, argc - 3)};
}

// The packed windows: squares and values of the first series in the real
// parts and of the second in the imaginary parts, zero beyond the windows.
struct PackedSeries {
  std::vector<Complex> squares;
  std::vector<Complex> values;
};

PackedSeries pack_windows(const TextSeries& first, const TextSeries& second,
                          const SpectralAxis& axis) {
  PackedSeries packed;
  packed.squares =
      allocate_or_fatal<Complex>(static_cast<std::size_t>(axis.length), memory_allocation_error);
  packed.values =
      allocate_or_fatal<Complex>(static_cast<std::size_t>(axis.length), memory_allocation_error);
  const AxisPlan& window = axis.window;
  const double* f = first.values.data() + window.first1;
  const double* g = second.values.data() + window.first2;
  for (std::int32_t i = 0; i < window.size1; ++i) {
    packed.squares[i].re = f[i] * f[i];
    packed.values[i].re = f[i];
  }
  for (std::int32_t i = 0; i < window.size2; ++i) {
    packed.squares[i].im = g[i] * g[i];
    packed.values[i].im = g[i];
  }
  return packed;
}

// Transforms both forward, combines them into the spectrum of the summed
// squared deviation over `squares`, and transforms that back.
void correlate(const SpectralAxis& axis, PackedSeries& packed) {
  const Complex* table = axis.table.data();
  // The two forward transforms, one per thread where there are two.
  parallel_for(2, [&](std::size_t which, int) {
    fft_inplace(axis.length, table, (which == 0 ? packed.squares : packed.values).data(), -1);
  });
  combine_self_line<Combination::deviation>(
      axis.length, UnitLine{}, walked_factors(axis),
      LinePair{packed.squares.data(), packed.squares.data(), packed.values.data(),
               packed.values.data(), 1});
  fft_inplace(axis.length, table, packed.squares.data(), +1);
}

// Lines formatted per chunk.
constexpr std::size_t lines_per_chunk = 4096;

void print_results(const SpectralAxis& axis, const std::vector<Complex>& sums) {
  const AxisPlan& window = axis.window;
  write_ordered_lines(stdout, static_cast<std::size_t>(window.count), lines_per_chunk,
                      longest_result_line, [&](std::size_t i, char* out) {
                        const std::int32_t d = window.first_lag + static_cast<std::int32_t>(i);
                        const double r = sums[lag_index(d, axis.length)].re;
                        return put_result_line(
                            out, {d + window.shift},
                            rms_from_sum(r, window_overlap(window, d), axis.length));
                      });
}

}  // namespace

int main(int argc, char** argv) {
  const Arguments arguments = parse_arguments(argc, argv);
  const TextSeries first = read_text_series(arguments.data1);
  const TextSeries second = read_text_series(arguments.data2);
  const AxisSizes sizes[] = {{first.count, second.count}};
  const DisplacementRange range = settle_ranges(sizes, arguments.range_texts)[0];
  const SpectralAxis axis = make_spectral_axis(plan_axis(sizes[0], range));
  PackedSeries packed = pack_windows(first, second, axis);
  correlate(axis, packed);
  print_results(axis, packed.squares);
  return finish_output();
}
