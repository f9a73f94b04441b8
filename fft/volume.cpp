#include "fft/volume.h"

#include <algorithm>
#include <cstring>

#include "common/allocate.h"
#include "fft/fft_lines.h"
#include "fft/spectral.h"

namespace gridshift {

ComplexVolume allocate_volume(std::int32_t lx, std::int32_t ly, std::int32_t lz) {
  ComplexVolume volume;
  volume.lx = lx;
  volume.ly = ly;
  volume.lz = lz;
  volume.data = allocate_or_fatal<Complex>(checked_count({lx, ly, lz}), "memory allocation error.");
  return volume;
}

LineBuffers allocate_line_buffers(std::int32_t length) {
  LineBuffers buffers;
  buffers.length = length;
  const std::size_t count = checked_count({kLineBlock, length});
  buffers.first = allocate_or_fatal<Complex>(count, "memory allocation error.");
  buffers.second = allocate_or_fatal<Complex>(count, "memory allocation error.");
  return buffers;
}

void gather_lines(const Complex* data, std::size_t stride, std::int32_t lines,
                  std::int32_t length, Complex* buffer) {
  for (std::int32_t i = 0; i < length; ++i) {
    const Complex* source = data + static_cast<std::size_t>(i) * stride;
    for (std::int32_t b = 0; b < lines; ++b) buffer[static_cast<std::size_t>(b) * length + i] = source[b];
  }
}

void scatter_lines(const Complex* buffer, std::size_t stride, std::int32_t lines,
                   std::int32_t length, Complex* data) {
  for (std::int32_t i = 0; i < length; ++i) {
    Complex* target = data + static_cast<std::size_t>(i) * stride;
    for (std::int32_t b = 0; b < lines; ++b) target[b] = buffer[static_cast<std::size_t>(b) * length + i];
  }
}

void transform_slice_columns(ComplexVolume& volume, std::int32_t z, const Complex* table,
                             int sign, LineBuffers& buffers) {
  Complex* slice = volume_slice(volume, z);
  const std::size_t lx = static_cast<std::size_t>(volume.lx);
  const std::int32_t ly = volume.ly;
  Complex* buffer = buffers.first.data();
  for (std::int32_t x0 = 0; x0 < volume.lx; x0 += kLineBlock) {
    const std::int32_t lines = std::min(kLineBlock, volume.lx - x0);
    const std::size_t bytes = sizeof(Complex) * static_cast<std::size_t>(lines);
    // Row y of the block lands at the bit reversal of y, ready for the butterflies.
    std::int32_t r = 0;
    for (std::int32_t y = 0; y < ly; ++y) {
      if (y > 0) r = next_bit_reversed(r, ly);
      std::memcpy(buffer + static_cast<std::size_t>(r) * lines, slice + y * lx + x0, bytes);
    }
    fft_lines_reversed(ly, table, buffer, lines, sign);
    for (std::int32_t y = 0; y < ly; ++y) {
      std::memcpy(slice + y * lx + x0, buffer + static_cast<std::size_t>(y) * lines, bytes);
    }
  }
}

}  // namespace gridshift
