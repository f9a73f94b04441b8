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
                           .skip_zero_samples = true,
                           .shows_progress = true});
  return finish_output();
}
