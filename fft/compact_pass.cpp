#include "fft/compact_pass.h"

#include <algorithm>

#include "common/allocate.h"
#include "fft/fft_lines.h"
#include "fft/line_combination.h"
#include "fft/spectral.h"

namespace gridshift {

namespace {

constexpr const char* kNoMemory = "memory allocation error.";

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

// One unit: `width` columns from `first`, and the mirror block from
// mirror_first (absent for a self-mirrored column).
struct Unit {
  std::int32_t first;
  std::int32_t mirror_first;
  std::int32_t width;
  bool self;
};

struct PassWork {
  ComplexVolume* volume;
  const VolumeTables* tables;
  PassFactors factors;
  CompactScratch* scratch;
};

// Elements of one ky row of a plane: Lz positions of `width` values.
std::size_t plane_row(const PassWork& work, std::int32_t width) {
  return static_cast<std::size_t>(work.volume->lz) * width;
}

Complex* plane_line(const PassWork& work, Complex* plane, std::int32_t width, std::int32_t ky) {
  return plane + static_cast<std::size_t>(ky) * plane_row(work, width);
}

// Gathers columns first .. first + W - 1 of the loaded rows, transforms them
// along y and lays them out in the plane as [ky][z][column], z in bit-reversed
// order ready for the z butterflies; slices beyond the loaded ones are zero.
template <int W>
void load_columns(const PassWork& work, std::int32_t first, Complex* plane) {
  ComplexVolume& volume = *work.volume;
  const std::int32_t ly = volume.ly;
  const std::int32_t lz = volume.lz;
  const std::int32_t loaded_rows = volume.layout.loaded_rows;
  const std::int32_t y_bits = log2_of(ly);
  const std::int32_t z_bits = log2_of(lz);
  const std::size_t row = plane_row(work, W);
  Complex* column = work.scratch->column.data();
  for (std::int32_t z = 0; z < volume.layout.loaded_slices; ++z) {
    for (std::int32_t y = 0; y < ly; ++y) {
      Complex* target = column + static_cast<std::size_t>(reverse_bits(y, y_bits)) * W;
      if (y < loaded_rows) {
        copy_row<W>(target, loaded_row(volume, z, y) + first);
      } else {
        clear_row<W>(target);
      }
    }
    fft_lines_reversed(ly, work.tables->y, column, W, -1);
    Complex* target = plane + static_cast<std::size_t>(reverse_bits(z, z_bits)) * W;
    for (std::int32_t ky = 0; ky < ly; ++ky) {
      copy_row<W>(target + ky * row, column + static_cast<std::size_t>(ky) * W);
    }
  }
  for (std::int32_t z = volume.layout.loaded_slices; z < lz; ++z) {
    Complex* target = plane + static_cast<std::size_t>(reverse_bits(z, z_bits)) * W;
    for (std::int32_t ky = 0; ky < ly; ++ky) clear_row<W>(target + ky * row);
  }
}

// Stores the lag slices' values of columns first .. first + W - 1.
template <int W>
void store_lags(const PassWork& work, std::int32_t first, const Complex* plane) {
  ComplexVolume& volume = *work.volume;
  const std::size_t row = plane_row(work, W);
  const std::size_t lx = static_cast<std::size_t>(volume.lx);
  for (std::int32_t j = 0; j < volume.layout.lag_count; ++j) {
    const std::int32_t iz = lag_index(volume.layout.first_lag + j, volume.lz);
    Complex* slice = volume_slice(volume, j) + first;
    const Complex* source = plane + static_cast<std::size_t>(iz) * W;
    for (std::int32_t ky = 0; ky < volume.ly; ++ky) copy_row<W>(slice + ky * lx, source + ky * row);
  }
}

void load_columns(const PassWork& work, std::int32_t first, std::int32_t width, Complex* plane) {
  switch (width) {
    case 1: load_columns<1>(work, first, plane); break;
    case 2: load_columns<2>(work, first, plane); break;
    default: load_columns<4>(work, first, plane); break;
  }
}

void store_lags(const PassWork& work, std::int32_t first, std::int32_t width,
                const Complex* plane) {
  switch (width) {
    case 1: store_lags<1>(work, first, plane); break;
    case 2: store_lags<2>(work, first, plane); break;
    default: store_lags<4>(work, first, plane); break;
  }
}

void forward_z(const PassWork& work, Complex* line, std::int32_t width) {
  fft_lines_reversed(work.volume->lz, work.tables->z, line, width, -1);
}
void inverse_z(const PassWork& work, Complex* line, std::int32_t width) {
  fft_lines(work.volume->lz, work.tables->z, line, width, +1);
}

// The lines of a self-mirrored column kx: rows 0 and Ly/2 alone, row ky with
// row Ly - ky in between.
void combine_self_column(const PassWork& work, std::int32_t kx, Complex* plane) {
  const std::int32_t ly = work.volume->ly;
  const std::int32_t half_y = ly / 2;
  for (const std::int32_t ky : {0, half_y}) {
    Complex* line = plane_line(work, plane, 1, ky);
    forward_z(work, line, 1);
    combine_self_line(work.factors, line_factors(work.factors, kx, ky), line, 1);
    inverse_z(work, line, 1);
  }
  for (std::int32_t ky = 1; ky < half_y; ++ky) {
    Complex* line = plane_line(work, plane, 1, ky);
    Complex* mirror = plane_line(work, plane, 1, ly - ky);
    forward_z(work, line, 1);
    forward_z(work, mirror, 1);
    combine_line_pair(work.factors, line_factors(work.factors, kx, ky), line, mirror, 1);
    inverse_z(work, line, 1);
    inverse_z(work, mirror, 1);
  }
}

// Columns first + b of `lines` (row ky) with their mirror columns
// mirror_first + width - 1 - b of `mirrors` (row mirror_ky).
void combine_block_rows(const PassWork& work, std::int32_t first, std::int32_t width,
                        std::int32_t ky, Complex* lines, Complex* mirrors) {
  for (std::int32_t b = 0; b < width; ++b) {
    combine_line_pair(work.factors, line_factors(work.factors, first + b, ky), lines + b,
                      mirrors + (width - 1 - b), static_cast<std::size_t>(width));
  }
}

// The lines of a block and its mirror block: in rows 0 and Ly/2 the block's
// lines with the mirror block's lines of the same row; in between row ky of
// each block with row Ly - ky of the other.
void combine_block_pair(const PassWork& work, const Unit& unit, Complex* plane,
                        Complex* mirror_plane) {
  const std::int32_t ly = work.volume->ly;
  const std::int32_t half_y = ly / 2;
  const std::int32_t width = unit.width;
  for (const std::int32_t ky : {0, half_y}) {
    Complex* lines = plane_line(work, plane, width, ky);
    Complex* mirrors = plane_line(work, mirror_plane, width, ky);
    forward_z(work, lines, width);
    forward_z(work, mirrors, width);
    combine_block_rows(work, unit.first, width, ky, lines, mirrors);
    inverse_z(work, lines, width);
    inverse_z(work, mirrors, width);
  }
  for (std::int32_t ky = 1; ky < half_y; ++ky) {
    Complex* rows[4] = {plane_line(work, plane, width, ky),
                        plane_line(work, mirror_plane, width, ly - ky),
                        plane_line(work, mirror_plane, width, ky),
                        plane_line(work, plane, width, ly - ky)};
    for (Complex* row : rows) forward_z(work, row, width);
    combine_block_rows(work, unit.first, width, ky, rows[0], rows[1]);
    combine_block_rows(work, unit.mirror_first, width, ky, rows[2], rows[3]);
    for (Complex* row : rows) inverse_z(work, row, width);
  }
}

void process_unit(const PassWork& work, const Unit& unit) {
  Complex* plane = work.scratch->block.data();
  Complex* mirror_plane = work.scratch->mirror.data();
  load_columns(work, unit.first, unit.width, plane);
  if (unit.self) {
    combine_self_column(work, unit.first, plane);
  } else {
    load_columns(work, unit.mirror_first, unit.width, mirror_plane);
    combine_block_pair(work, unit, plane, mirror_plane);
  }
  store_lags(work, unit.first, unit.width, plane);
  if (!unit.self) store_lags(work, unit.mirror_first, unit.width, mirror_plane);
}

}  // namespace

CompactScratch allocate_compact_scratch(std::int32_t lx, std::int32_t ly, std::int32_t lz) {
  CompactScratch scratch;
  scratch.width = block_width(lx);
  const std::size_t plane = checked_count({ly, lz, scratch.width});
  scratch.block = allocate_or_fatal<Complex>(plane, kNoMemory);
  scratch.mirror = allocate_or_fatal<Complex>(plane, kNoMemory);
  scratch.column = allocate_or_fatal<Complex>(checked_count({ly, scratch.width}), kNoMemory);
  return scratch;
}

void transform_compact_pass(ComplexVolume& volume, const VolumeTables& tables,
                            WindowSizes first, WindowSizes second, CombinationPass pass,
                            CompactScratch& scratch) {
  const PassWork work = {&volume, &tables,
                         pass_factors(volume.lx, volume.ly, volume.lz, tables, first, second, pass),
                         &scratch};
  const std::int32_t half_x = volume.lx / 2;
  process_unit(work, {0, 0, 1, true});
  process_unit(work, {half_x, half_x, 1, true});
  std::int32_t kx = 1;
  while (kx < half_x) {
    std::int32_t width = scratch.width;
    while (width > half_x - kx) width /= 2;
    process_unit(work, {kx, volume.lx - kx - width + 1, width, false});
    kx += width;
  }
}

}  // namespace gridshift
