// shiftdev3-fft: RMS deviation of two image stacks at every 3D displacement of
// a range, all displacements at once from 3D Fourier transforms held in one
// compact complex volume (fft/compact_pass.h). The first pass yields the sums
// of squares over every overlap, the second the cross sums; the result lines
// combine both.
#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "common/allocate.h"
#include "common/fatal.h"
#include "common/messages.h"
#include "common/ordered_lines.h"
#include "common/output.h"
#include "common/progress.h"
#include "common/result_lines.h"
#include "common/threads.h"
#include "displacement/displacement.h"
#include "displacement/pair_arguments.h"
#include "displacement/window_plan.h"
#include "fft/compact_pass.h"
#include "fft/packed_windows.h"
#include "fft/spectral.h"
#include "fft/volume.h"
#include "imagelib/image_list.h"
#include "imagelib/window_slice.h"

using namespace gridshift;

namespace {

// The working memory of a run, allocated before any image is read.
struct Work {
  std::vector<PackedWindows> windows;                        // one per thread, or fewer
  std::vector<std::vector<Complex>> column_scratches;        // one per thread
  std::vector<double, VolumeAllocator<double>> square_sums;  // the squares pass's values
  ComplexVolume volume;
  std::vector<CompactScratch> scratches;  // one per thread
};

Work allocate_work(const VolumePlan& plan) {
  Work work;
  work.windows.push_back(allocate_packed_windows(plan));
  work.column_scratches = allocate_column_scratches(plan.y.length);
  const std::size_t lines =
      checked_count({plan.x.window.count, plan.y.window.count, plan.z.window.count});
  allocate_or_fatal(memory_allocation_error, [&] { work.square_sums.resize(lines); });
  work.volume = allocate_plan_volume(plan);
  work.scratches = allocate_compact_scratches(work.volume);
  add_thread_windows(work.windows);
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

// One pass: load the packed volume, transform and combine, transform the lag
// slices back. The transforms advance by columns kx; the lags phase advances
// by lag rows as the caller takes their values.
void run_pass(const VolumePlan& plan, const SliceSource& source, Combination combination,
              const PassPhases& phases, Work& work) {
  progress_phase(phases.loading, static_cast<std::uint64_t>(work.volume.layout.loaded_slices));
  load_compact_volume(work.volume, plan, work.windows, source, combination);
  progress_phase(phases.transforms, static_cast<std::uint64_t>(plan.x.length));
  transform_compact_pass(work.volume, plan, combination, work.scratches);
  progress_phase(phases.lags,
                 static_cast<std::uint64_t>(plan.y.window.count) *
                     static_cast<std::uint64_t>(plan.z.window.count),
                 phases.lags_stream);
  transform_lags_back(work.volume, plan, work.column_scratches);
}

// Lines formatted per chunk: enough to make a chunk worth a thread's while.
constexpr std::size_t lines_per_chunk = 1024;

}  // namespace

int main(int argc, char** argv) {
  const StackPairArguments arguments = parse_stack_pair_arguments(argc, argv, shiftdev3_usage);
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

  // Both passes' values are taken and formatted a lag row (dy, dz) at a time,
  // rows on all threads.
  std::vector<double, VolumeAllocator<double>>& sums = work.square_sums;
  const std::size_t rx = static_cast<std::size_t>(plan.x.window.count);
  const std::size_t rows = sums.size() / rx;
  const std::int32_t lx = plan.x.length;
  const std::int32_t first_dx = plan.x.window.first_lag;
  run_pass(plan, source, Combination::squares, squares_phases, work);
  parallel_for(rows, [&](std::size_t i, int) {
    const LagIndex lag = lag_of_line(plan, i * rx);
    const Complex* row = lag_row(work.volume, lag.dz, lag.dy);
    for (std::size_t j = 0; j < rx; ++j) {
      sums[i * rx + j] = row[lag_index(first_dx + static_cast<std::int32_t>(j), lx)].re;
    }
    progress_advance(1);
  });
  run_pass(plan, source, Combination::cross, cross_phases, work);
  const VolumeLineTexts texts = make_volume_line_texts(plan);
  write_ordered_lines(
      stdout, rows, std::max<std::size_t>(1, lines_per_chunk / rx),
      checked_count({plan.x.window.count, longest_result_line}), [&](std::size_t i, char* out) {
        const LagIndex lag = lag_of_line(plan, i * rx);
        const Complex* row = lag_row(work.volume, lag.dz, lag.dy);
        const double scale = lag_row_scale(plan, lag.dy, lag.dz);
        const double* row_sums = sums.data() + i * rx;
        double deviations[volume_row_piece];
        for (std::size_t first = 0; first < rx; first += volume_row_piece) {
          const std::size_t count = std::min(volume_row_piece, rx - first);
          for (std::size_t j = 0; j < count; ++j) {
            const std::int32_t dx = first_dx + static_cast<std::int32_t>(first + j);
            deviations[j] = row_sums[first + j] - 2.0 * row[lag_index(dx, lx)].re;
          }
          out = put_volume_row(out, plan, texts, lag.dy, lag.dz, first, {deviations, count}, scale);
        }
        progress_advance(1);
        return out;
      });
  return finish_output();
}
