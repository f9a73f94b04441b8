// shiftdev3: RMS deviation of two image stacks at every displacement of a
// three-dimensional range, summed directly over the overlap with each slice's
// own value mapping.
#include <vector>

#include "common/messages.h"
#include "common/output.h"
#include "common/progress.h"
#include "displacement/displacement.h"
#include "displacement/pair_arguments.h"
#include "imagelib/image_list.h"
#include "shift/direct_deviations.h"

using namespace gridshift;

int main(int argc, char** argv) {
  const StackPairArguments arguments = parse_stack_pair_arguments(argc, argv, shiftdev3_usage);
  progress_phase("reading the image lists", 0);
  const ImageList first = load_image_list(arguments.directory1, arguments.nbs1);
  const ImageList second = load_image_list(arguments.directory2, arguments.nbs2);
  const AxisSizes sizes[] = {
      {first.width, second.width}, {first.height, second.height}, {first.count, second.count}};
  const std::vector<DisplacementRange> ranges = settle_ranges(sizes, arguments.range_texts);
  const StackWindows samples = load_stack_windows(first, second, sizes, ranges);
  print_direct_deviations({.first = stack_window(first, samples.first),
                           .second = stack_window(second, samples.second),
                           .sizes = sizes,
                           .ranges = ranges,
                           .printed_axes = 3,
                           .skip_zero_samples = false,
                           .shows_progress = true});
  return finish_output();
}
