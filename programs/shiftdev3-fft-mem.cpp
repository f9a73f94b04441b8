// shiftdev3-fft-mem: megabytes that shiftdev3-fft works in for a problem of
// given sizes and range, as a formula with its terms, in doubles of 8 bytes,
// every term taken from the allocation plan of the in-memory FFT store
// (fft/compact_store.h) for shiftdev3-fft's steps and one thread:
//   2*(W1z*C1y*C1x+W2z*C2y*C2x)  the summed tables of the squares, a long
//                        double (2 doubles) per plane of each window and
//                        pair of its y and x cuts (fft/box_sums.h)
//   2*Lx*Rows            the compact volume: Rows rows of Lx complex values,
//                        Rows = max(Sz*Ly, Qz*Ly) (the loaded slices, each
//                        taking Ly rows for its y transforms in place; the lag
//                        slices, Qz = (Rz + 1) / 2: two z lags share a slice)
//   8*Lz*B               the pass scratch: four blocks of B z-lines (B = 4, 2
//                        or 1 by Lx); a plan with scratch planes would add
//                        4*Sz*Ly*B before it
//   16*Ly                the column scratch (8 columns of Ly complex values)
//   W1x*W1y+W2x*W2y      one window slice of each stack as values
//   8*(Lx+Ly+Lz)         per axis the extended twiddle table (2L complex)
//                        and the box factors of both windows (L complex each)
//   (Ix+Iy+Iz)/2         per axis the 32-bit indices of its transform's plan
//                        (3L for a length with a factor 3, 5 or 7, else 0)
//   K*T*C/8              the text of the result lines the writer holds: K
//                        chunks (1 with one thread) of T lines of about C
//                        characters (the widest displacements and a value of
//                        four integer digits)
//   Nx*Ny/4              one image of 16-bit samples while it is converted
// with Sz = max(W1z, W2z) and Nx, Ny the larger stack's
// largest image. A problem that shiftdev3-fft refuses before it allocates
// (a transform length beyond 2^30, a volume that cannot be addressed) ends
// with shiftdev3-fft's "memory allocation error.", so every term fits.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <span>

#include "common/output.h"
#include "displacement/window_plan.h"
#include "estimators/estimator_axes.h"
#include "fft/box_sums.h"
#include "fft/compact_store.h"
#include "fft/pass_steps.h"
#include "fft/plane_source.h"

using namespace gridshift;

namespace {

struct Term {
  const char* before;
  std::int64_t value;
  bool shown = true;  // a term of no memory (a part the run does not have) is left out
};

double as_double(std::int64_t value) { return static_cast<double>(value); }

}  // namespace

int main(int argc, char** argv) {
  const std::vector<EstimatorAxis> axes =
      read_estimator_axes(3, std::span<char* const>(argv + 1, argc - 1),
                          "usage : shiftdev3-fft-mem Nx1 Ny1 Nz1 {Nx2 Ny2 Nz2} "
                          "{Dx1 Dy1 Dz1 Dx2 Dy2 Dz2}");
  const AxisPlan x = plan_axis(axes[0].sizes, axes[0].range);
  const AxisPlan y = plan_axis(axes[1].sizes, axes[1].range);
  const AxisPlan z = plan_axis(axes[2].sizes, axes[2].range);
  refuse_oversized_volume(x, y, z);
  const CompactAllocation a =
      plan_compact_allocation(x, y, z, shiftdev3_fft_passes, SourceKind::window_slices);
  const BoxSumCounts boxes[2] = {box_sum_counts(x, y, z, 0), box_sum_counts(x, y, z, 1)};
  // Complex values and long doubles count twice in doubles.
  const std::int64_t volume = 2;
  const std::int64_t planes = 2 * a.scratch_planes;
  const std::int64_t line_blocks = 2 * a.scratch_line_blocks;
  const std::int64_t columns = 2 * a.column_lines;
  const std::int64_t tables = 2 * (a.table_entries + a.box_factors);
  const std::int64_t indices[3] = {a.plan_indices[0] * a.lx, a.plan_indices[1] * a.ly,
                                   a.plan_indices[2] * a.lz};
  const std::int64_t image = std::max(std::int64_t{axes[0].sizes.n1} * axes[1].sizes.n1,
                                      std::int64_t{axes[0].sizes.n2} * axes[1].sizes.n2);
  const Term terms[] = {{"(2*(", boxes[0].planes},
                        {"*", boxes[0].y_cuts},
                        {"*", boxes[0].x_cuts},
                        {"+", boxes[1].planes},
                        {"*", boxes[1].y_cuts},
                        {"*", boxes[1].x_cuts},
                        {")+", volume},
                        {"*", a.lx},
                        {"*", a.volume_rows},
                        {"+", planes, planes > 0},
                        {"*", a.loaded_slices, planes > 0},
                        {"*", a.ly, planes > 0},
                        {"*", a.block_width, planes > 0},
                        {"+", line_blocks},
                        {"*", a.lz},
                        {"*", a.block_width},
                        {"+", columns},
                        {"*", a.ly},
                        {"+", a.x.size1},
                        {"*", a.y.size1},
                        {"+", a.x.size2},
                        {"*", a.y.size2},
                        {"+", tables},
                        {"*(", a.lx},
                        {"+", a.ly},
                        {"+", a.lz},
                        {")+(", indices[0]},
                        {"+", indices[1]},
                        {"+", indices[2]},
                        {")/2+", a.text_chunks},
                        {"*", a.chunk_lines},
                        {"*", a.line_characters},
                        {"/8+", image}};
  for (const Term& term : terms) {
    if (term.shown) std::printf("%s%lld", term.before, static_cast<long long>(term.value));
  }
  const auto table = [](const BoxSumCounts& b) {
    return as_double(b.planes) * as_double(b.y_cuts) * as_double(b.x_cuts);
  };
  const double doubles =
      2.0 * (table(boxes[0]) + table(boxes[1])) +
      as_double(volume) * as_double(a.lx) * as_double(a.volume_rows) +
      as_double(planes) * as_double(a.loaded_slices) * as_double(a.ly) * as_double(a.block_width) +
      as_double(line_blocks) * as_double(a.lz) * as_double(a.block_width) +
      as_double(columns) * as_double(a.ly) + as_double(a.x.size1) * a.y.size1 +
      as_double(a.x.size2) * a.y.size2 +
      as_double(tables) * (as_double(a.lx) + as_double(a.ly) + as_double(a.lz)) +
      (as_double(indices[0]) + as_double(indices[1]) + as_double(indices[2])) / 2.0 +
      as_double(a.text_chunks) * as_double(a.chunk_lines) * as_double(a.line_characters) / 8.0 +
      as_double(image) / 4.0;
  const int bytes_per_double = 8;
  std::printf("/4)*%d/(1024*1024)=%lf\n", bytes_per_double, doubles * bytes_per_double / 1048576.0);
  return finish_output();
}
