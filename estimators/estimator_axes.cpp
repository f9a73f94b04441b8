/*
 * Turns a flat argument list into tested sizes and ranges per axis, then answers questions about
 * each axis through plan_axis. The number of value groups alone decides which values are given and
 * which are filled in. The query functions keep nothing and build the plan anew on each call, so
 * they need an axis whose range is valid, as read_estimator_axes leaves it.
 */
#include "estimators/estimator_axes.h"

#include "common/fatal.h"
#include "common/messages.h"
#include "common/numbers.h"
#include "displacement/window_plan.h"

namespace gridshift {

namespace {

// Positions of the value groups in the argument list, by group count.
struct GroupLayout {
  bool second_sizes;
  bool ranges;
};

GroupLayout layout_of(std::size_t groups) { return {groups == 2 || groups == 4, groups >= 3}; }

}  // namespace

std::vector<EstimatorAxis> read_estimator_axes(std::size_t axes, std::span<char* const> args,
                                               std::string_view usage) {
  const std::size_t groups = args.size() / axes;
  // The remainder test catches counts the division hides: 7 values on 3 axes would pass as 2
  // groups.
  if (args.size() % axes != 0 || groups < 1 || groups > 4) fatal(usage);
  const GroupLayout layout = layout_of(groups);
  const std::size_t lower_group = layout.second_sizes ? 2 : 1;

  std::vector<EstimatorAxis> result(axes);
  for (std::size_t a = 0; a < axes; ++a) {
    EstimatorAxis& axis = result[a];
    axis.sizes.n1 = read_int(args[a]);
    axis.sizes.n2 = layout.second_sizes ? read_int(args[axes + a]) : axis.sizes.n1;
    if (axis.sizes.n1 <= 0 || axis.sizes.n2 <= 0) fatal("bad image size.");
    // With four groups on three axes, axis 1 takes its bounds from arguments 7 and 10.
    axis.range = layout.ranges ? DisplacementRange{read_int(args[lower_group * axes + a]),
                                                   read_int(args[(lower_group + 1) * axes + a])}
                               : default_range(axis.sizes);
    if (!range_is_valid(axis.sizes, axis.range)) fatal(bad_range_of_distance);
  }
  return result;
}

std::int32_t first_window_extent(const EstimatorAxis& axis) {
  return plan_axis(axis.sizes, axis.range).size1;
}

std::int32_t second_window_extent(const EstimatorAxis& axis) {
  return plan_axis(axis.sizes, axis.range).size2;
}

std::int64_t displacement_count(const EstimatorAxis& axis) {
  return plan_axis(axis.sizes, axis.range).count;
}

// Sizes 100 and 100 with the default range -99 .. 99 need 100 + 99 + 1 = 200, so the length is
// 256.
std::int64_t estimated_transform_length(const EstimatorAxis& axis) {
  return power_of_two_at_least(plan_axis(axis.sizes, axis.range).needed);
}

}  // namespace gridshift
