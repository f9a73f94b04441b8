/*
 * Combines the volume along z in place, taking each z-line together with its mirror.
 * combine_third_axis derives the pass's factors once, then walks ky from 0 to Ly/2 so that a line
 * and its mirror are met together and no line is processed twice. A group of lines is gathered
 * into the buffers, transformed forward, combined, transformed back and scattered to where it came
 * from. Both sides of a pair are gathered before either is scattered, since the combination needs
 * both original spectra.
 */
#include "fft/third_axis.h"

#include <algorithm>

#include "fft/line_combination.h"

namespace gridshift {

namespace {

// The full volume being combined, its z table and its line buffers.
struct PassWork {
  // Borrowed pointers: the struct lives for one combine_third_axis call, and a const PassWork
  // still lets the functions below change the volume and the buffers.
  ComplexVolume* volume;
  const Complex* z_table;
  PassFactors factors;
  LineBuffers* buffers;
};

void transform_lines(const PassWork& work, Complex* buffer, std::int32_t lines, int sign) {
  const std::int32_t lz = work.volume->lz;
  for (std::int32_t b = 0; b < lines; ++b) {
    fft_inplace(lz, work.z_table, buffer + static_cast<std::size_t>(b) * lz, sign);
  }
}

Complex* line_start(const PassWork& work, std::int32_t kx, std::int32_t ky) {
  const ComplexVolume& volume = *work.volume;
  return work.volume->data.data() + static_cast<std::size_t>(ky) * volume.lx + kx;
}

std::size_t slice_stride(const PassWork& work) {
  // Distance between z-neighbours of a line, widened before multiplying so that large slices do
  // not overflow 32 bits.
  return static_cast<std::size_t>(work.volume->lx) * work.volume->ly;
}

void process_self_mirrored(const PassWork& work, std::int32_t kx, std::int32_t ky) {
  const std::int32_t lz = work.volume->lz;
  Complex* start = line_start(work, kx, ky);
  Complex* buffer = work.buffers->first.data();
  gather_lines(start, slice_stride(work), 1, lz, buffer);
  transform_lines(work, buffer, 1, -1);
  // The mirror of frequency kz lies in this same line, so one buffer is enough.
  combine_self_line(work.factors, line_factors(work.factors, kx, ky), buffer, 1);
  transform_lines(work, buffer, 1, +1);
  scatter_lines(buffer, slice_stride(work), 1, lz, start);
}

// Lines (kx0 + b, ky) for b < lines, each with its mirror
// (mirror_kx0 + lines - 1 - b, mirror_ky).
void process_pairs(const PassWork& work, std::int32_t kx0, std::int32_t ky,
                   std::int32_t mirror_kx0, std::int32_t mirror_ky, std::int32_t lines) {
  const std::int32_t lz = work.volume->lz;
  const std::size_t length = static_cast<std::size_t>(lz);
  Complex* start = line_start(work, kx0, ky);
  Complex* mirror_start = line_start(work, mirror_kx0, mirror_ky);
  Complex* first = work.buffers->first.data();
  Complex* second = work.buffers->second.data();
  gather_lines(start, slice_stride(work), lines, lz, first);
  gather_lines(mirror_start, slice_stride(work), lines, lz, second);
  transform_lines(work, first, lines, -1);
  transform_lines(work, second, lines, -1);
  for (std::int32_t b = 0; b < lines; ++b) {
    // Both blocks are gathered in ascending x, so partners run in opposite orders. With Lx = 8,
    // kx0 = 1 and three lines, first holds columns 1, 2, 3 and second 5, 6, 7; b = 0 pairs 1 with
    // 7.
    combine_line_pair(work.factors, line_factors(work.factors, kx0 + b, ky), first + b * length,
                      second + (lines - 1 - b) * length, 1);
  }
  transform_lines(work, first, lines, +1);
  transform_lines(work, second, lines, +1);
  scatter_lines(first, slice_stride(work), lines, lz, start);
  scatter_lines(second, slice_stride(work), lines, lz, mirror_start);
}

// Lines kx .. end - 1 of row ky with their mirrors (Lx - kx, mirror_ky), in
// blocks of neighbouring lines.
void process_pair_run(const PassWork& work, std::int32_t kx, std::int32_t end, std::int32_t ky,
                      std::int32_t mirror_ky) {
  while (kx < end) {
    const std::int32_t lines = std::min(kLineBlock, end - kx);
    const std::int32_t mirror_kx0 = work.volume->lx - (kx + lines - 1);
    process_pairs(work, kx, ky, mirror_kx0, mirror_ky, lines);
    kx += lines;
  }
}

// Rows 0 and Ly/2, each its own mirror row: two self-mirrored lines and the
// pairs between them.
void process_self_mirrored_row(const PassWork& work, std::int32_t ky) {
  const std::int32_t half_x = work.volume->lx / 2;
  process_self_mirrored(work, 0, ky);
  // Stops before Lx/2, beyond which the columns are mirrors already handled. With Lx = 2 the run
  // is empty.
  process_pair_run(work, 1, half_x, ky, ky);
  process_self_mirrored(work, half_x, ky);
}

}  // namespace

void combine_third_axis(ComplexVolume& volume, const VolumeTables& tables, WindowSizes first,
                        WindowSizes second, CombinationPass pass, LineBuffers& buffers) {
  const PassWork work = {&volume, tables.z,
                         pass_factors(volume.lx, volume.ly, volume.lz, tables, first, second, pass),
                         &buffers};
  const std::int32_t half_y = volume.ly / 2;
  process_self_mirrored_row(work, 0);
  for (std::int32_t ky = 1; ky < half_y; ++ky) {
    const std::int32_t mirror_ky = volume.ly - ky;
    // Column 0 mirrors to column 0, not to Lx - 0, which would fall outside the row, so it cannot
    // join the run below.
    process_pairs(work, 0, ky, 0, mirror_ky, 1);
    process_pair_run(work, 1, volume.lx, ky, mirror_ky);
  }
  process_self_mirrored_row(work, half_y);
}

}  // namespace gridshift
