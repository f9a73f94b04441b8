/*
 * Computes the root mean square difference of two image stacks at each displacement of a
 * three-dimensional range. run_direct_stacks parses the arguments, loads both image lists, settles
 * the ranges against the stack sizes and reads the sample windows before the sums start.
 * print_deviations then turns a running index into a displacement, overlap_sum adds the squares
 * over the overlap, and put_result formats the line. The lists and windows are only read during
 * the sums, so the threads share them without locking.
 */
#include "shift/direct_stacks.h"

#include <cmath>
#include <span>
#include <vector>

#include "common/fatal.h"
#include "common/messages.h"
#include "common/ordered_lines.h"
#include "common/output.h"
#include "common/progress.h"
#include "common/result_lines.h"
#include "displacement/displacement.h"
#include "displacement/pair_arguments.h"
#include "imagelib/image_list.h"
#include "imagelib/window_samples.h"
#include "shift/pair_sums.h"

namespace gridshift {

namespace {

// The values index both sizes and ranges, so their order must match the x, y, z order in which
// run_direct_stacks fills sizes.
enum Axis { x_axis, y_axis, z_axis };

// The samples of both stacks that the whole range reaches.
struct StackWindows {
  WindowSamples first;
  WindowSamples second;
};

StackWindows load_windows(const ImageList& first, const ImageList& second,
                          std::span<const AxisSizes> sizes,
                          std::span<const DisplacementRange> ranges) {
  // Both boxes are known before the first read, so the phase can announce its full total: boxes
  // spanning z 0 to 10 and 2 to 7 give 10 + 5 = 15 slices.
  const WindowBoxes boxes = window_boxes(sizes, ranges);
  progress_phase("reading the windows",
                 static_cast<std::uint64_t>(boxes.first.z.end - boxes.first.z.first) +
                     static_cast<std::uint64_t>(boxes.second.z.end - boxes.second.z.first));
  StackWindows windows;
  windows.first = load_window_samples(first, boxes.first);
  windows.second = load_window_samples(second, boxes.second);
  return windows;
}

// The sum of squared value differences over the overlap box of one
// displacement, slice pair by slice pair, row by row.
template <bool skip_zero>
PairSum overlap_sum(const ImageList& first, const ImageList& second, const StackWindows& windows,
                    AxisOverlap ox, AxisOverlap oy, AxisOverlap oz) {
  PairSums sums;
  for (std::int32_t t = 0; t < oz.length; ++t) {
    const ImageEntry& a = first.entries[static_cast<std::size_t>(oz.start1 + t)];
    const ImageEntry& b = second.entries[static_cast<std::size_t>(oz.start2 + t)];
    // Rebuilt for each slice pair because base and step belong to the slice. Bases 10 and 4, steps
    // 1 and 2 and samples 3 and 5 give 6 + 3 - 10 = -1, which adds 1.
    const RowMappings mappings{a.base - b.base, a.step, b.step};
    for (std::int32_t u = 0; u < oy.length; ++u) {
      // Slice and row are passed as whole-stack indices, but the column must be made relative to
      // the window: an overlap starting at x = 12 in a box starting at x = 10 begins 2 samples
      // into the row.
      const std::uint16_t* s1 =
          windows.first.row(oz.start1 + t, oy.start1 + u) + (ox.start1 - windows.first.box.x.first);
      const std::uint16_t* s2 = windows.second.row(oz.start2 + t, oy.start2 + u) +
                                (ox.start2 - windows.second.box.x.first);
      add_row_pairs<skip_zero>(s1, s2, ox.length, mappings, sums);
    }
  }
  return pair_sum_total(sums);
}

template <bool skip_zero>
char* put_result(char* out, std::int32_t dx, std::int32_t dy, std::int32_t dz, AxisOverlap ox,
                 AxisOverlap oy, AxisOverlap oz, PairSum total) {
  if constexpr (skip_zero) {
    // Returning out unmoved leaves no line for this displacement and avoids dividing 0 by 0.
    if (total.pairs == 0) return out;
    return put_result_line(out, {dx, dy, dz}, total.pairs,
                           std::sqrt(total.sum / static_cast<double>(total.pairs)));
  } else {
    // total.pairs stays 0 without skip_zero, so the count is the overlap's volume. The lengths
    // become doubles first because a product of three of them could overflow an integer.
    const double pairs = static_cast<double>(ox.length) * static_cast<double>(oy.length) *
                         static_cast<double>(oz.length);
    return put_result_line(out, {dx, dy, dz}, std::sqrt(total.sum / pairs));
  }
}

// The overlap lengths of an axis summed over its range.
std::uint64_t summed_overlap(const AxisSizes& sizes, const DisplacementRange& range) {
  std::uint64_t sum = 0;
  // A 64-bit counter lets the loop end even when d2 is the largest 32-bit value.
  for (std::int64_t d = range.d1; d <= range.d2; ++d) {
    sum += static_cast<std::uint64_t>(axis_overlap(sizes, static_cast<std::int32_t>(d)).length);
  }
  return sum;
}

// The work of the sums, counted in x rows of overlap (Σ oy.length · oz.length
// over the range), is a phase of its own.
void start_sums_phase(std::span<const AxisSizes> sizes, std::span<const DisplacementRange> ranges) {
  // The product of the two axis sums equals the sum over all y and z combinations: lengths 3, 4
  // and 2, 5 give 7 · 7 = 6 + 15 + 8 + 20 = 49.
  progress_phase(
      "sums",
      summed_overlap(sizes[y_axis], ranges[y_axis]) * summed_overlap(sizes[z_axis], ranges[z_axis]),
      PhaseStream::writes_output);
}

// Displacements summed per chunk: few, since each is a whole overlap sum.
constexpr std::size_t displacements_per_chunk = 4;

// One line per displacement, x fastest; the displacements are summed on all
// threads, each by itself, and their lines written in order.
template <bool skip_zero>
void print_deviations(const ImageList& first, const ImageList& second, const StackWindows& windows,
                      std::span<const AxisSizes> sizes, std::span<const DisplacementRange> ranges) {
  // Both ends belong to the range, hence the + 1: -2 to 2 is 5 displacements. Widening first keeps
  // the subtraction from overflowing 32 bits.
  const std::size_t rx =
      static_cast<std::size_t>(std::int64_t{ranges[x_axis].d2} - ranges[x_axis].d1 + 1);
  const std::size_t ry =
      static_cast<std::size_t>(std::int64_t{ranges[y_axis].d2} - ranges[y_axis].d1 + 1);
  const std::size_t rz =
      static_cast<std::size_t>(std::int64_t{ranges[z_axis].d2} - ranges[z_axis].d1 + 1);
  start_sums_phase(sizes, ranges);
  write_ordered_lines(
      stdout, rx * ry * rz, displacements_per_chunk, longest_result_line,
      [&](std::size_t i, char* out) {
        // The index is split with x as the fastest digit: for rx = 5, ry = 3 and ranges starting
        // at 0, i = 17 gives dx = 2, dy = 0, dz = 1.
        const auto dx =
            static_cast<std::int32_t>(ranges[x_axis].d1 + static_cast<std::int64_t>(i % rx));
        const auto dy =
            static_cast<std::int32_t>(ranges[y_axis].d1 + static_cast<std::int64_t>(i / rx % ry));
        const auto dz =
            static_cast<std::int32_t>(ranges[z_axis].d1 + static_cast<std::int64_t>(i / rx / ry));
        const AxisOverlap ox = axis_overlap(sizes[x_axis], dx);
        const AxisOverlap oy = axis_overlap(sizes[y_axis], dy);
        const AxisOverlap oz = axis_overlap(sizes[z_axis], dz);
        out = put_result<skip_zero>(out, dx, dy, dz, ox, oy, oz,
                                    overlap_sum<skip_zero>(first, second, windows, ox, oy, oz));
        // The sums phase counts x rows of overlap, a row of displacements at a time.
        if (i % rx == rx - 1) {
          // oy and oz are the same along a row of dx, so one advance per row adds up to the
          // announced total.
          progress_advance(static_cast<std::uint64_t>(oy.length) *
                           static_cast<std::uint64_t>(oz.length));
        }
        return out;
      });
}

}  // namespace

int run_direct_stacks(int argc, char** argv, const DirectStackTool& tool) {
  const StackPairArguments arguments = parse_stack_pair_arguments(argc, argv, shiftdev3_usage);
  progress_phase("reading the image lists", 0);
  const ImageList first = load_image_list(arguments.directory1, arguments.nbs1);
  const ImageList second = load_image_list(arguments.directory2, arguments.nbs2);
  const AxisSizes sizes[] = {
      {first.width, second.width}, {first.height, second.height}, {first.count, second.count}};
  const std::vector<DisplacementRange> ranges = settle_ranges(sizes, arguments.range_texts);
  const StackWindows windows = load_windows(first, second, sizes, ranges);
  if (tool.skip_zero_samples) {
    print_deviations<true>(first, second, windows, sizes, ranges);
  } else {
    print_deviations<false>(first, second, windows, sizes, ranges);
  }
  return finish_output();
}

}  // namespace gridshift
