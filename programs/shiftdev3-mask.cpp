// shiftdev3-mask: as shiftdev3, where a stored sample of 0 means no data: a
// voxel pair counts only when neither sample is 0, the pair count is printed
// and displacements without pairs print nothing.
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
                           .skip_zero_samples = true,
                           .shows_progress = true});
  return finish_output();
}
