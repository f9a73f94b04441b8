// The in-memory store of the 3D FFT tools (shiftdev3-fft, shiftdev3-mask-fft,
// shiftdev2-mask-fft): compact volumes (volume.h) and the passes over them.
//
// A step (pass_steps.h) loads its packed volume from the plane source into
// the loaded rows, each row transformed along x. The step then works through
// the columns kx in units: a self-mirrored column (0 or Lx/2) alone, or a
// block of neighbouring columns together with the block of their mirror
// columns Lx - kx. For each unit it gathers the unit's columns of every
// loaded row and transforms them along y (lines.h); then, row ky by row ky,
// it transforms the z-lines forward, combines each line with its mirror line
// (spectral.h), transforms them back and stores their lag values in the lag
// slices. Every line goes through exactly the transforms and the combination
// it would go through in a full Lx·Ly·Lz volume (the reference in
// tests/reference/ does that); afterwards lag slice d' (lag_slice(volume,
// d')) holds, for every column and every ky, the x-y spectrum of lag d' of
// the combination. Transformed back along y and x (transform_lags_back), the
// rows of the y range hold the lag values the lines are made of.
//
// The lag slices may share rows with the loaded rows: a unit reads all its
// columns of the loaded rows before it writes any lag slice, and only ever
// touches its own columns, so what it overwrites is no longer needed.
//
// Which volumes a step uses:
//   - a step over one spectrum whose lags replace the held ones (assign,
//     keep) loads the volume and runs every unit on it;
//   - a step over two spectra loads the first into the volume and the second
//     into the half volume, which holds the loaded rows of the columns of
//     half the units: the units run in two halves, the half volume loaded
//     for each; the second spectrum's z-lines are transformed forward beside
//     the first's and read by the combination;
//   - a step whose lags are added (subtract_twice_i) loads the half volume,
//     half by half, and adds to the lag slices the volume holds.
// The units of each half: as few units from the start of the pass's order as
// hold half the columns, then the rest.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

#include "displacement/displacement.h"
#include "displacement/window_plan.h"
#include "fft/box_sums.h"
#include "fft/fft.h"
#include "fft/lag_rows.h"
#include "fft/pass_steps.h"
#include "fft/plane_source.h"
#include "fft/spectral.h"
#include "fft/volume.h"

