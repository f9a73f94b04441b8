// shiftdev1-fft: RMS deviation of two text series at every displacement of a
// range, all displacements at once from Fourier transforms of the windows
// (the series store of fft/series_store.h, shiftdev1_fft_passes in
// fft/pass_steps.h).
#include <cstdio>
#include <span>
#include <vector>

#include "common/fatal.h"
#include "common/messages.h"
#include "common/output.h"
#include "displacement/displacement.h"
#include "displacement/window_plan.h"
#include "fft/pass_steps.h"
#include "fft/plane_source.h"
#include "fft/series_store.h"
#include "fft/spectral.h"
#include "shift/text_series.h"

using namespace gridshift;

namespace {

struct Arguments {
  const char* data1;
  const char* data2;
  std::span<char* const> range_texts;  // empty, or D1 D2
};

Arguments parse_arguments(int argc, char** argv) {
  if (argc != 3 && argc != 5) fatal(shiftdev1_usage);
  return {argv[1], argv[2], std::span<char* const>(argv + 3, argc - 3)};
}

}  // namespace

int main(int argc, char** argv) {
  const Arguments arguments = parse_arguments(argc, argv);
  const TextSeries first = read_text_series(arguments.data1);
  const TextSeries second = read_text_series(arguments.data2);
  const AxisSizes sizes[] = {{first.count, second.count}};
  const DisplacementRange range = settle_ranges(sizes, arguments.range_texts)[0];
  const SpectralAxis axis = make_spectral_axis(plan_axis(sizes[0], range));
  const AxisPlan& window = axis.window;
  const PlaneSource source =
      series_source(std::span<const double>(first.values).subspan(window.first1, window.size1),
                    std::span<const double>(second.values).subspan(window.first2, window.size2));
  run_series(axis, source, shiftdev1_fft_passes, stdout);
  return finish_output();
}
