#include "fft/spectral.h"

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
    return {{half_length_box_factor(axis.window.size1), 0.0},
            {half_length_box_factor(axis.window.size2), 0.0}};
  }
  return {axis.conj1[static_cast<std::size_t>(k)], axis.conj2[static_cast<std::size_t>(k)]};
}

}  // namespace

std::int64_t transform_length(const AxisPlan& plan) { return power_of_two_at_least(plan.needed); }

SpectralAxis make_spectral_axis(const AxisPlan& window) {
  const std::int64_t length = transform_length(window);
  if (length > max_transform_length) fatal(memory_allocation_error);
  return {window, make_fft_plan(static_cast<std::int32_t>(length)), {}, {}};
}

void make_box_factors(SpectralAxis& axis) {
  axis.conj1 = conj_box_factors(axis.window.size1, axis.fft);
  axis.conj2 = conj_box_factors(axis.window.size2, axis.fft);
}

VolumePlan make_volume_plan(const AxisPlan& x, const AxisPlan& y, const AxisPlan& z) {
  VolumePlan plan{make_spectral_axis(x), make_spectral_axis(y), make_spectral_axis(z)};
  make_box_factors(plan.x);
  make_box_factors(plan.y);
  make_box_factors(plan.z);
  return plan;
}

double total_length(const VolumePlan& plan) {
  return static_cast<double>(plan.x.fft.length) * plan.y.fft.length * plan.z.fft.length;
}

std::vector<Complex> conj_box_factors(std::int32_t size, const FftPlan& plan) {
  std::vector<Complex> factors =
      allocate_or_fatal<Complex>(static_cast<std::size_t>(plan.length), memory_allocation_error);
  factors[0] = {static_cast<double>(size), 0.0};
  BoxFactorWalk walk = start_box_factor_walk(size, plan);
  for (std::int32_t k = 1; k < plan.length; ++k) {
    factors[static_cast<std::size_t>(k)] = next_box_factor(walk, k);
  }
  return factors;
}

FactorPair line_factors(const VolumePlan& plan, std::int32_t kx, std::int32_t ky) {
  const std::int32_t half_x = plan.x.fft.length / 2;
  const std::int32_t half_y = plan.y.fft.length / 2;
  const bool row_alone = ky == 0 || ky == half_y;
  return times_line(axis_factors_at(plan.y, ky, ky == half_y),
                    axis_factors_at(plan.x, kx, row_alone && kx == half_x));
}

double rms_from_sum(double r, double first_count, double rest) {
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
