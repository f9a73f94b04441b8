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
//
// The masked tools (masked_deviation.h) run the same units over two volumes:
// pairs_and_squares reads the loaded rows of a masks volume and of a squares
// volume at once, the second volume's z-lines transformed forward beside the
// first's and read by the combination, and stores the lag values in the
// masks volume; a cross pass over the squares volume, loaded anew with the
// values, then adds −2i times its lag values to those lag slices instead of
// storing them. The squares volume is a half volume (below): each pass runs
// its units in two halves, the volume loaded for each.
#pragma once

#include <cstdint>
#include <span>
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
// loaded rows, and transforms every loaded row along x. The planes are read
// and transformed on as many threads as there are windows (one per thread,
// add_thread_windows), each plane by one thread into its own rows; the
// source's messages come out in plane order, and the first plane that fails
// ends the run with what loading the planes in order prints up to it
// (ordered_pipeline.h). REQUIRES: at least one PackedWindows of the plan; a
// source safe to read on several threads at once.
void load_compact_volume(ComplexVolume& volume, const VolumePlan& plan,
                         std::span<PackedWindows> windows, const SliceSource& source,
                         Combination combination);

// Scratch of one unit: the planes of its block and of the mirror block (the
// loaded slices' columns transformed along y, [z][y][column],
// loaded_slices·Ly·width each) and four blocks of z-lines (Lz·width each);
// for a pass over two volumes the same again for the second (else empty).
struct CompactScratch {
  std::int32_t width = 0;  // columns in a block
  VolumeData block;
  VolumeData mirror;
  VolumeData lines[4];
  VolumeData second_block;
  VolumeData second_mirror;
  VolumeData second_lines[4];
};

// Whether the scratch serves passes over one volume or also pairs_and_squares.
enum class ScratchVolumes { one, two };

// Scratch for a volume; "memory allocation error." on failure.
CompactScratch allocate_compact_scratch(const ComplexVolume& volume,
                                        ScratchVolumes volumes = ScratchVolumes::one);

// One scratch per thread (threads.h), so that the units of a pass run in
// parallel; only the first when the others cannot be had (the pass then runs
// in one thread with the same result).
std::vector<CompactScratch> allocate_compact_scratches(
    const ComplexVolume& volume, ScratchVolumes volumes = ScratchVolumes::one);

// The units run in parallel when there is a scratch for every thread, else in
// order in the calling thread; the result is the same bit for bit, every unit
// touching only its own columns and its own scratch.
// REQUIRES: a volume of the plan whose loaded rows are transformed along x;
// combination squares or cross; at least one scratch of the volume.
void transform_compact_pass(ComplexVolume& volume, const VolumePlan& plan, Combination combination,
                            std::span<CompactScratch> scratches);

// How a pass's lag values reach the lag slices.
enum class LagStore {
  assign,            // stored
  subtract_twice_i,  // −2i times each added to what the slice holds: (re + 2·im, im − 2·re)
};

// A pass in general: the loaded rows of `volume` (and of `second`, for
// pairs_and_squares), the lag slices of `lags` (`volume` itself, or another
// volume of the plan whose lag slices share no row with the loaded rows read).
struct CompactPass {
  Combination combination;  // squares, cross or pairs_and_squares
  ComplexVolume* volume;
  ComplexVolume* second;  // pairs_and_squares only, else null
  ComplexVolume* lags;
  LagStore store;            // subtract_twice_i with cross only
  int half = -1;             // -1: all units; 0 or 1: the units of that half only
  bool volume_half = false;  // with a half: `volume` is a half volume of it
  bool second_half = false;  // with a half: `second` is a half volume of it
};

// Half volumes. The units of a pass fall into two halves of about Lx/2
// columns each (the first half as few units from the start of the pass's
// order as hold half the columns). A half volume holds the loaded rows of
// only the columns of one half's units, in unit order, each unit's block
// followed by its mirror block; its lx is that row length (the larger
// half's), not a transform length. A pass over two volumes can so keep the
// second in half the memory, loading it twice, once per half of the units.
ComplexVolume allocate_half_volume(const VolumePlan& plan);

// Where the columns of half `half` (0 or 1) lie: `count` columns from `from`
// of a full row at `to` of a half volume's row.
struct ColumnRun {
  std::int32_t from;
  std::int32_t count;
  std::int32_t to;
};
std::vector<ColumnRun> half_column_runs(const VolumePlan& plan, int half);

// transform_compact_pass is run_compact_pass({combination, &volume, nullptr,
// &volume, assign}). REQUIRES: as there, for every volume read; scratch of
// ScratchVolumes::two for pairs_and_squares.
void run_compact_pass(const CompactPass& pass, const VolumePlan& plan,
                      std::span<CompactScratch> scratches);

// Row dy (window coordinates) of the lag slice dz.
inline Complex* lag_row(ComplexVolume& volume, std::int32_t dz, std::int32_t dy) {
  return lag_slice(volume, dz) + static_cast<std::size_t>(lag_index(dy, volume.ly)) * volume.lx;
}

// Transforms every lag slice back along y (through column_scratches, one
// allocate_column_scratch per thread, or a single one to run in this thread)
// and every row of the y range back along x, in parallel; every line's result
// is fft_inplace's.
void transform_lags_back(ComplexVolume& volume, const VolumePlan& plan,
                         std::span<std::vector<Complex>> column_scratches);

// The column scratches of transform_lags_back, one per thread;
// "memory allocation error." on failure.
std::vector<std::vector<Complex>> allocate_column_scratches(std::int32_t ly);

// The real part of the lag (dx, dy, dz) (window coordinates) after
// transform_lags_back.
inline double lag_value(ComplexVolume& volume, std::int32_t dx, std::int32_t dy, std::int32_t dz) {
  return lag_row(volume, dz, dy)[lag_index(dx, volume.lx)].re;
}

}  // namespace gridshift
