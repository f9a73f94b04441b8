// The out-of-core 3D FFT of shiftdev3-disk: the packed squares volume (f², g²)
// and the packed values volume (f, g) live in plane files (plane_store.h), one
// family each, and three passes go over them:
//
//  1. store_transformed_planes: every plane z < Lz of both volumes is loaded
//     (packed_windows.h), transformed along x and y, and stored;
//  2. combine_plane_files: the z-lines of both volumes, one row (or one row and
//     its mirror row) of every plane at a time, are transformed forward,
//     combined into the spectrum of the summed squared deviation (the deviation
//     combination of spectral.h), transformed back and written over the
//     squares family (the values family is only read);
//  3. print_plane_results: the planes of the z range are read back,
//     transformed back along y and x, and every displacement's line printed.
//
// Pass 1 spreads whole planes over the threads (each decoded, packed and
// transformed by one thread, stored in plane order); passes 2 and 3 spread
// the plane files of a row group and the lines of a row, a row pair or a
// plane, each line touching only its own columns; so the files hold the same
// bytes for any thread count. Every line goes through fft_inplace; the results agree with the
// in-memory tool's to the last printed digit but need not be bit for bit the same.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/row_table.h"
#include "fft/fft.h"
#include "fft/packed_windows.h"
#include "fft/spectral.h"
#include "outofcore/plane_store.h"

namespace gridshift {

// The working rows and lines, allocated once before the first pass. In pass 1
// `squares` and `values` hold one plane (Ly rows) of each volume; in pass 2 the
// four row tables hold a row (or mirror row) of every plane (Lz rows) of each
// volume; in pass 3 `squares` holds one plane read back. All rows are Lx
// values; the lines hold one column or z-line.
// The lines of one thread.
struct ThreadLines {
  std::vector<Complex> squares_line;         // max(Ly, Lz) values
  std::vector<Complex> values_line;          // max(Ly, Lz) values
  std::vector<Complex> mirror_squares_line;  // Lz values
  std::vector<Complex> mirror_values_line;   // Lz values
  std::vector<Complex> columns;              // a block of columns: line_block·Ly values
};

// A plane of each volume (Ly rows of Lx values).
struct PlanePair {
  RowTable<Complex> squares;
  RowTable<Complex> values;
};

// The tables of one plane of each volume.
struct PlaneTables {
  RowTable<Complex>* squares;
  RowTable<Complex>* values;
};

struct DiskRows {
  RowTable<Complex> squares;         // max(Ly, Lz) rows
  RowTable<Complex> values;          // max(Ly, Lz) rows
  RowTable<Complex> mirror_squares;  // Lz rows
  RowTable<Complex> mirror_values;   // Lz rows
  std::vector<ThreadLines> lines;    // one set per thread (threads.h)
  std::vector<PlanePair> ahead;      // pass 1's planes read ahead (add_read_ahead)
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
  PlaneFamily squares;
  PlaneFamily values;
};

// Pass 1. Planes beyond both windows' depths are stored as zeros. The
// planes are read, packed and transformed on as many threads as there are
// windows (one per thread, add_thread_windows), each plane by one thread,
// ahead of their turn as far as the read-ahead planes allow; they are stored
// in plane order, and the source's messages come out in plane order, the
// first plane that fails ending the run with what one thread prints up to it
// (ordered_pipeline.h). REQUIRES: at least one PackedWindows of the plan.
void store_transformed_planes(const VolumePlan& plan, std::span<PackedWindows> windows,
                              const SliceSource& source, const PlaneFiles& files, DiskRows& rows);

// Pass 2. REQUIRES: both families hold Lz planes of Ly rows of Lx values,
// transformed along x and y; a plan with box factors.
void combine_plane_files(const VolumePlan& plan, const PlaneFiles& files, DiskRows& rows);

// Pass 3: one line per displacement, x fastest.
void print_plane_results(const VolumePlan& plan, const PlaneFamily& squares, DiskRows& rows);

}  // namespace gridshift
