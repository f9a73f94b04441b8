// shiftdev3-mask-fft: what shiftdev3-mask prints (a stored sample of 0, or a
// NaN, is no data; the pair count is printed and displacements without pairs
// print nothing), all displacements at once from 3D Fourier transforms
// (fft/masked_deviation.h), the stacks of every sample kind.
#include <cstdio>
#include <span>
#include <vector>

#include "common/fatal.h"
#include "common/messages.h"
#include "common/output.h"
#include "displacement/displacement.h"
#include "displacement/pair_arguments.h"
#include "displacement/window_plan.h"
#include "fft/compact_store.h"
#include "fft/masked_deviation.h"
#include "fft/plane_source.h"
#include "fft/spectral.h"
#include "imagelib/image_list.h"
#include "imagelib/window_samples.h"

using namespace gridshift;

int main(int argc, char** argv) {
  const StackPairArguments arguments = parse_stack_pair_arguments(argc, argv, shiftdev3_usage);
  const StackPair stacks = load_stack_pair(arguments);
  const VolumePlan plan = plan_in_memory_volume(stacks.sizes, stacks.ranges);
  refuse_inexact_counts(plan);
  const WindowBoxes boxes = window_boxes(plan);
  const WindowSamples samples1 = load_window_samples(stacks.first, boxes.first, KindsTaken::any);
  const WindowSamples samples2 = load_window_samples(stacks.second, boxes.second, KindsTaken::any);
  const MaskedWindows windows = {stored_window(stacks.first, samples1),
                                 stored_window(stacks.second, samples2)};
  masked_deviations(plan, windows, 3, stdout);
  return finish_output();
}
