// The in-memory 3D FFT tool's pass: the y and z transforms and the third-axis
// combination of one pass on the compact volume (volume.h).
//
// On entry the loaded rows of the volume hold the packed window slices (first
// data set in the real parts, second in the imaginary parts) transformed along
// x. transform_compact_pass then works through the columns kx in units: a
// self-mirrored column (0 or Lx/2) alone, or a block of neighbouring columns
// together with the block of their mirror columns Lx - kx. For each unit it
// gathers the unit's columns of every loaded row and transforms them along y
// (lines.h); then, row ky by row ky, it transforms the z-lines forward,
// combines each line with its mirror line (spectral.h), transforms them back
// and stores their lag values in the lag slices. Every line goes through
// exactly the transforms and the combination it would go through in a full
// Lx·Ly·Lz volume (the reference in tests/reference/ does that); on return
// lag slice d' (lag_slice(volume, d')) holds, for every column and every ky,
// the x-y spectrum of lag d' of the combination.
//
// The lag slices may share rows with the loaded rows: a unit reads all its
// columns of the loaded rows before it writes any lag slice, and only ever
// touches its own columns, so what it overwrites is no longer needed.
#pragma once

#include <cstdint>
#include <vector>

#include "common/progress.h"
#include "fft/fft.h"
#include "fft/packed_windows.h"
#include "fft/spectral.h"
#include "fft/volume.h"

namespace gridshift {

// A transform length beyond 2^30, or a full volume of the transform lengths
// whose byte size cannot be addressed, ends the program with
// "memory allocation error." before anything is allocated.
void refuse_oversized_volume(const AxisPlan& x, const AxisPlan& y, const AxisPlan& z);

// The volume of a plan: the loaded rows of both windows, the lag slices of
// the z range.
ComplexVolume allocate_plan_volume(const VolumePlan& plan);

// Loads planes 0 .. loaded_slices - 1 of the packed squares volume (for the
// squares pass) or of the packed values volume (for the cross pass) into the
// loaded rows, and transforms every loaded row along x.
void load_compact_volume(ComplexVolume& volume, const VolumePlan& plan, PackedWindows& windows,
                         const SliceSource& source, Combination combination);

// Scratch of one unit: the planes of its block and of the mirror block (the
// loaded slices' columns transformed along y, [z][y][column],
// loaded_slices·Ly·width each) and four blocks of z-lines (Lz·width each).
struct CompactScratch {
  std::int32_t width = 0;  // columns in a block
  VolumeData block;
  VolumeData mirror;
  VolumeData lines[4];
};

// Scratch for a volume; "memory allocation error." on failure.
CompactScratch allocate_compact_scratch(const ComplexVolume& volume);

// REQUIRES: a volume of the plan whose loaded rows are transformed along x;
// combination squares or cross.
void transform_compact_pass(ComplexVolume& volume, const VolumePlan& plan, Combination combination,
                            CompactScratch& scratch);

// Visits every displacement of the plan in output order (z slowest, x
// fastest): each lag slice is transformed back along y (through
// column_scratch, allocate_column_scratch) and each lag row back along x on
// the way, and visit(dx, dy, dz, value, row_scale) receives the real part at
// the lag and lag_row_scale(plan, dy, dz) (window coordinates).
template <typename Visit>
void visit_lags(ComplexVolume& volume, const VolumePlan& plan, Complex* column_scratch,
                Visit&& visit) {
  const std::int32_t lx = plan.x.length;
  const std::int32_t ly = plan.y.length;
  for (std::int32_t dz = plan.z.window.first_lag; dz <= plan.z.window.last_lag; ++dz) {
    Complex* slice = lag_slice(volume, dz);
    transform_slice_columns(slice, lx, ly, plan.y.table.data(), +1, column_scratch);
    for (std::int32_t dy = plan.y.window.first_lag; dy <= plan.y.window.last_lag; ++dy) {
      Complex* row = slice + static_cast<std::size_t>(lag_index(dy, ly)) * lx;
      fft_inplace(lx, plan.x.table.data(), row, +1);
      const double scale = lag_row_scale(plan, dy, dz);
      for (std::int32_t dx = plan.x.window.first_lag; dx <= plan.x.window.last_lag; ++dx) {
        visit(dx, dy, dz, row[lag_index(dx, lx)].re, scale);
      }
    }
    progress_advance(1);
  }
}

}  // namespace gridshift
