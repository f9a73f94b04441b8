// shiftdev2-mask: RMS deviation of two images at every displacement of a
// two-dimensional range, summed directly over the overlap, where a stored
// sample of 0 (or a NaN) means no data: a pixel pair counts only when both
// samples hold data, the pair count is printed, and displacements without
// pairs print nothing. The two images are summed as two stacks of one slice.
#include <vector>

#include "common/messages.h"
#include "common/numbers.h"
#include "common/output.h"
#include "displacement/displacement.h"
#include "displacement/pair_arguments.h"
#include "imagelib/image_pair.h"
#include "shift/direct_deviations.h"

using namespace gridshift;

int main(int argc, char** argv) {
  const ImagePairArguments arguments = parse_image_pair_arguments(argc, argv, shiftdev2_usage);
  const ImagePair images = read_image_pair(arguments.first.path, arguments.second.path);
  const SampleImage& first = images.first;
  const SampleImage& second = images.second;
  const double base1 = read_real(arguments.first.base);
  const double base2 = read_real(arguments.second.base);
  const double step1 = read_real(arguments.first.step);
  const double step2 = read_real(arguments.second.step);
  const AxisSizes image_sizes[] = {{first.width, second.width}, {first.height, second.height}};
  const std::vector<DisplacementRange> ranges = settle_ranges(image_sizes, arguments.range_texts);
  const AxisSizes sizes[] = {image_sizes[0], image_sizes[1], {1, 1}};
  const DisplacementRange all_ranges[] = {ranges[0], ranges[1], {0, 0}};
  print_direct_deviations({.first = image_window(first, base1, step1),
                           .second = image_window(second, base2, step2),
                           .sizes = sizes,
                           .ranges = all_ranges,
                           .printed_axes = 2,
                           .skip_zero_samples = true,
                           .shows_progress = false});
  return finish_output();
}
