/*
 * Runs the whole one-dimensional computation in memory: it packs the series, transforms them,
 * combines the spectra, transforms back and passes the lag values to the sink. run_series drives
 * these steps in a fixed order on at most two lines. The first line also receives the combination
 * and the inverse transform; the second is only read by the combination and stays empty when the
 * step uses one spectrum.
 */
#include "fft/series_store.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <span>
#include <vector>

#include "common/allocate.h"
#include "common/fatal.h"
#include "common/messages.h"
#include "common/threads.h"
#include "fft/lag_rows.h"

namespace gridshift {

namespace {

template <Combination combination>
void combine_line(const SpectralAxis& axis, std::vector<Complex>& line,
                  const std::vector<Complex>& beside) {
  // Each line is passed twice because in one dimension a frequency and its mirror lie on the same
  // line: at length 8, k = 3 pairs with k = 5. The result replaces line.
  combine_self_line<combination>(
      axis.fft.length, UnitLine{}, walked_factors(axis),
      LinePair{line.data(), line.data(), beside.data(), beside.data(), 1});
}

void combine(const SpectralAxis& axis, Combination combination, std::vector<Complex>& line,
             const std::vector<Complex>& beside) {
  switch (combination) {
    case Combination::squares: combine_line<Combination::squares>(axis, line, beside); break;
    case Combination::cross: combine_line<Combination::cross>(axis, line, beside); break;
    case Combination::deviation: combine_line<Combination::deviation>(axis, line, beside); break;
    case Combination::pairs_and_squares:
      combine_line<Combination::pairs_and_squares>(axis, line, beside);
      break;
    case Combination::support_sums:
      combine_line<Combination::support_sums>(axis, line, beside);
      break;
    case Combination::masked_sums:
      combine_line<Combination::masked_sums>(axis, line, beside);
      break;
  }
}

// The sums of squares of both windows in long double and the largest
// squared value.
struct SeriesNorms {
  long double squares = 0.0L;
  double largest = 0.0;
};

SeriesNorms series_norms(const PlaneSource& source) {
  SeriesNorms norms;
  for (const std::span<const double> values : source.series) {
    for (const double v : values) {
      // The sum is widened before squaring, the largest square is not. std::max keeps its first
      // argument when the second is a NaN, so largest can miss one; the sum cannot, and run_series
      // tests the sum.
      norms.squares += static_cast<long double>(v) * v;
      norms.largest = std::max(norms.largest, v * v);
    }
  }
  return norms;
}

}  // namespace

void run_series(const SpectralAxis& axis, const PlaneSource& source,
                const ToolPasses<Store::series_line>& passes, const LagSink& sink) {
  const SeriesNorms norms = series_norms(source);
  const long double lengths = axis.fft.length;
  // Written as a negated comparison so that a NaN sum is refused too. At length 8 the sum times 8
  // × 8 × 4 = 256 must stay below the largest double.
  if (!(norms.squares * lengths * lengths * 4.0L < static_cast<long double>(DBL_MAX))) {
    fatal(values_unfit_message);
  }
  const PassStep& step = passes.steps.front();
  const auto length = static_cast<std::size_t>(axis.fft.length);
  const bool two = reads_two_spectra(step.combination);
  std::vector<Complex> lines[2];
  lines[0] = allocate_or_fatal<Complex>(length, memory_allocation_error);
  if (two) lines[1] = allocate_or_fatal<Complex>(length, memory_allocation_error);
  // The task number selects both the packing and the line, so two tasks never write to the same
  // line.
  const Packing packings[2] = {step.first, step.second};
  // The forward transforms, one per thread where there are two.
  parallel_for(two ? 2 : 1, [&](std::size_t which, int) {
    pack_plane_row(source, 0, 0, 0, packings[which], lines[which].data(), axis.fft.length);
    fft_inplace(axis.fft, lines[which].data(), -1);
  });
  combine(axis, step.combination, lines[0], lines[1]);
  fft_inplace(axis.fft, lines[0].data(), +1);
  const LagGrid grid = series_lag_grid(axis);
  LineValues values{passes.lines};
  // The formula of rounding_floor with the stages of a single axis: 10 stages give about 1.1e-15
  // times the largest square.
  const double floor = 8.0 * (DBL_EPSILON / 2.0) * transform_stages(axis.fft) / 8.0 * norms.largest;
  values.floor = std::isfinite(floor) ? floor : 0.0;
  // There is one line only, so the callback ignores its index.
  emit_lag_rows(sink, grid, values, 0, 1,
                [&](std::size_t) -> const Complex* { return lines[0].data(); });
}

}  // namespace gridshift
