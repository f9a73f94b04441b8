// The y and z transforms and the third-axis combination of one pass of the
// in-memory 3D FFT tool on a compact volume (volume.h).
//
// On entry the loaded rows of the volume hold the packed window slices (first
// data set in the real parts, second in the imaginary parts) transformed along
// x. transform_compact_pass then works through the columns kx in units: a
// self-mirrored column (0 or Lx/2) alone, or a block of neighbouring columns
// together with the block of their mirror columns Lx - kx. For each unit it
// gathers the unit's columns of every loaded row and transforms them along y;
// then, row ky by row ky, it transforms the z-lines forward, combines each
// line with its mirror line (line_combination.h), transforms them back and
// stores their lag values in the lag slices. Every line goes through exactly the transforms
// and the combination of combine_third_axis on a full volume. On return lag
// slice d' (volume_slice(volume, lag_slice_number(volume, d'))) holds, for
// every column and every ky, what the full volume's slice of lag d' holds
// after combine_third_axis.
//
// The lag slices may share rows with the loaded rows: a unit reads all its
// columns of the loaded rows before it writes any lag slice, and only ever
// touches its own columns, so what it overwrites is no longer needed.
#pragma once

#include <cstdint>
#include <vector>

#include "fft/fft.h"
#include "fft/third_axis.h"
#include "fft/volume.h"

namespace gridshift {

// Scratch of one unit: the planes of its block and of the mirror block (the
// loaded slices' columns transformed along y, [z][y][column],
// loaded_slices·Ly·width each) and four blocks of z-lines (Lz·width each).
struct CompactScratch {
  std::int32_t width = 0;  // columns in a block
  VolumeData block;
  VolumeData mirror;
  VolumeData lines[4];
};

// Scratch for a compact volume; "memory allocation error." on failure.
CompactScratch allocate_compact_scratch(const ComplexVolume& volume);

// REQUIRES: a compact volume whose loaded rows are transformed along x; tables
// extended; window sizes between 1 and their axis length.
void transform_compact_pass(ComplexVolume& volume, const VolumeTables& tables,
                            WindowSizes first, WindowSizes second, CombinationPass pass,
                            CompactScratch& scratch);

}  // namespace gridshift
