#include "fft/spectral.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "common/allocate.h"
#include "common/fatal.h"

namespace gridshift {

AxisPlan plan_axis(AxisSizes sizes, DisplacementRange range) {
  const AxisWindows windows = axis_windows(sizes, range);
  AxisPlan plan;
  plan.first1 = windows.first_set.first;
  plan.first2 = windows.second_set.first;
  plan.size1 = windows.first_set.end - windows.first_set.first;
  plan.size2 = windows.second_set.end - windows.second_set.first;
  plan.shift = plan.first1 - plan.first2;
  plan.e1 = static_cast<std::int32_t>(std::int64_t{range.d1} - plan.shift);
  plan.e2 = static_cast<std::int32_t>(std::int64_t{range.d2} - plan.shift);
  plan.count = std::int64_t{plan.e2} - plan.e1 + 1;
  plan.needed = std::int64_t{std::max(plan.size1, plan.size2)} +
                std::max<std::int64_t>(plan.e2, -std::int64_t{plan.e1}) + 1;
  return plan;
}

std::int64_t power_of_two_at_least(std::int64_t n) {
  std::int64_t length = 1;
  while (length < n) length <<= 1;
  return length;
}

std::int32_t transform_request(const AxisPlan& plan) {
  if (plan.needed > kMaxTransformLength) return std::numeric_limits<std::int32_t>::max();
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
  // Only a rounding residue is cleared: a sum that is not a number or
  // infinite (values that are, or whose squares overflow) stays what it is.
  if (std::isfinite(m) && m <= 0.0) m = 0.0;
  return std::sqrt(m / rest);
}

bool byte_size_fits(std::initializer_list<std::int64_t> lengths, std::size_t element_size) {
  const std::size_t count = checked_count(lengths);
  const std::size_t limit =
      static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max()) / element_size;
  return count <= limit;
}

std::size_t checked_count(std::initializer_list<std::int64_t> factors) {
  constexpr std::size_t kNoFit = std::numeric_limits<std::size_t>::max();
  std::size_t product = 1;
  for (const std::int64_t factor : factors) {
    if (factor < 0) return kNoFit;
    const std::size_t f = static_cast<std::size_t>(factor);
    if (f != 0 && product > kNoFit / f) return kNoFit;
    product *= f;
  }
  return product;
}

}  // namespace gridshift
