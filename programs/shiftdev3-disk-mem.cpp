// shiftdev3-disk-mem: megabytes of the temporary plane files of shiftdev3-disk
// (two families of Lz planes of Ly rows of Lx complex values), as a formula.
#include <cstdio>
#include <span>

#include "common/output.h"
#include "estimators/estimator_axes.h"

using namespace gridshift;

int main(int argc, char** argv) {
  const std::vector<EstimatorAxis> axes =
      read_estimator_axes(3, std::span<char* const>(argv + 1, argc - 1),
                          "usage : shiftdev3-disk-mem Nx1 Ny1 Nz1 {Nx2 Ny2 Nz2} "
                          "{Dx1 Dy1 Dz1 Dx2 Dy2 Dz2}");
  const char* leading[] = {"4*", "*", "*"};
  double doubles = 4.0;
  for (int a = 0; a < 3; ++a) {
    const std::int64_t length = estimated_transform_length(axes[a]);
    std::printf("%s%lld", leading[a], static_cast<long long>(length));
    doubles *= static_cast<double>(length);
  }
  const int bytes_per_double = 8;
  std::printf("*%d/(1024*1024)=%lf\n", bytes_per_double, doubles * bytes_per_double / 1048576.0);
  return finish_output();
}
