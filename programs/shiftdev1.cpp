// shiftdev1: RMS deviation of two text series at every displacement of a
// range, summed directly over the overlap.
#include <span>

#include "common/messages.h"
#include "common/output.h"
#include "common/result_lines.h"
#include "displacement/displacement.h"
#include "displacement/pair_arguments.h"
#include "shift/direct_deviations.h"
#include "shift/text_series.h"

using namespace gridshift;

// Measures each displacement on its own from the two whole series held in memory, so the work
// grows with the number of displacements times the overlap length.
int main(int argc, char** argv) {
  const SeriesPairArguments arguments = parse_series_pair_arguments(argc, argv, shiftdev1_usage);
  const TextSeries first = read_text_series(arguments.data1);
  const TextSeries second = read_text_series(arguments.data2);
  const AxisSizes sizes[] = {{first.count, second.count}};
  const DisplacementRange range = settle_ranges(sizes, arguments.range_texts)[0];
  // The counter is 64-bit so that stepping past a range.d2 of 2147483647 cannot overflow. Both
  // bounds are included: -1 to 1 prints three lines, in ascending order.
  for (std::int64_t d = range.d1; d <= range.d2; ++d) {
    const AxisOverlap overlap = axis_overlap(sizes[0], static_cast<std::int32_t>(d));
    print_result_line({static_cast<std::int32_t>(d)},
                      series_rms_deviation(first.values.data(), second.values.data(), overlap));
  }
  return finish_output();
}
