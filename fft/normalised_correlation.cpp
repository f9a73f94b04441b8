#include "fft/normalised_correlation.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <span>

#include "common/allocate.h"
#include "common/fatal.h"
#include "common/messages.h"
#include "common/threads.h"
#include "fft/compact_store.h"

namespace gridshift {

namespace {

constexpr double unit_roundoff = DBL_EPSILON / 2.0;

// Whether a stored sample holds data: every sample, or masked those that
// hold data (holds_no_data: a stored 0, or a NaN).
template <typename Element>
bool holds_data(Element sample, bool masked) {
  return !masked || !holds_no_data(sample);
}

// What one slice of a window adds up to: its data count and the sum of its
// values (first), or the largest centred value and the sums of the squares
// and fourth powers of the packed values (then).
struct SliceTotals {
  double count = 0.0;
  double sum = 0.0;
  double largest = 0.0;
  double squares = 0.0;
  double fourth_powers = 0.0;
};

// f(slice, z) for every slice on all threads; the totals in slice order.
template <typename Total>
std::vector<SliceTotals> slice_totals(const MaskedWindow& window, const Total& total) {
  std::vector<SliceTotals> slices = allocate_or_fatal<SliceTotals>(
      static_cast<std::size_t>(window.depth), memory_allocation_error);
  parallel_for(slices.size(),
               [&](std::size_t z, int) { slices[z] = total(static_cast<std::int32_t>(z)); });
  return slices;
}

// Calls visit(value) for the value sample × step + base of every sample of
// slice z that holds data, row by row.
template <SampleHolding holding, typename Visit>
void for_each_held_value(const MaskedWindow& window, std::int32_t z, bool masked, double base,
                         double step, const Visit& visit) {
  for (std::int32_t y = 0; y < window.height; ++y) {
    const HeldElement<holding>* samples = window.row_of<holding>(z, y);
    for (std::int32_t x = 0; x < window.width; ++x) {
      if (holds_data(samples[x], masked)) visit(static_cast<double>(samples[x]) * step + base);
    }
  }
}

template <typename Visit>
void for_each_value(const MaskedWindow& window, std::int32_t z, bool masked, double base,
                    double step, const Visit& visit) {
  switch (window.holding) {
    case SampleHolding::u16:
      for_each_held_value<SampleHolding::u16>(window, z, masked, base, step, visit);
      return;
    case SampleHolding::f32:
      for_each_held_value<SampleHolding::f32>(window, z, masked, base, step, visit);
      return;
    case SampleHolding::f64: break;
  }
  for_each_held_value<SampleHolding::f64>(window, z, masked, base, step, visit);
}

[[noreturn]] void values_not_finite() { fatal("values not finite."); }

// The window with each slice's mapping centred on the mean of its data and
// scaled (see normalised_correlation.h), and the norms of its packed values.
struct CentredWindow {
  MaskedWindow window;
  double count = 0.0;         // V
  double values_norm = 0.0;   // ‖f‖
  double squares_norm = 0.0;  // ‖f²‖
};

// The largest |value| over the data of every slice, values as the window's
// mappings give them; infinite when a value is not finite.
double largest_value(const MaskedWindow& window, bool masked) {
  double largest = 0.0;
  for (const SliceTotals& slice : slice_totals(window, [&](std::int32_t z) {
         SliceTotals totals;
         const std::size_t at = static_cast<std::size_t>(z);
         for_each_value(window, z, masked, window.bases[at], window.steps[at], [&](double value) {
           if (!std::isfinite(value)) totals.largest = HUGE_VAL;
           totals.largest = std::max(totals.largest, std::fabs(value));
         });
         return totals;
       })) {
    largest = std::max(largest, slice.largest);
  }
  return largest;
}

// The exponent e of a scale 2^-e that brings `largest` to [1, 2) (0 for 0).
int scale_exponent(double largest) { return largest > 0.0 ? std::ilogb(largest) : 0; }

// The window's mappings times 2^-exponent, exactly. (The mapping of a slice
// without data may be anything, as no value of it is used.)
void scale_mappings(MaskedWindow& window, int exponent) {
  for (std::size_t z = 0; z < window.bases.size(); ++z) {
    window.bases[z] = std::ldexp(window.bases[z], -exponent);
    window.steps[z] = std::ldexp(window.steps[z], -exponent);
  }
}

CentredWindow centred_window(const MaskedWindow& stored, bool masked) {
  CentredWindow centred;
  centred.window = stored;
  MaskedWindow& window = centred.window;
  // The mean of the values scaled to at most 2 in size, so that no sum
  // overflows, then scaled back.
  const double largest = largest_value(window, masked);
  if (!std::isfinite(largest)) values_not_finite();
  const int magnitude = scale_exponent(largest);
  MaskedWindow scaled = window;
  scale_mappings(scaled, magnitude);
  double sum = 0.0;
  for (const SliceTotals& slice : slice_totals(scaled, [&](std::int32_t z) {
         SliceTotals totals;
         const std::size_t at = static_cast<std::size_t>(z);
         for_each_value(scaled, z, masked, scaled.bases[at], scaled.steps[at], [&](double value) {
           totals.count += 1.0;
           totals.sum += value;
         });
         return totals;
       })) {
    centred.count += slice.count;
    sum += slice.sum;
  }
  const double mean = centred.count > 0.0 ? std::ldexp(sum / centred.count, magnitude) : 0.0;
  for (double& base : window.bases) base -= mean;
  const double spread = largest_value(window, masked);
  if (!std::isfinite(spread)) values_not_finite();
  scale_mappings(window, scale_exponent(spread));
  double squares = 0.0;
  double fourth_powers = 0.0;
  for (const SliceTotals& slice : slice_totals(window, [&](std::int32_t z) {
         SliceTotals totals;
         const std::size_t at = static_cast<std::size_t>(z);
         for_each_value(window, z, masked, window.bases[at], window.steps[at], [&](double value) {
           const double square = value * value;
           totals.squares += square;
           totals.fourth_powers += square * square;
         });
         return totals;
       })) {
    squares += slice.squares;
    fourth_powers += slice.fourth_powers;
  }
  // Not finite only where a scaled mapping left the range of doubles.
  if (!std::isfinite(fourth_powers)) values_not_finite();
  centred.values_norm = std::sqrt(squares);
  centred.squares_norm = std::sqrt(fourth_powers);
  return centred;
}

// A variance Q − S²/n that these errors can make of an exact 0.
double variance_floor(double sum, double squares, double count, double sums_error,
                      double squares_error) {
  return squares_error + (2.0 * std::fabs(sum) * sums_error + sums_error * sums_error) / count +
         4.0 * unit_roundoff * std::fabs(squares);
}

}  // namespace

double normalised_correlation(const OverlapSums& sums, double sums_error, double squares_error) {
  const double n = sums.count;
  const double variance1 = sums.squares1 - sums.sum1 * sums.sum1 / n;
  const double variance2 = sums.squares2 - sums.sum2 * sums.sum2 / n;
  if (!(variance1 > variance_floor(sums.sum1, sums.squares1, n, sums_error, squares_error)) ||
      !(variance2 > variance_floor(sums.sum2, sums.squares2, n, sums_error, squares_error))) {
    return 0.0;
  }
  const double covariance = sums.cross - sums.sum1 * sums.sum2 / n;
  return std::clamp(covariance / std::sqrt(variance1 * variance2), -1.0, 1.0);
}

void normalised_values(const LagGrid& grid, const LineValues& values, std::size_t row,
                       std::size_t first, std::size_t count, const Complex* lags, double* ncc,
                       std::uint64_t* pairs) {
  const bool masked = values.kind == LineKind::masked_ncc;
  const LagRow lag = lag_row_of(grid, row);
  const std::size_t line = row * static_cast<std::size_t>(grid.x.count) + first;
  const std::size_t stride = values.kept_stride;
  const double* kept = values.kept + line;
  const double* sums = masked ? kept + stride : kept;
  const double yz_overlap =
      static_cast<double>(window_overlap(grid.y, lag.dy)) * window_overlap(grid.z, lag.dz);
  for (std::size_t j = 0; j < count; ++j) {
    const std::int32_t dx = grid.x.first_lag + static_cast<std::int32_t>(first + j);
    const double pair_count =
        masked ? std::nearbyint(kept[j] / grid.lengths) : window_overlap(grid.x, dx) * yz_overlap;
    if (!(pair_count >= 1.0)) {
      pairs[j] = 0;
      ncc[j] = std::numeric_limits<double>::quiet_NaN();
      continue;
    }
    const OverlapSums overlap = {pair_count,
                                 sums[j] / grid.lengths,
                                 sums[stride + j] / grid.lengths,
                                 sums[2 * stride + j] / grid.lengths,
                                 sums[3 * stride + j] / grid.lengths,
                                 lags[lag_index(dx, grid.x_length)].re / grid.lengths};
    pairs[j] = static_cast<std::uint64_t>(pair_count);
    ncc[j] = normalised_correlation(overlap, values.sums_error, values.squares_error);
  }
}

void normalised_correlations(const VolumePlan& plan, const MaskedWindows& windows, bool masked,
                             const LagSink& sink) {
  const CentredWindow first = centred_window(windows.first, masked);
  const CentredWindow second = centred_window(windows.second, masked);
  const MaskedWindows centred = {first.window, second.window};
  const double eta = 8.0 * unit_roundoff * std::log2(total_length(plan));
  const double counts = first.count + second.count;
  LineValues values{masked ? LineKind::masked_ncc : LineKind::ncc};
  values.sums_error = 4.0 * eta * (first.values_norm + second.values_norm) * counts;
  values.squares_error = 4.0 * eta * (first.squares_norm + second.squares_norm) * counts;
  if (masked) {
    PlaneSource source = stored_sample_source(centred);
    run_in_memory(plan, source, masked_normalised_passes, values, 3, sink);
  } else {
    PlaneSource source = stored_window_slice_source(plan, centred);
    run_in_memory(plan, source, normalised_passes, values, 3, sink);
  }
}

}  // namespace gridshift
