// shiftncc3-mask: as shiftncc3, where a stored sample of 0 means no data:
// the correlation is taken over the position pairs in which neither sample
// is 0, their count is printed, and displacements without pairs print
// nothing (fft/normalised_correlation.h).
#include <cstdio>
#include <string_view>
#include <vector>

#include "common/output.h"
#include "common/progress.h"
#include "displacement/displacement.h"
#include "displacement/pair_arguments.h"
#include "displacement/window_plan.h"
#include "fft/compact_store.h"
#include "fft/masked_deviation.h"
#include "fft/normalised_correlation.h"
#include "fft/spectral.h"
#include "imagelib/image_list.h"
#include "imagelib/window_samples.h"

using namespace gridshift;

namespace {

constexpr std::string_view usage =
    "usage : shiftncc3-mask dir1 NBS1 dir2 NBS2 {Dx1 Dy1 Dz1 Dx2 Dy2 Dz2}";

}  // namespace

int main(int argc, char** argv) {
  const StackPairArguments arguments = parse_stack_pair_arguments(argc, argv, usage);
  progress_phase("reading the image lists", 0);
  const StackPair stacks = load_stack_pair(arguments);
  const VolumePlan plan = plan_in_memory_volume(stacks.sizes, stacks.ranges);
  refuse_inexact_counts(plan);
  const WindowBoxes boxes = window_boxes(plan);
  const WindowSamples samples1 = load_window_samples(stacks.first, boxes.first, KindsTaken::any);
  const WindowSamples samples2 = load_window_samples(stacks.second, boxes.second, KindsTaken::any);
  normalised_correlations(
      plan, {stored_window(stacks.first, samples1), stored_window(stacks.second, samples2)}, true,
      stdout);
  return finish_output();
}
