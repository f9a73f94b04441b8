// shiftdev2-fft-mem: megabytes of a 2D shift-deviation run by Fourier
// transforms (one complex plane of the transform lengths and one double per
// displacement), as a formula with its terms.
#include <cstdio>
#include <span>

#include "common/output.h"
#include "estimators/estimator_axes.h"

using namespace gridshift;

int main(int argc, char** argv) {
  const std::vector<EstimatorAxis> axes =
      read_estimator_axes(2, std::span<char* const>(argv + 1, argc - 1),
                          "usage : shiftdev2-fft-mem Nx1 Ny1 {Nx2 Ny2} {Dx1 Dy1 Dx2 Dy2}");
  const std::int64_t rx = displacement_count(axes[0]);
  const std::int64_t ry = displacement_count(axes[1]);
  const std::int64_t lx = estimated_transform_length(axes[0]);
  const std::int64_t ly = estimated_transform_length(axes[1]);
  std::printf("%c%lld", '(', static_cast<long long>(rx));
  std::printf("%c%lld", '*', static_cast<long long>(ry));
  std::printf("%s%lld", "+2*", static_cast<long long>(lx));
  std::printf("%s%lld", "*", static_cast<long long>(ly));
  const int bytes_per_double = 8;
  const double doubles = static_cast<double>(rx) * static_cast<double>(ry) +
                         2.0 * static_cast<double>(lx) * static_cast<double>(ly);
  std::printf(")*%d/(1024*1024)=%lf\n", bytes_per_double, doubles * bytes_per_double / 1048576.0);
  return finish_output();
}
