// shiftdev3-fft-mem: megabytes that shiftdev3-fft works in for a problem of
// given sizes and range, as a formula with its terms, in doubles of 8 bytes,
// every term taken from the allocation plan of the in-memory FFT store
// (fft/compact_store.h) for shiftdev3-fft's steps and one thread:
//   Rx*Ry*Rz             the first step's value of every displacement, kept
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
#include "displacement/window_plan.h"
#include "estimators/estimator_axes.h"
#include "fft/compact_store.h"
#include "fft/pass_steps.h"
#include "fft/plane_source.h"

using namespace gridshift;

namespace {

struct Term {
  const char* before;
  std::int64_t value;
};

double as_double(std::int64_t value) { return static_cast<double>(value); }

}  // namespace

int main(int argc, char** argv) {
  const std::vector<EstimatorAxis> axes =
      read_estimator_axes(3, std::span<char* const>(argv + 1, argc - 1),
                          "usage : shiftdev3-fft-mem Nx1 Ny1 Nz1 {Nx2 Ny2 Nz2} "
                          "{Dx1 Dy1 Dz1 Dx2 Dy2 Dz2}");
  const CompactAllocation a = plan_compact_allocation(
      plan_axis(axes[0].sizes, axes[0].range), plan_axis(axes[1].sizes, axes[1].range),
      plan_axis(axes[2].sizes, axes[2].range), shiftdev3_fft_passes, SourceKind::window_slices);
  // Complex values count twice in doubles.
  const std::int64_t volume = 2;
  const std::int64_t planes = 2 * a.scratch_planes;
  const std::int64_t line_blocks = 2 * a.scratch_line_blocks;
  const std::int64_t columns = 2 * a.column_lines;
  const std::int64_t tables = 2 * (a.table_entries + a.box_factors);
  const std::int64_t image = std::max(std::int64_t{axes[0].sizes.n1} * axes[1].sizes.n1,
                                      std::int64_t{axes[0].sizes.n2} * axes[1].sizes.n2);
  const Term terms[] = {
      {"(", a.x.count},     {"*", a.y.count},     {"*", a.z.count},   {"+", volume},
      {"*", a.lx},          {"*", a.volume_rows}, {"+", planes},      {"*", a.loaded_slices},
      {"*", a.ly},          {"*", a.block_width}, {"+", line_blocks}, {"*", a.lz},
      {"*", a.block_width}, {"+", columns},       {"*", a.ly},        {"+", a.x.size1},
      {"*", a.y.size1},     {"+", a.x.size2},     {"*", a.y.size2},   {"+", tables},
      {"*(", a.lx},         {"+", a.ly},          {"+", a.lz},        {")+", image}};
  for (const Term& term : terms) {
    std::printf("%s%lld", term.before, static_cast<long long>(term.value));
  }
  const double doubles =
      as_double(a.x.count) * as_double(a.y.count) * as_double(a.z.count) +
      as_double(volume) * as_double(a.lx) * as_double(a.volume_rows) +
      as_double(planes) * as_double(a.loaded_slices) * as_double(a.ly) * as_double(a.block_width) +
      as_double(line_blocks) * as_double(a.lz) * as_double(a.block_width) +
      as_double(columns) * as_double(a.ly) + as_double(a.x.size1) * a.y.size1 +
      as_double(a.x.size2) * a.y.size2 +
      as_double(tables) * (as_double(a.lx) + as_double(a.ly) + as_double(a.lz)) +
      as_double(image) / 4.0;
  const int bytes_per_double = 8;
  std::printf("/4)*%d/(1024*1024)=%lf\n", bytes_per_double, doubles * bytes_per_double / 1048576.0);
  return finish_output();
}
