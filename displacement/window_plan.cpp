/*
 * Shifts one axis's displacement range into window coordinates and derives from it the length a
 * circular transform must hold, which power_of_two_at_least then rounds up.
 */
#include "displacement/window_plan.h"

#include <algorithm>
#include <bit>

namespace gridshift {

AxisPlan plan_axis(AxisSizes sizes, DisplacementRange range) {
  const AxisWindows windows = axis_windows(sizes, range);
  AxisPlan plan;
  plan.first1 = windows.first_set.first;
  plan.first2 = windows.second_set.first;
  plan.size1 = windows.first_set.end - windows.first_set.first;
  plan.size2 = windows.second_set.end - windows.second_set.first;
  plan.shift = plan.first1 - plan.first2;
  // Sizes 5 and 3 with range 2 .. 4 give windows [2, 5) and [0, 3), shift 2, lags 0 .. 2 and
  // needed = 3 + 2 + 1 = 6.
  plan.first_lag = static_cast<std::int32_t>(std::int64_t{range.d1} - plan.shift);
  plan.last_lag = static_cast<std::int32_t>(std::int64_t{range.d2} - plan.shift);
  plan.count = std::int64_t{plan.last_lag} - plan.first_lag + 1;
  plan.needed = std::int64_t{std::max(plan.size1, plan.size2)} +
                std::max<std::int64_t>(plan.last_lag, -std::int64_t{plan.first_lag}) + 1;
  return plan;
}

std::int64_t power_of_two_at_least(std::int64_t n) {
  return n <= 1 ? 1 : static_cast<std::int64_t>(std::bit_ceil(static_cast<std::uint64_t>(n)));
}

}  // namespace gridshift
