// shiftdev3-disk: RMS deviation of two image stacks at every 3D displacement
// of a range, from 3D Fourier transforms whose two packed volumes (squares
// and values) live in temporary plane files, in three passes
// (outofcore/disk_store.h, shiftdev3_disk_passes in fft/pass_steps.h).
#include <cstdio>
#include <span>
#include <vector>

#include "common/fatal.h"
#include "common/output.h"
#include "common/progress.h"
#include "displacement/displacement.h"
#include "displacement/window_plan.h"
#include "fft/pass_steps.h"
#include "fft/plane_source.h"
#include "fft/spectral.h"
#include "imagelib/image_list.h"
#include "imagelib/window_slice.h"
#include "outofcore/disk_store.h"

using namespace gridshift;

namespace {

struct Arguments {
  StackPairArguments stacks;  // dir1 NBS1 dir2 NBS2 {Dx1 Dy1 Dz1 Dx2 Dy2 Dz2}
  const char* tmp1;           // the squares family's plane files
  const char* tmp2;           // the values family's: tmp1 when not given
};

// The range is there when six arguments follow the stacks before the
// temporary directories (one or two).
Arguments parse_arguments(int argc, char** argv) {
  if (argc != 6 && argc != 7 && argc != 12 && argc != 13) {
    fatal("usage : shiftdev3-disk dir1 NBS1 dir2 NBS2 {Dx1 Dy1 Dz1 Dx2 Dy2 Dz2} tmp1 {tmp2}");
  }
  const int range_count = argc >= 12 ? 6 : 0;
  char* const* directories = argv + 5 + range_count;
  const bool tmp2_given = argc == 5 + range_count + 2;
  return {{argv[1], argv[2], argv[3], argv[4], std::span<char* const>(argv + 5, range_count)},
          directories[0],
          tmp2_given ? directories[1] : directories[0]};
}

}  // namespace

int main(int argc, char** argv) {
  const Arguments arguments = parse_arguments(argc, argv);
  progress_phase("reading the image lists", 0);
  const StackPair stacks = load_stack_pair(arguments.stacks);
  const std::span<const AxisSizes> sizes = stacks.sizes;
  const std::span<const DisplacementRange> ranges = stacks.ranges;
  const VolumePlan plan =
      make_volume_plan(plan_axis(sizes[0], ranges[0]), plan_axis(sizes[1], ranges[1]),
                       plan_axis(sizes[2], ranges[2]), LengthRule::power_of_two);
  const WindowBoxes boxes = window_boxes(plan);
  const StackPairWindows windows = {{&stacks.first, &stacks.second}, {boxes.first, boxes.second}};
  PlaneSource source = window_slice_source(plan, {read_stack_window_slice, &windows});
  run_out_of_core(plan, source, shiftdev3_disk_passes, arguments.tmp1, arguments.tmp2, stdout);
  return finish_output();
}
