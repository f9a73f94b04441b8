// shiftdev1-fft: RMS deviation of two text series at every displacement of a
// range, all displacements at once from Fourier transforms of the windows.
#include <cstdio>
#include <span>

#include "common/allocate.h"
#include "common/fatal.h"
#include "common/output.h"
#include "common/result_lines.h"
#include "fft/fft.h"
#include "fft/spectral.h"
#include "displacement/displacement.h"
#include "shift/text_series.h"

using namespace gridshift;

namespace {

constexpr const char* kNoMemory = "memory allocation error.";

struct Arguments {
  const char* data1;
  const char* data2;
  std::span<char* const> range_texts;  // empty, or D1 D2
};

Arguments parse_arguments(int argc, char** argv) {
  if (argc != 3 && argc != 5) fatal("usage : shiftdev1 data1 data2 {D1 D2}");
  return {argv[1], argv[2], std::span<char* const>(argv + 3, argc - 3)};
}

// Squares (Q) and values (V) of both windows, the first in the real parts and
// the second in the imaginary parts, zero beyond the window sizes.
void fill_windows(const TextSeries& first, const TextSeries& second, const AxisPlan& plan,
                  std::vector<Complex>& squares, std::vector<Complex>& values) {
  const double* f = first.values.data() + plan.first1;
  const double* g = second.values.data() + plan.first2;
  for (std::int32_t i = 0; i < plan.size1; ++i) {
    squares[i].re = f[i] * f[i];
    values[i].re = f[i];
  }
  for (std::int32_t i = 0; i < plan.size2; ++i) {
    squares[i].im = g[i] * g[i];
    values[i].im = g[i];
  }
}

// Writes over squares the spectrum of the summed squared deviation at every
// frequency, each frequency together with its mirror.
void combine_spectra(const AxisPlan& plan, std::int32_t length, const Complex* table,
                     std::vector<Complex>& squares, const std::vector<Complex>& values) {
  const double w1 = plan.size1;
  const double w2 = plan.size2;
  squares[0] = {deviation_spectrum_real(squares[0], values[0], w1, w2), 0.0};
  const std::int32_t half = length / 2;
  const std::int64_t circle = 2 * std::int64_t{length};
  std::int64_t j1 = plan.size1 - 1;
  std::int64_t j2 = plan.size2 - 1;
  for (std::int32_t k = 1; k < half; ++k) {
    const double cot = table[k].re / table[k].im;
    const double rho1 = table[j1].im * cot + table[j1].re;
    const double rho2 = table[j2].im * cot + table[j2].re;
    const Complex c1 = {rho1 * table[j1].re, rho1 * table[j1].im};
    const Complex c2 = {rho2 * table[j2].re, rho2 * table[j2].im};
    const Complex x = deviation_spectrum(squares[k], squares[length - k], values[k],
                                         values[length - k], c1, c2);
    squares[k] = x;
    squares[length - k] = {x.re, -x.im};
    j1 = (j1 + plan.size1 - 1) % circle;
    j2 = (j2 + plan.size2 - 1) % circle;
  }
  squares[half] = {deviation_spectrum_real(squares[half], values[half],
                                           half_length_box_factor(plan.size1),
                                           half_length_box_factor(plan.size2)),
                   0.0};
}

void print_results(const AxisPlan& plan, std::int32_t length, const std::vector<Complex>& sums) {
  for (std::int32_t d = plan.first_lag; d <= plan.last_lag; ++d) {
    const double r = sums[lag_index(d, length)].re;
    print_result_line({d + plan.shift}, rms_from_sum(r, window_overlap(plan, d), length));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Arguments arguments = parse_arguments(argc, argv);
  const TextSeries first = read_text_series(arguments.data1);
  const TextSeries second = read_text_series(arguments.data2);
  const AxisSizes sizes[] = {{first.count, second.count}};
  const DisplacementRange range = settle_ranges(sizes, arguments.range_texts)[0];
  const AxisPlan plan = plan_axis(sizes[0], range);

  TwiddleTable table;
  const std::int32_t length = build_axis_table(plan, table);
  std::vector<Complex> squares = allocate_or_fatal<Complex>(length, kNoMemory);
  std::vector<Complex> values = allocate_or_fatal<Complex>(length, kNoMemory);

  fill_windows(first, second, plan, squares, values);
  fft_inplace(length, table.data(), squares.data(), -1);
  fft_inplace(length, table.data(), values.data(), -1);
  combine_spectra(plan, length, table.data(), squares, values);
  fft_inplace(length, table.data(), squares.data(), +1);
  print_results(plan, length, squares);
  return finish_output();
}
