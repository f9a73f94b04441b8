// shiftncc3: the zero-mean normalised cross-correlation of two image stacks
// at every 3D displacement of a range, over every position pair of the
// overlap, all displacements at once from 3D Fourier transforms
// (fft/normalised_correlation.h): a statistic that the brightness (gain and
// offset) of either stack leaves unchanged, largest where they match.
#include <cstdio>
#include <string_view>
#include <vector>

#include "common/output.h"
#include "common/progress.h"
#include "displacement/displacement.h"
#include "displacement/pair_arguments.h"
#include "displacement/window_plan.h"
#include "fft/compact_store.h"
#include "fft/normalised_correlation.h"
#include "fft/spectral.h"
#include "imagelib/image_list.h"
#include "imagelib/window_samples.h"

using namespace gridshift;

namespace {

constexpr std::string_view usage =
    "usage : shiftncc3 dir1 NBS1 dir2 NBS2 {Dx1 Dy1 Dz1 Dx2 Dy2 Dz2}";

}  // namespace

int main(int argc, char** argv) {
  const StackPairArguments arguments = parse_stack_pair_arguments(argc, argv, usage);
  progress_phase("reading the image lists", 0);
  const StackPair stacks = load_stack_pair(arguments);
  const VolumePlan plan = plan_in_memory_volume(stacks.sizes, stacks.ranges);
  const WindowBoxes boxes = window_boxes(plan);
  const WindowSamples samples1 = load_window_samples(stacks.first, boxes.first, KindsTaken::any);
  const WindowSamples samples2 = load_window_samples(stacks.second, boxes.second, KindsTaken::any);
  normalised_correlations(
      plan, {stored_window(stacks.first, samples1), stored_window(stacks.second, samples2)}, false,
      stdout);
  return finish_output();
}
