#include "fft/spectral.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "common/allocate.h"
#include "common/fatal.h"

namespace gridshift {

std::int32_t transform_request(const AxisPlan& plan) {
  if (plan.needed > max_transform_length) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(plan.needed);
}

std::int32_t build_axis_table(const AxisPlan& plan, TwiddleTable& table) {
  const std::int32_t length = fft_twiddles(transform_request(plan), table);
  if (length == 0 || !fft_extend_twiddles(length, table)) fatal("memory allocation error.");
  return length;
}

Complex box_factor(std::int32_t size, std::int32_t k, std::int32_t length, const Complex* table) {
  if (k == 0) return {static_cast<double>(size), 0.0};
  const std::int64_t j = (std::int64_t{k} * (size - 1)) % (2 * std::int64_t{length});
  const double cot = table[k].re / table[k].im;
  const Complex w = table[j];
  const double rho = w.im * cot + w.re;
  return {rho * w.re, -(rho * w.im)};
}

std::vector<Complex> conj_box_factors(std::int32_t size, std::int32_t length,
                                      const Complex* table) {
  std::vector<Complex> factors =
      allocate_or_fatal<Complex>(static_cast<std::size_t>(length), "memory allocation error.");
  factors[0] = {static_cast<double>(size), 0.0};
  const std::int64_t advance = size - 1;
  const std::int64_t circle = 2 * std::int64_t{length};
  std::int64_t j = advance % circle;
  for (std::int32_t k = 1; k < length; ++k) {
    const double cot = table[k].re / table[k].im;
    const Complex w = table[j];
    const double rho = w.im * cot + w.re;
    factors[static_cast<std::size_t>(k)] = {rho * w.re, rho * w.im};
    j += advance;
    if (j >= circle) j -= circle;
  }
  return factors;
}

double rms_from_sum(double r, double first_count, double rest) {
  double m = r / first_count;
  if (!(m > 0.0)) m = 0.0;
  return std::sqrt(m / rest);
}

}  // namespace gridshift
