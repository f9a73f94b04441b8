// shiftdev2-mask: RMS deviation of two images at every displacement of a
// two-dimensional range, summed directly over the overlap, where a stored
// sample of 0 means no data: a pixel pair counts only when both samples are
// non-zero, the pair count is printed, and displacements without pairs print
// nothing.
#include <cmath>
#include <span>
#include <vector>

#include "common/fatal.h"
#include "common/messages.h"
#include "common/numbers.h"
#include "common/ordered_lines.h"
#include "common/output.h"
#include "common/result_lines.h"
#include "displacement/displacement.h"
#include "displacement/pair_arguments.h"
#include "imagelib/tiff_reader.h"
#include "shift/pair_sums.h"

using namespace gridshift;

namespace {

enum Axis { x_axis, y_axis };

PairSum overlap_sum(const SampleImage& first, const SampleImage& second, RowMappings mappings,
                    AxisOverlap ox, AxisOverlap oy) {
  PairSums sums;
  for (std::int32_t u = 0; u < oy.length; ++u) {
    add_row_pairs<true>(first.row(oy.start1 + u) + ox.start1, second.row(oy.start2 + u) + ox.start2,
                        ox.length, mappings, sums);
  }
  return pair_sum_total(sums);
}

// Displacements summed per chunk: few, since each is a whole overlap sum.
constexpr std::size_t displacements_per_chunk = 8;

}  // namespace

int main(int argc, char** argv) {
  const ImagePairArguments arguments = parse_image_pair_arguments(argc, argv, shiftdev2_usage);
  const SampleImage first = read_tiff(arguments.first.path);
  const SampleImage second = read_tiff(arguments.second.path);
  const RowMappings mappings{read_real(arguments.first.base) - read_real(arguments.second.base),
                             read_real(arguments.first.step), read_real(arguments.second.step)};
  const AxisSizes sizes[] = {{first.width, second.width}, {first.height, second.height}};
  const std::vector<DisplacementRange> ranges = settle_ranges(sizes, arguments.range_texts);

  // The displacements are summed on all threads, each by itself, and their
  // lines written in order.
  const std::size_t rx =
      static_cast<std::size_t>(std::int64_t{ranges[x_axis].d2} - ranges[x_axis].d1 + 1);
  const std::size_t ry =
      static_cast<std::size_t>(std::int64_t{ranges[y_axis].d2} - ranges[y_axis].d1 + 1);
  write_ordered_lines(
      stdout, rx * ry, displacements_per_chunk, longest_result_line, [&](std::size_t i, char* out) {
        const auto dx =
            static_cast<std::int32_t>(ranges[x_axis].d1 + static_cast<std::int64_t>(i % rx));
        const auto dy =
            static_cast<std::int32_t>(ranges[y_axis].d1 + static_cast<std::int64_t>(i / rx));
        const PairSum total = overlap_sum(first, second, mappings, axis_overlap(sizes[x_axis], dx),
                                          axis_overlap(sizes[y_axis], dy));
        if (total.pairs == 0) return out;
        return put_result_line(out, {dx, dy}, total.pairs,
                               std::sqrt(total.sum / static_cast<double>(total.pairs)));
      });
  return finish_output();
}
