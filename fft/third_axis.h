// The third-axis line-pair combination of the in-memory 3D FFT tool.
//
// On entry every slice of the volume holds the x-y spectrum of its packed
// slice (first data set in the real parts, second in the imaginary parts).
// combine_third_axis transforms every z-line forward, forms at every frequency
// the wanted spectrum from the frequency and its mirror, and transforms the
// line back, one line (or one line with its mirror line) at a time. On return
// slice z holds the x-y spectrum of the lag-z plane of the wanted correlation.
#pragma once

#include <cstdint>

#include "fft/fft.h"
#include "fft/volume.h"

namespace gridshift {

enum class CombinationPass {
  squares,  // Fs·conj(B2) + B1·conj(Gs): the sums of squares over the overlap
  cross,    // F·conj(G): the cross sums over the overlap
};

// A window's size on each axis.
struct WindowSizes {
  std::int32_t x;
  std::int32_t y;
  std::int32_t z;
};

// The extended twiddle tables (2L entries each) of the three axes.
struct VolumeTables {
  const Complex* x;
  const Complex* y;
  const Complex* z;
};

// REQUIRES: volume lengths powers of two >= 2, buffers.length >= volume.lz,
// window sizes between 1 and the transform length of their axis.
void combine_third_axis(ComplexVolume& volume, const VolumeTables& tables, WindowSizes first,
                        WindowSizes second, CombinationPass pass, LineBuffers& buffers);

}  // namespace gridshift
