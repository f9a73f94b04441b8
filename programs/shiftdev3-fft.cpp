// shiftdev3-fft: RMS deviation of two image stacks at every 3D displacement of
// a range, all displacements at once from 3D Fourier transforms held in one
// compact complex volume (fft/compact_store.h). The first step yields the
// sums of squares over every overlap, kept aside, the second the cross sums;
// the result lines combine both (shiftdev3_fft_passes, fft/pass_steps.h).
#include <cstdio>
#include <vector>

#include "common/output.h"
#include "common/progress.h"
#include "displacement/displacement.h"
#include "displacement/pair_arguments.h"
#include "displacement/window_plan.h"
#include "fft/compact_store.h"
#include "fft/pass_steps.h"
#include "fft/plane_source.h"
#include "fft/spectral.h"
#include "imagelib/image_list.h"
#include "imagelib/window_slice.h"

using namespace gridshift;

int main(int argc, char** argv) {
  const StackPairArguments arguments = parse_stack_pair_arguments(argc, argv, shiftdev3_usage);
  progress_phase("reading the image lists", 0);
  const StackPair stacks = load_stack_pair(arguments);
  const VolumePlan plan = plan_in_memory_volume(stacks.sizes, stacks.ranges);
  const WindowBoxes boxes = window_boxes(plan);
  const StackPairWindows windows = {{&stacks.first, &stacks.second}, {boxes.first, boxes.second}};
  PlaneSource source = window_slice_source(plan, {read_stack_window_slice, &windows});
  run_in_memory(plan, source, shiftdev3_fft_passes, {shiftdev3_fft_passes.lines}, 3, stdout);
  return finish_output();
}
