// The direct shift-deviation sums of two images or two image stacks: the RMS
// deviation of the values at every displacement of a range, summed directly
// over the overlap, each slice pair with its own value mapping
// value = base + step × sample (pair_sums.h). What shiftdev3, shiftdev3-mask
// and shiftdev2-mask share: each program reads its inputs into two
// DirectWindow records and prints the lines of a DirectDeviations record.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "displacement/displacement.h"
#include "imagelib/image_list.h"
#include "imagelib/tiff_reader.h"
#include "imagelib/window_samples.h"

namespace gridshift {

// The stored samples of one data set that the displacements reach, by
// absolute position, and the mapping of each slice. An image is a stack of
// one slice. The samples are held elements of one holding (sample_kind.h);
// the two windows of a run share it.
struct DirectWindow {
  WindowBox box;  // the positions held
  SampleHolding holding = SampleHolding::u16;
  // Row y of slice z at (z - box.z.first) × rows per slice + (y - box.y.first),
  // pointing to elements of the holding; its element x - box.x.first is column x.
  std::vector<const void*> rows;
  std::vector<double> bases;  // slice z at z - box.z.first
  std::vector<double> steps;

  // REQUIRES: h == holding.
  template <SampleHolding h>
  const HeldElement<h>* row_of(std::int32_t z, std::int32_t y) const {
    const std::size_t rows_per_slice = static_cast<std::size_t>(box.y.end - box.y.first);
    return static_cast<const HeldElement<h>*>(
        rows[static_cast<std::size_t>(z - box.z.first) * rows_per_slice +
             static_cast<std::size_t>(y - box.y.first)]);
  }
};

// The window of a stack's loaded samples, each slice mapped as its list
// entry says. REQUIRES: samples loaded from list; both outlive the window.
DirectWindow stack_window(const ImageList& list, const WindowSamples& samples);

// A whole image as a stack of one slice, mapped with base and step.
// REQUIRES: the image outlives the window.
DirectWindow image_window(const SampleImage& image, double base, double step);

// The samples of both stacks that the ranges reach (window_boxes), read on
// all threads (load_window_samples), in the progress phase "reading the
// windows": of every sample kind, both held in the wider of the two stacks'
// holdings, 2, 4 or 8 bytes a sample.
struct StackWindows {
  WindowSamples first;
  WindowSamples second;
};
StackWindows load_stack_windows(const ImageList& first, const ImageList& second,
                                std::span<const AxisSizes> sizes,
                                std::span<const DisplacementRange> ranges);

// What a run prints: one line per displacement of the three ranges (x
// fastest), "%d\t%d\t%d\t%lf\n" (dx dy dz rms) or, with zero samples
// skipped, "%d\t%d\t%d\t%lu\t%lf\n" with the pair count, leaving out the
// displacements without pairs; with printed_axes 2 (two images, whose z axis
// is sizes {1, 1} and range {0, 0}) the lines leave out dz.
struct DirectDeviations {
  const DirectWindow& first;
  const DirectWindow& second;
  std::span<const AxisSizes> sizes;           // x, y, z
  std::span<const DisplacementRange> ranges;  // x, y, z, each valid
  int printed_axes;                           // 3, or 2 for two images
  bool skip_zero_samples;  // a pair counts only when neither sample is no data (0, or a NaN)
  bool shows_progress;     // the sums are the progress phase "sums"
  // For a caller that takes the values (the Python module) instead of the
  // lines: the RMS deviation of every displacement in line order and, with
  // zero samples skipped, its pair count (0, with a deviation of NaN, where
  // no line is printed).
  double* rms = nullptr;
  std::int64_t* pairs = nullptr;
};

// Prints the lines, the displacements summed on all threads, each by
// itself, and written in order (common/ordered_lines.h); with run.rms set,
// stores the values of those lines instead.
// REQUIRES: both windows of one holding.
void print_direct_deviations(const DirectDeviations& run);

// The RMS deviation of two series over one overlap, summed in order.
double series_rms_deviation(const double* first, const double* second, AxisOverlap overlap);

}  // namespace gridshift
