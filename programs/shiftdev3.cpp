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
  const StackPair stacks = load_stack_pair(arguments);
  const StackWindows samples =
      load_stack_windows(stacks.first, stacks.second, stacks.sizes, stacks.ranges);
  print_direct_deviations({.first = stack_window(stacks.first, samples.first),
                           .second = stack_window(stacks.second, samples.second),
                           .sizes = stacks.sizes,
                           .ranges = stacks.ranges,
                           .printed_axes = 3,
                           .skip_zero_samples = false,
                           .shows_progress = true});
  return finish_output();
}