namespace gridshift {

// A transform length beyond 2^30, or a full volume of the transform lengths
// whose byte size cannot be addressed, ends the program with
// "memory allocation error." before anything is allocated.
void refuse_oversized_volume(const AxisPlan& x, const AxisPlan& y, const AxisPlan& z);

// The volume plan of an in-memory run over three axes (x, y, z) of these
// sizes and ranges: each axis's window reduction (plan_axis), the refusal
// above, then make_volume_plan with the smooth lengths.
VolumePlan plan_in_memory_volume(std::span<const AxisSizes> sizes,
                                 std::span<const DisplacementRange> ranges);

// ---- The allocation plan ----------------------------------------------------

// What a run allocates, from the window reductions alone (no table built, so
// that shiftdev3-fft-mem prints it for any sizes): counts of values, 64-bit.
// allocate_compact_work allocates exactly these; the per-thread parts once
// per thread (fewer when the memory cannot be had).
struct CompactAllocation {
  AxisPlan x, y, z;
  std::int64_t lx, ly, lz;       // the transform lengths (transform_length)
  bool keeps;                    // doubles kept aside per displacement (Rx·Ry·Rz each)
  std::int64_t kept_parts;       // how many: 1, or those of steps that keep both parts
  std::int64_t box_sums[2];      // long doubles of each data set's summed table, or 0
                                 // (box_sum_entries)
  std::int64_t loaded_slices;    // Sz = max(W1z, W2z)
  std::int64_t loaded_rows;      // Sy = max(W1y, W2y)
  bool paired_lags;              // two lags in each lag slice (volume.h, real_lags)
  std::int64_t lag_slices;       // Rz, or (Rz + 1) / 2 when paired
  bool columns_in_place;         // the y transforms in the volume's rows (no step
                                 // runs in halves): loaded slices of Ly rows, no
                                 // scratch planes
  std::int64_t volume_rows;      // rows of Lx Complex: max(Sz·Sy, lag_slices·Ly), or
                                 // max(Sz·Ly, lag_slices·Ly) in place
  std::int64_t half_row_length;  // Complex in a row of the half volume (Sz·Sy rows), or 0
  std::int64_t block_width;      // B: columns in a block of a unit
  // Per thread:
  std::int64_t scratch_planes;       // planes of Sz·Ly·B Complex: 2 per spectrum read, or
                                     // none in place
  std::int64_t scratch_line_blocks;  // blocks of Lz·B Complex: 4 per spectrum read
  std::int64_t column_lines;         // lines of Ly Complex of the column scratch
  std::int64_t row_scratch;          // Complex of a row packed for the half volume, or 0
  std::int64_t reader_values;        // doubles of a plane source's reader
  // The ordered writer's text (ordered_lines.h): up to two chunks per thread
  // of more than one (one thread fills one), each chunk_lines lines of about
  // line_characters characters (the displacements' widest fields and a value
  // of four integer digits); counted for one thread.
  std::int64_t text_chunks;
  std::int64_t chunk_lines;
  std::int64_t line_characters;
  // The volume plan's (make_volume_plan), per axis of length L:
  std::int64_t table_entries;    // Complex per unit of L of a twiddle table (axis_table_entries)
  std::int64_t box_factors;      // Complex per unit of L of both box factors (axis_box_factors)
  std::int64_t plan_indices[3];  // 32-bit indices per unit of L of each axis' plan
                                 // (plan_index_entries: x, y, z)
};

CompactAllocation plan_compact_allocation(const AxisPlan& x, const AxisPlan& y, const AxisPlan& z,
                                          const ToolPasses<Store::compact_volume>& passes,
                                          SourceKind source);

// The bytes of an allocation's working parts: those allocated once (the
// kept values, the summed tables, the volume and the half volume) and those
// allocated per thread (the scratches, the column and row scratch and the
// reader); what two runs of one problem share besides (the volume plan's
// tables, the writer's text) is left out.
struct WorkBytes {
  double shared;
  double per_thread;
};
WorkBytes work_bytes(const CompactAllocation& allocation);

// Scratch of one unit: the planes of its block and of the mirror block (the
// loaded slices' columns transformed along y, [z][y][column],
// loaded_slices·Ly·width each) and four blocks of z-lines (Lz·width each);
// for a step over two spectra the same again for the second (else empty).
struct CompactScratch {
  std::int32_t width = 0;  // columns in a block
  VolumeData block;
  VolumeData mirror;
  VolumeData lines[4];
  VolumeData second_block;
  VolumeData second_mirror;
  VolumeData second_lines[4];
};

// The working memory of a run.
struct CompactWork {
  std::vector<std::vector<Complex>> column_scratches;  // one per thread
  std::vector<std::vector<Complex>> row_scratches;     // one per thread, or none
  std::vector<double, VolumeAllocator<double>> kept;   // in line order
  BoxSums boxes;                                       // the summed tables, or empty
  ComplexVolume volume;                                // loaded rows, then the lag slices
  ComplexVolume half;                                  // a half volume, or empty
  std::vector<CompactScratch> scratches;               // one per thread, or only the first
};

// In this order: the first thread's column and row scratch, the kept values,
// the summed tables, the volume, the half volume, the scratches (those of
// threads beyond the first only as far as memory allows: the units then run
// in one thread, with the same result), and then the other threads' column
// and row scratch, so that a run that runs out of memory before them holds
// what one thread holds. "memory allocation error." when any part of one
// thread's cannot be had. REQUIRES: a plan of lengths within 2^30.
CompactWork allocate_compact_work(const CompactAllocation& allocation);

// Runs the tool's steps on the plan with the source and sends its results to
// the sink (lines or values): allocates its work, adds the source's readers, runs every step and
// writes the lines from the lags of the last (lag_rows.h); `values` says what
// the lines take besides the lags (its kept values are the work's).
// REQUIRES: refuse_oversized_volume passed; a source of the plan's windows.
void run_in_memory(const VolumePlan& plan, PlaneSource& source,
                   const ToolPasses<Store::compact_volume>& passes, LineValues values, int fields,
                   const LagSink& sink);

// ---- The parts of a step ----------------------------------------------------

// Loads `packing` of planes 0 .. loaded_slices - 1 into the loaded rows of
// `volume`, every row transformed along x: all columns, or those of half
// `half` of the units into a half volume (through the row scratches). Planes
// of a source that reads them are read on as many threads as it has readers,
// each plane by one thread into its own rows, the source's messages in plane
// order, and the first plane that fails ends the run with what loading the
// planes in order prints up to it (ordered_pipeline.h); rows of a source
// that holds its data are packed on all threads. Every row's values are
// those of packing it and fft_inplace alone. With block scratches (one per
// worker) the rows of all columns are packed and transformed a block at a
// time through the worker's (transform_rows, lines.h).
void load_volume(ComplexVolume& volume, const VolumePlan& plan, PlaneSource& source,
                 Packing packing, int half, std::span<std::vector<Complex>> row_scratches,
                 BoxSums* boxes = nullptr, std::span<std::vector<Complex>> block_scratches = {});

// The units of a step (all of them, half < 0, or those of half 0 or 1) over
// the loaded rows the step reads (see above), their lag values into the lag
// slices of work.volume. The units run in parallel when there is a scratch
// for every thread, else in order in the calling thread; the result is the
// same bit for bit, every unit touching only its own columns and its own
// scratch. REQUIRES: the volumes the step reads loaded and transformed along
// x; half 0 or 1 for a step that reads the half volume.
void transform_units(CompactWork& work, const VolumePlan& plan, const PassStep& step, int half);

// Transforms every lag slice back along y and every row of the y range back
// along x, in parallel (a paired slice once for both its lags); every line's
// result is fft_inplace's.
void transform_lags_back(CompactWork& work, const VolumePlan& plan);

// Row dy (window coordinates) of the lag slice dz.
inline Complex* lag_row(ComplexVolume& volume, std::int32_t dz, std::int32_t dy) {
  return lag_slice(volume, dz) + static_cast<std::size_t>(lag_index(dy, volume.ly)) *
                                     static_cast<std::size_t>(volume.row_length);
}

}  // namespace gridshift
