// The out-of-core store of shiftdev3-disk: the packed volumes of its one step
// (pass_steps.h) live in plane files (plane_store.h), family 1 the spectrum
// the combination is written over, family 2 the one it reads beside (the
// squares and the values volume of the deviation), and three passes go over
// them:
//
//  1. store_transformed_planes: every plane z < Lz of both volumes is loaded
//     from the plane source, transformed along x and y, and stored;
//  2. combine_plane_files: the z-lines of both volumes, one row (or one row and
//     its mirror row) of every plane at a time, are transformed forward,
//     combined (spectral.h), transformed back and written over family 1
//     (family 2 is only read);
//  3. write_plane_lines: the planes of the z range are read back,
//     transformed back along y and x, and every displacement's line written
//     (lag_rows.h).
//
// Pass 1 spreads whole planes over the threads (each read, packed and
// transformed by one thread, stored in plane order); passes 2 and 3 spread
// the plane files of a row group and the lines of a row, a row pair or a
// plane, each line touching only its own columns; so the files hold the same
// bytes for any thread count. Every line goes through fft_inplace; the results agree with the
// in-memory tool's to the last printed digit but need not be bit for bit the same.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/row_table.h"
#include "fft/fft.h"
#include "fft/lag_rows.h"
#include "fft/pass_steps.h"
#include "fft/plane_source.h"
#include "fft/spectral.h"
#include "outofcore/plane_store.h"

namespace gridshift {

// The lines of one thread.
struct ThreadLines {
  std::vector<Complex> first_line;          // max(Ly, Lz) values
  std::vector<Complex> second_line;         // max(Ly, Lz) values
  std::vector<Complex> mirror_first_line;   // Lz values
  std::vector<Complex> mirror_second_line;  // Lz values
  std::vector<Complex> columns;             // a block of columns: line_block·Ly values
};

// A plane of each volume (Ly rows of Lx values).
struct PlanePair {
  RowTable<Complex> first;
  RowTable<Complex> second;
};

// The working rows and lines, allocated once before the first pass. In pass 1
// `first` and `second` hold one plane (Ly rows) of each volume; in pass 2 the
// four row tables hold a row (or mirror row) of every plane (Lz rows) of each
// volume; in pass 3 `first` holds one plane read back. All rows are Lx
// values; the lines hold one column or z-line.
struct DiskRows {
  RowTable<Complex> first;          // max(Ly, Lz) rows
  RowTable<Complex> second;         // max(Ly, Lz) rows
  RowTable<Complex> mirror_first;   // Lz rows
  RowTable<Complex> mirror_second;  // Lz rows
  std::vector<ThreadLines> lines;   // one set per thread (threads.h)
  std::vector<PlanePair> ahead;     // pass 1's planes read ahead (add_read_ahead)
};

// "memory allocation error." when any part cannot be had.
DiskRows allocate_disk_rows(const VolumePlan& plan);

// Up to one plane pair per thread for pass 1 to read ahead into, as many as
// fit in the bytes of the working rows or 64 MiB (at least one), and fewer
// when the memory cannot be had (pass 1 then reads fewer planes ahead, with
// the same files); none with one thread. Called once the rest of the run's
// memory is had.
void add_read_ahead(const VolumePlan& plan, DiskRows& rows);

// The two families of plane files.
struct PlaneFiles {
  PlaneFamily first;   // family 1, in the first directory
  PlaneFamily second;  // family 2
};

// Pass 1. Planes beyond both windows' depths are stored as zeros. The planes
// are read, packed and transformed on as many threads as the source has
// readers, each plane by one thread, ahead of their turn as far as the
// read-ahead planes allow; they are stored in plane order, and the source's
// messages come out in plane order, the first plane that fails ending the
// run with what one thread prints up to it (ordered_pipeline.h).
void store_transformed_planes(const VolumePlan& plan, PlaneSource& source, const PassStep& step,
                              const PlaneFiles& files, DiskRows& rows);

// Pass 2. REQUIRES: both families hold Lz planes of Ly rows of Lx values,
// transformed along x and y; a plan with box factors.
void combine_plane_files(const VolumePlan& plan, const PassStep& step, const PlaneFiles& files,
                         DiskRows& rows);

// Pass 3: the lines of every displacement, x fastest, to stream.
void write_plane_lines(const VolumePlan& plan, const PlaneFamily& first, const LineValues& values,
                       DiskRows& rows, std::FILE* stream);

// The whole tool: the working rows, the source's readers, the plane files of
// both families in their directories (locked for the run, plane_store.h),
// the three passes, each a progress phase of the step.
void run_out_of_core(const VolumePlan& plan, PlaneSource& source,
                     const ToolPasses<Store::plane_files>& passes, const std::string& directory1,
                     const std::string& directory2, std::FILE* stream);

}  // namespace gridshift
