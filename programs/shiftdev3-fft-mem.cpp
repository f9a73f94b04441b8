// shiftdev3-fft-mem: megabytes that shiftdev3-fft works in for a problem of
// given sizes and range, as a formula with its terms, in doubles of 8 bytes:
//   Rx*Ry*Rz             the squares pass's value of every displacement
//   2*Lx*Rows            the compact volume: Rows rows of Lx complex values,
//                        Rows = max(Sz*Sy, Rz*Ly) (loaded rows, lag slices)
//   4*Sz*Ly*B+8*Lz*B     the pass scratch: two planes of B columns, four
//                        blocks of B z-lines (B = 4, 2 or 1 by Lx)
//   16*Ly                the column scratch (8 columns of Ly complex values)
//   W1x*W1y+W2x*W2y      one window slice of each stack as values
//   8*(Lx+Ly+Lz)         per axis the extended twiddle table (2L complex)
//                        and the box factors of both windows (L complex each)
//   Nx*Ny/4              one image of 16-bit samples while it is converted
// with Sz = max(W1z, W2z), Sy = max(W1y, W2y) and Nx, Ny the larger stack's
// largest image.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <span>

#include "common/output.h"
#include "estimators/estimator_axes.h"

using namespace gridshift;

namespace {

struct Term {
  const char* before;
  std::int64_t value;
};

// Columns in a block of the pass (fft/compact_pass.cpp).
std::int64_t block_width(std::int64_t lx) {
  if (lx >= 64) return 4;
  if (lx >= 16) return 2;
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<EstimatorAxis> axes =
      read_estimator_axes(3, std::span<char* const>(argv + 1, argc - 1),
                          "usage : shiftdev3-fft-mem Nx1 Ny1 Nz1 {Nx2 Ny2 Nz2} "
                          "{Dx1 Dy1 Dz1 Dx2 Dy2 Dz2}");
  const EstimatorAxis& x = axes[0];
  const EstimatorAxis& y = axes[1];
  const EstimatorAxis& z = axes[2];
  const std::int64_t lx = estimated_transform_length(x);
  const std::int64_t ly = estimated_transform_length(y);
  const std::int64_t lz = estimated_transform_length(z);
  const std::int64_t rz = displacement_count(z);
  const std::int64_t sz = std::max(first_window_extent(z), second_window_extent(z));
  const std::int64_t sy = std::max(first_window_extent(y), second_window_extent(y));
  const std::int64_t rows = std::max(sz * sy, rz * ly);
  const std::int64_t b = block_width(lx);
  const std::int64_t image =
      std::max(std::int64_t{x.sizes.n1} * y.sizes.n1, std::int64_t{x.sizes.n2} * y.sizes.n2);
  const Term terms[] = {{"(", displacement_count(x)},
                        {"*", displacement_count(y)},
                        {"*", rz},
                        {"+2*", lx},
                        {"*", rows},
                        {"+4*", sz},
                        {"*", ly},
                        {"*", b},
                        {"+8*", lz},
                        {"*", b},
                        {"+16*", ly},
                        {"+", first_window_extent(x)},
                        {"*", first_window_extent(y)},
                        {"+", second_window_extent(x)},
                        {"*", second_window_extent(y)},
                        {"+8*(", lx},
                        {"+", ly},
                        {"+", lz},
                        {")+", image}};
  for (const Term& term : terms) {
    std::printf("%s%lld", term.before, static_cast<long long>(term.value));
  }
  const double doubles =
      static_cast<double>(displacement_count(x)) * static_cast<double>(displacement_count(y)) *
          static_cast<double>(rz) +
      2.0 * static_cast<double>(lx) * static_cast<double>(rows) +
      4.0 * static_cast<double>(sz) * static_cast<double>(ly) * static_cast<double>(b) +
      8.0 * static_cast<double>(lz) * static_cast<double>(b) + 16.0 * static_cast<double>(ly) +
      static_cast<double>(first_window_extent(x)) * first_window_extent(y) +
      static_cast<double>(second_window_extent(x)) * second_window_extent(y) +
      8.0 * (static_cast<double>(lx) + static_cast<double>(ly) + static_cast<double>(lz)) +
      static_cast<double>(image) / 4.0;
  const int bytes_per_double = 8;
  std::printf("/4)*%d/(1024*1024)=%lf\n", bytes_per_double, doubles * bytes_per_double / 1048576.0);
  return finish_output();
}
