/*
 * Prepares the transform lengths, box factors and rounding bounds of the axes. An axis is made in
 * two steps: make_spectral_axis picks the length and leaves the factor tables empty, and
 * make_box_factors fills them; make_volume_plan does both for three axes. line_factors looks
 * factors up in those tables, so it needs the second step done.
 */
#include "fft/spectral.h"

#include <cfloat>
#include <cmath>
#include <cstddef>

#include "common/allocate.h"
#include "common/fatal.h"
#include "common/messages.h"

namespace gridshift {

namespace {

// The factors of one axis at k, exact (W mod 2) when asked to.
FactorPair axis_factors_at(const SpectralAxis& axis, std::int32_t k, bool exact) {
  if (exact) {
    // The imaginary part is set to exactly 0 and k is not used, since the factor at the half
    // frequency depends on the window size alone.
    return {{half_length_box_factor(axis.window.size1), 0.0},
            {half_length_box_factor(axis.window.size2), 0.0}};
  }
  return {axis.conj1[static_cast<std::size_t>(k)], axis.conj2[static_cast<std::size_t>(k)]};
}

}  // namespace

std::int64_t transform_length(const AxisPlan& plan, LengthRule rule) {
  if (rule == LengthRule::power_of_two) return power_of_two_at_least(plan.needed);
  return smooth_length_at_least(plan.needed);
}

SpectralAxis make_spectral_axis(const AxisPlan& window, LengthRule rule) {
  const std::int64_t length = transform_length(window, rule);
  // Tested while the length still has 64 bits, before the cast below narrows it to 32.
  if (length > max_transform_length) fatal(memory_allocation_error);
  return {window, make_fft_plan(static_cast<std::int32_t>(length)), {}, {}};
}

void make_box_factors(SpectralAxis& axis) {
  axis.conj1 = conj_box_factors(axis.window.size1, axis.fft);
  axis.conj2 = conj_box_factors(axis.window.size2, axis.fft);
}

VolumePlan make_volume_plan(const AxisPlan& x, const AxisPlan& y, const AxisPlan& z,
                            LengthRule rule) {
  VolumePlan plan{make_spectral_axis(x, rule), make_spectral_axis(y, rule),
                  make_spectral_axis(z, rule)};
  make_box_factors(plan.x);
  make_box_factors(plan.y);
  make_box_factors(plan.z);
  return plan;
}

double total_length(const VolumePlan& plan) {
  // The cast makes the products double: three lengths of 2048 give about 8.6e9, too large for 32
  // bits.
  return static_cast<double>(plan.x.fft.length) * plan.y.fft.length * plan.z.fft.length;
}

double transform_stages(const FftPlan& plan) {
  if (!mixed_radix(plan)) return std::log2(static_cast<double>(plan.length));
  double stages = 0.0;
  // A radix 4 counts as two stages and any other radix as one less than itself, so radices 4, 3
  // and 5 give 2 + 2 + 4 = 8.
  for (const std::int32_t radix : plan.radices) stages += radix == 4 ? 2.0 : radix - 1.0;
  return stages;
}

double transform_rounding(const VolumePlan& plan) {
  const double stages =
      transform_stages(plan.x.fft) + transform_stages(plan.y.fft) + transform_stages(plan.z.fft);
  return 8.0 * (DBL_EPSILON / 2.0) * stages;
}

double rounding_floor(const VolumePlan& plan, double largest_square) {
  // The division takes back the factor 8 of transform_rounding. A largest square that is infinite
  // or NaN gives a floor of 0.
  const double floor = transform_rounding(plan) / 8.0 * largest_square;
  return std::isfinite(floor) ? floor : 0.0;
}

std::vector<Complex> conj_box_factors(std::int32_t size, const FftPlan& plan) {
  std::vector<Complex> factors =
      allocate_or_fatal<Complex>(static_cast<std::size_t>(plan.length), memory_allocation_error);
  // At frequency 0 the box sums to its size, so the walk starts at k = 1 and is asked for the
  // frequencies in rising order.
  factors[0] = {static_cast<double>(size), 0.0};
  BoxFactorWalk walk = start_box_factor_walk(size, plan);
  for (std::int32_t k = 1; k < plan.length; ++k) {
    factors[static_cast<std::size_t>(k)] = next_box_factor(walk, k);
  }
  return factors;
}

FactorPair line_factors(const VolumePlan& plan, std::int32_t kx, std::int32_t ky) {
  const std::int32_t half_x = half_frequency(plan.x.fft.length);
  const std::int32_t half_y = half_frequency(plan.y.fft.length);
  // Rows 0 and half_y are their own mirrors: at length 8, row 4 mirrors to 8 - 4 = 4, but row 3 to
  // row 5. Only in such a row is the point at half_x its own mirror as well, and only there is its
  // x factor taken exact.
  const bool row_alone = ky == 0 || ky == half_y;
  return times_line(axis_factors_at(plan.y, ky, ky == half_y),
                    axis_factors_at(plan.x, kx, row_alone && kx == half_x));
}

double rms_from_sum(double r, double first_count, double rest) {
  // With r = 72, first_count = 2 and rest = 4, m is 36 and the result is the root of 9, which is
  // 3. A small negative m would otherwise make the root NaN.
  double m = r / first_count;
  // Only a rounding residue is cleared: a sum that is not a number or
  // infinite (values that are, or whose squares overflow) stays what it is.
  if (std::isfinite(m) && m <= 0.0) m = 0.0;
  return std::sqrt(m / rest);
}

WindowBoxes window_boxes(const VolumePlan& plan) {
  return {
      {first_window(plan.x.window), first_window(plan.y.window), first_window(plan.z.window)},
      {second_window(plan.x.window), second_window(plan.y.window), second_window(plan.z.window)}};
}

}  // namespace gridshift
