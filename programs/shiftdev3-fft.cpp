// shiftdev3-fft: RMS deviation of two image stacks at every 3D displacement of
// a range, all displacements at once from 3D Fourier transforms held in one
// compact complex volume (fft/compact_pass.h). The first pass yields the sums
// of squares over every overlap, the second the cross sums; the result lines
// combine both.
#include <cstdint>
#include <span>
#include <vector>

#include "common/allocate.h"
#include "common/fatal.h"
#include "common/messages.h"
#include "common/output.h"
#include "common/progress.h"
#include "displacement/displacement.h"
#include "displacement/window_plan.h"
#include "fft/compact_pass.h"
#include "fft/packed_windows.h"
#include "fft/spectral.h"
#include "fft/volume.h"
#include "imagelib/image_list.h"
#include "imagelib/window_slice.h"

using namespace gridshift;

namespace {

struct Arguments {
  const char* directory1;
  const char* nbs1;
  const char* directory2;
  const char* nbs2;
  std::span<char* const> range_texts;  // empty, or Dx1 Dy1 Dz1 Dx2 Dy2 Dz2
};

Arguments parse_arguments(int argc, char** argv) {
  if (argc != 5 && argc != 11) {
    fatal(shiftdev3_usage);
  }
  return {argv[1], argv[2], argv[3], argv[4], std::span<char* const>(argv + 5, argc - 5)};
}

// An empty vector with room for count values, filled by the first pass (room
// only: the memory is written once, by the values themselves).
std::vector<double> reserve_or_fatal(std::size_t count) {
  std::vector<double> values;
  if (count > values.max_size()) fatal(memory_allocation_error);
  allocate_or_fatal(memory_allocation_error, [&] { values.reserve(count); });
  advise_huge_pages(values.data(), count * sizeof(double));
  return values;
}

// The working memory of a run, allocated before any image is read.
struct Work {
  PackedWindows windows;
  std::vector<Complex> column_scratch;
  std::vector<double> square_sums;  // the squares pass's value of every displacement
  ComplexVolume volume;
  CompactScratch scratch;
};

Work allocate_work(const VolumePlan& plan) {
  Work work;
  work.windows = allocate_packed_windows(plan);
  work.column_scratch = allocate_column_scratch(plan.y.length);
  work.square_sums = reserve_or_fatal(
      checked_count({plan.x.window.count, plan.y.window.count, plan.z.window.count}));
  work.volume = allocate_plan_volume(plan);
  work.scratch = allocate_compact_scratch(work.volume);
  return work;
}

// The progress phases of a pass.
struct PassPhases {
  const char* loading;
  const char* transforms;
  const char* lags;
  PhaseStream lags_stream;  // the cross pass prints its lines as it visits them
};

constexpr PassPhases squares_phases = {"pass 1 of 2, slices and x transforms",
                                       "pass 1 of 2, y-z transforms", "pass 1 of 2, sums",
                                       PhaseStream::none};
constexpr PassPhases cross_phases = {"pass 2 of 2, slices and x transforms",
                                     "pass 2 of 2, y-z transforms", "pass 2 of 2, results",
                                     PhaseStream::writes_output};

// One pass: load the packed volume, transform and combine, then visit every
// displacement's value. The transforms advance by columns kx, the visit by lag
// slices.
template <typename Visit>
void run_pass(const VolumePlan& plan, const SliceSource& source, Combination combination,
              const PassPhases& phases, Work& work, Visit&& visit) {
  progress_phase(phases.loading, static_cast<std::uint64_t>(work.volume.layout.loaded_slices));
  load_compact_volume(work.volume, plan, work.windows, source, combination);
  progress_phase(phases.transforms, static_cast<std::uint64_t>(plan.x.length));
  transform_compact_pass(work.volume, plan, combination, work.scratch);
  progress_phase(phases.lags, static_cast<std::uint64_t>(plan.z.window.count), phases.lags_stream);
  visit_lags(work.volume, plan, work.column_scratch.data(), visit);
}

}  // namespace

int main(int argc, char** argv) {
  const Arguments arguments = parse_arguments(argc, argv);
  progress_phase("reading the image lists", 0);
  const ImageList first = load_image_list(arguments.directory1, arguments.nbs1);
  const ImageList second = load_image_list(arguments.directory2, arguments.nbs2);
  const AxisSizes sizes[] = {
      {first.width, second.width}, {first.height, second.height}, {first.count, second.count}};
  const std::vector<DisplacementRange> ranges = settle_ranges(sizes, arguments.range_texts);
  const AxisPlan x = plan_axis(sizes[0], ranges[0]);
  const AxisPlan y = plan_axis(sizes[1], ranges[1]);
  const AxisPlan z = plan_axis(sizes[2], ranges[2]);
  refuse_oversized_volume(x, y, z);
  const VolumePlan plan = make_volume_plan(x, y, z);
  Work work = allocate_work(plan);
  const WindowBoxes boxes = window_boxes(plan);
  const StackPairWindows stacks = {{&first, &second}, {boxes.first, boxes.second}};
  const SliceSource source = {read_stack_window_slice, &stacks};

  std::vector<double>& sums = work.square_sums;
  run_pass(plan, source, Combination::squares, squares_phases, work,
           [&](std::int32_t, std::int32_t, std::int32_t, double value, double) {
             sums.push_back(value);
           });
  std::size_t next = 0;
  run_pass(plan, source, Combination::cross, cross_phases, work,
           [&](std::int32_t dx, std::int32_t dy, std::int32_t dz, double cross, double scale) {
             print_volume_line(plan, dx, dy, dz, sums[next++] - 2.0 * cross, scale);
           });
  return finish_output();
}
