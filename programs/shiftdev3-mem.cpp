// shiftdev3-mem: megabytes of the two sample windows that the direct 3D tools
// load for a problem of given sizes and range, as a formula with its terms.
#include <cstdio>
#include <span>

#include "common/output.h"
#include "estimators/estimator_axes.h"

using namespace gridshift;

int main(int argc, char** argv) {
  const std::vector<EstimatorAxis> axes =
      read_estimator_axes(3, std::span<char* const>(argv + 1, argc - 1),
                          "usage : shiftdev3-mem Nx1 Ny1 Nz1 {Nx2 Ny2 Nz2} "
                          "{Dx1 Dy1 Dz1 Dx2 Dy2 Dz2}");
  const char leading[] = {'(', '*', '*', '+', '*', '*'};
  double first_window = 1.0;
  double second_window = 1.0;
  for (int a = 0; a < 3; ++a) {
    const std::int32_t extent = first_window_extent(axes[a]);
    std::printf("%c%d", leading[a], extent);
    first_window *= extent;
  }
  for (int a = 0; a < 3; ++a) {
    const std::int32_t extent = second_window_extent(axes[a]);
    std::printf("%c%d", leading[3 + a], extent);
    second_window *= extent;
  }
  const int bytes_per_sample = 2;
  std::printf(")*%d/(1024*1024)=%lf\n", bytes_per_sample,
              (first_window + second_window) * bytes_per_sample / 1048576.0);
  return finish_output();
}
