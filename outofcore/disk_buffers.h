// The working rows and lines of the out-of-core transform, allocated once
// before the first pass and kept until the program ends.
#pragma once

#include <cstdint>
#include <vector>

#include "fft/fft.h"

namespace gridshift {

// An array of row pointers with its rows of `width` Complex values (one
// contiguous block).
struct RowSet {
  std::vector<Complex> values;
  std::vector<Complex*> rows;
};

// Row sets A and B hold max(Ly, Lz) rows, C and D hold Lz rows, all of Lx
// values; lines A and B hold max(Ly, Lz) values, lines C and D Lz values.
// In the plane pass A and B hold one plane of the squares and values volumes;
// in the spectral pass A, B, C, D hold a row (or mirror row) of every plane of
// both volumes; in the output pass A holds one plane read back.
struct DiskBuffers {
  RowSet a, b, c, d;
  std::vector<Complex> line_a, line_b, line_c, line_d;
};

// Ends the program with "memory allocation error." when any part cannot be had.
DiskBuffers allocate_disk_buffers(std::int32_t lx, std::int32_t ly, std::int32_t lz);

}  // namespace gridshift
