#include "fft/compact_pass.h"

#include "common/allocate.h"
#include "fft/fft_lines.h"
#include "fft/line_combination.h"
#include "fft/spectral.h"

namespace gridshift {

namespace {

// Columns in the block of a unit: enough to fill a cache line, fewer on very
// narrow volumes where the planes would outweigh the volume.
std::int32_t block_width(std::int32_t lx) {
  if (lx >= 64) return 4;
  if (lx >= 16) return 2;
  return 1;
}

std::int32_t log2_of(std::int32_t length) {
  std::int32_t bits = 0;
  while ((std::int32_t{1} << bits) < length) ++bits;
  return bits;
}

// A block of W columns from `first` and the block of their mirror columns from
// mirror_first.
struct Unit {
  std::int32_t first;
  std::int32_t mirror_first;
};

struct PassWork {
  ComplexVolume* volume;
  const VolumeTables* tables;
  PassFactors factors;
  CompactScratch* scratch;
  std::int32_t y_bits;
  std::int32_t z_bits;
};

// Gathers columns first .. first + W - 1 of the loaded rows into the plane,
// one slice z after the other as [z][y][column], and transforms them along y
// (row y lands at the bit reversal of y, ready for the butterflies; rows
// beyond the loaded ones are zero).
template <int W>
void load_plane(const PassWork& work, std::int32_t first, Complex* plane) {
  ComplexVolume& volume = *work.volume;
  const std::int32_t ly = volume.ly;
  const std::int32_t loaded_rows = volume.layout.loaded_rows;
  for (std::int32_t z = 0; z < volume.layout.loaded_slices; ++z) {
    Complex* slice = plane + static_cast<std::size_t>(z) * ly * W;
    for (std::int32_t y = 0; y < ly; ++y) {
      Complex* target = slice + static_cast<std::size_t>(reverse_bits(y, work.y_bits)) * W;
      if (y < loaded_rows) {
        copy_row<W>(target, loaded_row(volume, z, y) + first);
      } else {
        clear_row<W>(target);
      }
    }
    fft_lines_reversed(ly, work.tables->y, slice, W, -1);
  }
}

// The z-lines of row ky of the plane's columns, z in bit-reversed order and
// zero beyond the loaded slices, transformed forward.
template <int W>
void forward_lines(const PassWork& work, const Complex* plane, std::int32_t ky, Complex* lines) {
  const ComplexVolume& volume = *work.volume;
  const std::size_t slice = static_cast<std::size_t>(volume.ly) * W;
  const Complex* source = plane + static_cast<std::size_t>(ky) * W;
  for (std::int32_t z = 0; z < volume.lz; ++z) {
    Complex* target = lines + static_cast<std::size_t>(reverse_bits(z, work.z_bits)) * W;
    if (z < volume.layout.loaded_slices) {
      copy_row<W>(target, source + z * slice);
    } else {
      clear_row<W>(target);
    }
  }
  fft_lines_reversed(volume.lz, work.tables->z, lines, W, -1);
}

// Transforms the combined z-lines back and stores their lag values in row ky
// of the lag slices, columns first .. first + W - 1.
template <int W>
void inverse_and_store(const PassWork& work, std::int32_t first, std::int32_t ky, Complex* lines) {
  ComplexVolume& volume = *work.volume;
  fft_lines(volume.lz, work.tables->z, lines, W, +1);
  const std::size_t row = static_cast<std::size_t>(ky) * volume.lx + first;
  for (std::int32_t j = 0; j < volume.layout.lag_count; ++j) {
    const std::int32_t iz = lag_index(volume.layout.first_lag + j, volume.lz);
    copy_row<W>(volume_slice(volume, j) + row, lines + static_cast<std::size_t>(iz) * W);
  }
}

// The lines of a self-mirrored column kx: rows 0 and Ly/2 alone, row ky with
// row Ly - ky in between.
void process_self_column(const PassWork& work, std::int32_t kx) {
  const std::int32_t ly = work.volume->ly;
  const std::int32_t half_y = ly / 2;
  Complex* plane = work.scratch->block.data();
  Complex* line = work.scratch->lines[0].data();
  Complex* mirror = work.scratch->lines[1].data();
  load_plane<1>(work, kx, plane);
  for (const std::int32_t ky : {0, half_y}) {
    forward_lines<1>(work, plane, ky, line);
    combine_self_line(work.factors, line_factors(work.factors, kx, ky), line, 1);
    inverse_and_store<1>(work, kx, ky, line);
  }
  for (std::int32_t ky = 1; ky < half_y; ++ky) {
    forward_lines<1>(work, plane, ky, line);
    forward_lines<1>(work, plane, ly - ky, mirror);
    combine_line_pair(work.factors, line_factors(work.factors, kx, ky), line, mirror, 1);
    inverse_and_store<1>(work, kx, ky, line);
    inverse_and_store<1>(work, kx, ly - ky, mirror);
  }
}

// Columns first + b of `lines` (row ky) with their mirror columns
// mirror_first + W - 1 - b of `mirrors`.
template <int W>
void combine_block_rows(const PassWork& work, std::int32_t first, std::int32_t ky, Complex* lines,
                        Complex* mirrors) {
  for (std::int32_t b = 0; b < W; ++b) {
    combine_line_pair(work.factors, line_factors(work.factors, first + b, ky), lines + b,
                      mirrors + (W - 1 - b), W);
  }
}

// The lines of a block and its mirror block: in rows 0 and Ly/2 the block's
// lines with the mirror block's lines of the same row; in between row ky of
// each block with row Ly - ky of the other.
template <int W>
void process_block_pair(const PassWork& work, const Unit& unit) {
  const std::int32_t ly = work.volume->ly;
  const std::int32_t half_y = ly / 2;
  Complex* plane = work.scratch->block.data();
  Complex* mirror_plane = work.scratch->mirror.data();
  Complex* lines[4];
  for (int i = 0; i < 4; ++i) lines[i] = work.scratch->lines[i].data();
  load_plane<W>(work, unit.first, plane);
  load_plane<W>(work, unit.mirror_first, mirror_plane);
  for (const std::int32_t ky : {0, half_y}) {
    forward_lines<W>(work, plane, ky, lines[0]);
    forward_lines<W>(work, mirror_plane, ky, lines[1]);
    combine_block_rows<W>(work, unit.first, ky, lines[0], lines[1]);
    inverse_and_store<W>(work, unit.first, ky, lines[0]);
    inverse_and_store<W>(work, unit.mirror_first, ky, lines[1]);
  }
  for (std::int32_t ky = 1; ky < half_y; ++ky) {
    forward_lines<W>(work, plane, ky, lines[0]);
    forward_lines<W>(work, mirror_plane, ly - ky, lines[1]);
    forward_lines<W>(work, mirror_plane, ky, lines[2]);
    forward_lines<W>(work, plane, ly - ky, lines[3]);
    combine_block_rows<W>(work, unit.first, ky, lines[0], lines[1]);
    combine_block_rows<W>(work, unit.mirror_first, ky, lines[2], lines[3]);
    inverse_and_store<W>(work, unit.first, ky, lines[0]);
    inverse_and_store<W>(work, unit.mirror_first, ly - ky, lines[1]);
    inverse_and_store<W>(work, unit.mirror_first, ky, lines[2]);
    inverse_and_store<W>(work, unit.first, ly - ky, lines[3]);
  }
}

void process_block_pair(const PassWork& work, const Unit& unit, std::int32_t width) {
  switch (width) {
    case 1: process_block_pair<1>(work, unit); break;
    case 2: process_block_pair<2>(work, unit); break;
    default: process_block_pair<4>(work, unit); break;
  }
}

}  // namespace

CompactScratch allocate_compact_scratch(const ComplexVolume& volume) {
  CompactScratch scratch;
  scratch.width = block_width(volume.lx);
  const std::size_t plane = checked_count({volume.layout.loaded_slices, volume.ly, scratch.width});
  scratch.block = allocate_volume_data(plane);
  scratch.mirror = allocate_volume_data(plane);
  for (VolumeData& lines : scratch.lines) {
    lines = allocate_volume_data(checked_count({volume.lz, scratch.width}));
  }
  return scratch;
}

void transform_compact_pass(ComplexVolume& volume, const VolumeTables& tables,
                            WindowSizes first, WindowSizes second, CombinationPass pass,
                            CompactScratch& scratch) {
  const PassWork work = {&volume,
                         &tables,
                         pass_factors(volume.lx, volume.ly, volume.lz, tables, first, second, pass),
                         &scratch,
                         log2_of(volume.ly),
                         log2_of(volume.lz)};
  const std::int32_t half_x = volume.lx / 2;
  process_self_column(work, 0);
  process_self_column(work, half_x);
  std::int32_t kx = 1;
  while (kx < half_x) {
    std::int32_t width = scratch.width;
    while (width > half_x - kx) width /= 2;
    process_block_pair(work, {kx, volume.lx - kx - width + 1}, width);
    kx += width;
  }
}

}  // namespace gridshift
