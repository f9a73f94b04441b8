#include "shift/direct_deviations.h"

#include <cmath>
#include <limits>

#include "common/allocate.h"
#include "common/messages.h"
#include "common/ordered_lines.h"
#include "common/progress.h"
#include "common/result_lines.h"
#include "common/threads.h"
#include "shift/pair_sums.h"

namespace gridshift {

namespace {

enum Axis { x_axis, y_axis, z_axis };

std::int32_t extent(const AxisWindow& window) { return window.end - window.first; }

// A window of the box with room for its rows and slice mappings.
DirectWindow allocate_window(const WindowBox& box) {
  DirectWindow window;
  window.box = box;
  window.rows = allocate_or_fatal<const void*>(checked_count({extent(box.z), extent(box.y)}),
                                               memory_allocation_error);
  window.bases =
      allocate_or_fatal<double>(static_cast<std::size_t>(extent(box.z)), memory_allocation_error);
  window.steps =
      allocate_or_fatal<double>(static_cast<std::size_t>(extent(box.z)), memory_allocation_error);
  return window;
}

// The sum of squared value differences over the overlap box of one
// displacement, slice pair by slice pair, row by row, the samples held as
// `holding` in both windows.
template <bool skip_zero, SampleHolding holding>
PairSum overlap_sum(const DirectWindow& first, const DirectWindow& second, AxisOverlap ox,
                    AxisOverlap oy, AxisOverlap oz) {
  PairSums sums;
  for (std::int32_t t = 0; t < oz.length; ++t) {
    const std::int32_t z1 = oz.start1 + t;
    const std::int32_t z2 = oz.start2 + t;
    const std::size_t k1 = static_cast<std::size_t>(z1 - first.box.z.first);
    const std::size_t k2 = static_cast<std::size_t>(z2 - second.box.z.first);
    const RowMappings mappings{first.bases[k1] - second.bases[k2], first.steps[k1],
                               second.steps[k2]};
    for (std::int32_t u = 0; u < oy.length; ++u) {
      const HeldElement<holding>* s1 =
          first.row_of<holding>(z1, oy.start1 + u) + (ox.start1 - first.box.x.first);
      const HeldElement<holding>* s2 =
          second.row_of<holding>(z2, oy.start2 + u) + (ox.start2 - second.box.x.first);
      add_row_pairs<skip_zero>(s1, s2, ox.length, mappings, sums);
    }
  }
  return pair_sum_total(sums);
}

// The value of one displacement: its pair count (those of the overlap, or,
// with zero samples skipped, those summed; none gives no line) and its RMS
// deviation.
struct DisplacementValue {
  std::uint64_t pairs;
  double rms;
};

template <bool skip_zero>
DisplacementValue displacement_value(AxisOverlap ox, AxisOverlap oy, AxisOverlap oz,
                                     PairSum total) {
  if constexpr (skip_zero) {
    if (total.pairs == 0) return {0, std::numeric_limits<double>::quiet_NaN()};
    return {total.pairs, std::sqrt(total.sum / static_cast<double>(total.pairs))};
  } else {
    const double pairs = static_cast<double>(ox.length) * static_cast<double>(oy.length) *
                         static_cast<double>(oz.length);
    return {static_cast<std::uint64_t>(pairs), std::sqrt(total.sum / pairs)};
  }
}

// The line of one displacement, or nothing for a displacement without pairs
// when zero samples are skipped.
template <bool skip_zero>
char* put_result(char* out, int printed_axes, std::int32_t dx, std::int32_t dy, std::int32_t dz,
                 DisplacementValue value) {
  if constexpr (skip_zero) {
    if (value.pairs == 0) return out;
    return printed_axes == 2 ? put_result_line(out, {dx, dy}, value.pairs, value.rms)
                             : put_result_line(out, {dx, dy, dz}, value.pairs, value.rms);
  } else {
    return printed_axes == 2 ? put_result_line(out, {dx, dy}, value.rms)
                             : put_result_line(out, {dx, dy, dz}, value.rms);
  }
}

// The overlap lengths of an axis summed over its range.
std::uint64_t summed_overlap(const AxisSizes& sizes, const DisplacementRange& range) {
  std::uint64_t sum = 0;
  for (std::int64_t d = range.d1; d <= range.d2; ++d) {
    sum += static_cast<std::uint64_t>(axis_overlap(sizes, static_cast<std::int32_t>(d)).length);
  }
  return sum;
}

// The work of the sums, counted in x rows of overlap (Σ oy.length · oz.length
// over the range), is a phase of its own.
void start_sums_phase(std::span<const AxisSizes> sizes, std::span<const DisplacementRange> ranges) {
  progress_phase(
      "sums",
      summed_overlap(sizes[y_axis], ranges[y_axis]) * summed_overlap(sizes[z_axis], ranges[z_axis]),
      PhaseStream::writes_output);
}

// Displacements summed per chunk: few, since each is a whole overlap sum.
constexpr std::size_t displacements_per_chunk = 4;

// Displacement i of the ranges (x fastest) with its overlaps.
struct RangeDisplacement {
  std::int32_t dx, dy, dz;
  AxisOverlap ox, oy, oz;
};

// One line (or value) per displacement, x fastest; the displacements are
// summed on all threads, each by itself, and their lines written in order or
// their values stored.
template <bool skip_zero, SampleHolding holding>
void print_deviations(const DirectDeviations& run) {
  const std::span<const AxisSizes> sizes = run.sizes;
  const std::span<const DisplacementRange> ranges = run.ranges;
  const std::size_t rx =
      static_cast<std::size_t>(std::int64_t{ranges[x_axis].d2} - ranges[x_axis].d1 + 1);
  const std::size_t ry =
      static_cast<std::size_t>(std::int64_t{ranges[y_axis].d2} - ranges[y_axis].d1 + 1);
  const std::size_t rz =
      static_cast<std::size_t>(std::int64_t{ranges[z_axis].d2} - ranges[z_axis].d1 + 1);
  if (run.shows_progress) start_sums_phase(sizes, ranges);
  const auto displacement = [&](std::size_t i) {
    const auto dx =
        static_cast<std::int32_t>(ranges[x_axis].d1 + static_cast<std::int64_t>(i % rx));
    const auto dy =
        static_cast<std::int32_t>(ranges[y_axis].d1 + static_cast<std::int64_t>(i / rx % ry));
    const auto dz =
        static_cast<std::int32_t>(ranges[z_axis].d1 + static_cast<std::int64_t>(i / rx / ry));
    return RangeDisplacement{dx,
                             dy,
                             dz,
                             axis_overlap(sizes[x_axis], dx),
                             axis_overlap(sizes[y_axis], dy),
                             axis_overlap(sizes[z_axis], dz)};
  };
  const auto value_of = [&](std::size_t i, const RangeDisplacement& d) {
    const DisplacementValue value = displacement_value<skip_zero>(
        d.ox, d.oy, d.oz, overlap_sum<skip_zero, holding>(run.first, run.second, d.ox, d.oy, d.oz));
    // The sums phase counts x rows of overlap, a row of displacements at a time.
    if (run.shows_progress && i % rx == rx - 1) {
      progress_advance(static_cast<std::uint64_t>(d.oy.length) *
                       static_cast<std::uint64_t>(d.oz.length));
    }
    return value;
  };
  if (run.rms != nullptr) {
    parallel_for(rx * ry * rz, [&](std::size_t i, int) {
      const DisplacementValue value = value_of(i, displacement(i));
      run.rms[i] = value.rms;
      if (run.pairs != nullptr) run.pairs[i] = static_cast<std::int64_t>(value.pairs);
    });
    return;
  }
  write_ordered_lines(stdout, rx * ry * rz, displacements_per_chunk, longest_result_line,
                      [&](std::size_t i, char* out) {
                        const RangeDisplacement d = displacement(i);
                        return put_result<skip_zero>(out, run.printed_axes, d.dx, d.dy, d.dz,
                                                     value_of(i, d));
                      });
}

template <SampleHolding holding>
void print_deviations_of(const DirectDeviations& run) {
  if (run.skip_zero_samples) {
    print_deviations<true, holding>(run);
  } else {
    print_deviations<false, holding>(run);
  }
}

}  // namespace

DirectWindow stack_window(const ImageList& list, const WindowSamples& samples) {
  const WindowBox& box = samples.box;
  DirectWindow window = allocate_window(box);
  window.holding = samples.holding;
  std::size_t r = 0;
  for (std::int32_t z = box.z.first; z < box.z.end; ++z) {
    const ImageEntry& entry = list.entries[static_cast<std::size_t>(z)];
    window.bases[static_cast<std::size_t>(z - box.z.first)] = entry.base;
    window.steps[static_cast<std::size_t>(z - box.z.first)] = entry.step;
    for (std::int32_t y = box.y.first; y < box.y.end; ++y)
      window.rows[r++] = samples.held_row(z, y);
  }
  return window;
}

DirectWindow image_window(const SampleImage& image, double base, double step) {
  DirectWindow window = allocate_window({{0, image.width}, {0, image.height}, {0, 1}});
  window.holding = image.holding;
  window.bases[0] = base;
  window.steps[0] = step;
  for (std::int32_t y = 0; y < image.height; ++y) {
    window.rows[static_cast<std::size_t>(y)] = image.held_sample(y, 0);
  }
  return window;
}

StackWindows load_stack_windows(const ImageList& first, const ImageList& second,
                                std::span<const AxisSizes> sizes,
                                std::span<const DisplacementRange> ranges) {
  const WindowBoxes boxes = window_boxes(sizes, ranges);
  progress_phase("reading the windows", static_cast<std::uint64_t>(extent(boxes.first.z)) +
                                            static_cast<std::uint64_t>(extent(boxes.second.z)));
  const SampleHolding holding = widest_holding(first.holding, second.holding);
  StackWindows windows;
  windows.first = load_window_samples(first, boxes.first, holding);
  windows.second = load_window_samples(second, boxes.second, holding);
  return windows;
}

double series_rms_deviation(const double* first, const double* second, AxisOverlap overlap) {
  const double* a = first + overlap.start1;
  const double* b = second + overlap.start2;
  double sum = 0.0;
  for (std::int32_t t = 0; t < overlap.length; ++t) {
    const double difference = a[t] - b[t];
    sum += difference * difference;
  }
  return std::sqrt(sum / overlap.length);
}

void print_direct_deviations(const DirectDeviations& run) {
  switch (run.first.holding) {
    case SampleHolding::u16: print_deviations_of<SampleHolding::u16>(run); break;
    case SampleHolding::f32: print_deviations_of<SampleHolding::f32>(run); break;
    case SampleHolding::f64: print_deviations_of<SampleHolding::f64>(run); break;
  }
}

}  // namespace gridshift
