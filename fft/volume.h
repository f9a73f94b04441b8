// The complex working volume of the in-memory 3D FFT tool and the transforms
// along its axes. The volume is one contiguous array, element [z][y][x] at
// (z·Ly + y)·Lx + x; lines along y and z are transformed through line buffers
// that gather a block of neighbouring lines at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fft/fft.h"

namespace gridshift {

struct ComplexVolume {
  std::int32_t lx = 0;
  std::int32_t ly = 0;
  std::int32_t lz = 0;
  std::vector<Complex> data;  // lz·ly·lx elements
};

// Lines gathered at once by the line buffers.
inline constexpr std::int32_t kLineBlock = 8;

// Two scratch areas of kLineBlock lines each, every line `length` elements
// long (max(Ly, Lz) for a volume).
struct LineBuffers {
  std::int32_t length = 0;
  std::vector<Complex> first;
  std::vector<Complex> second;
};

// A zeroed volume of lz·ly·lx elements. Ends the program with
// "memory allocation error." when its byte size cannot be addressed or the
// memory cannot be had, before anything is allocated in the first case.
ComplexVolume allocate_volume(std::int32_t lx, std::int32_t ly, std::int32_t lz);

// Line buffers for lines up to `length` elements; "memory allocation error."
// on failure.
LineBuffers allocate_line_buffers(std::int32_t length);

inline Complex* volume_slice(ComplexVolume& volume, std::int32_t z) {
  return volume.data.data() + static_cast<std::size_t>(z) * volume.ly * volume.lx;
}
inline Complex* volume_row(ComplexVolume& volume, std::int32_t z, std::int32_t y) {
  return volume_slice(volume, z) + static_cast<std::size_t>(y) * volume.lx;
}

// Transforms every column (all x, along y) of slice z in place with
// fft_inplace(Ly, table, column, sign).
void transform_slice_columns(ComplexVolume& volume, std::int32_t z, const Complex* table,
                             int sign, LineBuffers& buffers);

// Copies `lines` neighbouring lines into buffer: line b (0 <= b < lines)
// starts at data[start + b] and has `length` elements `stride` apart; it lands
// at buffer[b·length ..]. scatter_lines writes them back.
void gather_lines(const Complex* data, std::size_t stride, std::int32_t lines,
                  std::int32_t length, Complex* buffer);
void scatter_lines(const Complex* buffer, std::size_t stride, std::int32_t lines,
                   std::int32_t length, Complex* data);

}  // namespace gridshift
