// shiftdev2-mask-fft: what shiftdev2-mask prints (a stored sample of 0, or a
// NaN, is no data; the pair count is printed and displacements without pairs
// print nothing), all displacements at once from Fourier transforms
// (fft/masked_deviation.h): the two images, of every sample kind, are a pair
// of one-slice stacks.
#include <cstdio>
#include <span>
#include <vector>

#include "common/fatal.h"
#include "common/messages.h"
#include "common/numbers.h"
#include "common/output.h"
#include "displacement/displacement.h"
#include "displacement/pair_arguments.h"
#include "displacement/window_plan.h"
#include "fft/compact_store.h"
#include "fft/masked_deviation.h"
#include "fft/plane_source.h"
#include "fft/spectral.h"
#include "imagelib/tiff_reader.h"

using namespace gridshift;

namespace {

enum Axis { x_axis, y_axis };

// The window of an image from column x0 and row y0, one slice deep.
MaskedWindow masked_window(const SampleImage& image, std::int32_t x0, std::int32_t y0,
                           std::int32_t width, std::int32_t height, double base, double step) {
  MaskedWindow window;
  window.width = width;
  window.height = height;
  window.depth = 1;
  window.holding = image.holding;
  window.bases.push_back(base);
  window.steps.push_back(step);
  for (std::int32_t y = y0; y < y0 + height; ++y) window.rows.push_back(image.held_sample(y, x0));
  return window;
}

}  // namespace

int main(int argc, char** argv) {
  const ImagePairArguments arguments = parse_image_pair_arguments(argc, argv, shiftdev2_usage);
  const SampleImage first = read_tiff(arguments.first.path, nullptr, KindsTaken::any);
  const SampleImage second = read_tiff(arguments.second.path, nullptr, KindsTaken::any);
  const double base1 = read_real(arguments.first.base);
  const double base2 = read_real(arguments.second.base);
  const double step1 = read_real(arguments.first.step);
  const double step2 = read_real(arguments.second.step);
  const AxisSizes sizes[] = {{first.width, second.width}, {first.height, second.height}};
  const std::vector<DisplacementRange> ranges = settle_ranges(sizes, arguments.range_texts);
  const AxisPlan x = plan_axis(sizes[x_axis], ranges[x_axis]);
  const AxisPlan y = plan_axis(sizes[y_axis], ranges[y_axis]);
  const AxisPlan z = plan_axis({1, 1}, {0, 0});
  refuse_oversized_volume(x, y, z);
  const VolumePlan plan = make_volume_plan(x, y, z);
  refuse_inexact_counts(plan);
  const MaskedWindows windows = {
      masked_window(first, x.first1, y.first1, x.size1, y.size1, base1, step1),
      masked_window(second, x.first2, y.first2, x.size2, y.size2, base2, step2)};
  masked_deviations(plan, windows, 2, stdout);
  return finish_output();
}
