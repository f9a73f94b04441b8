// The spectral pass of the out-of-core transform.
//
// On entry plane file z of the squares family holds plane z of the packed
// squares volume (f² real, g² imaginary) and plane file z of the values family
// plane z of the packed values volume (f real, g imaginary), both transformed
// along x and y. The pass transforms every z-line of both forward, forms at
// every frequency k, together with its mirror -k,
//   X(k) = Fs·conj(B2) + B1·conj(Gs) - 2·F·conj(G),
// the spectrum of the summed squared deviation, transforms it back along z and
// writes it over the squares family (the values family is only read). It
// works on one row, or one row and its mirror row, of every plane at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "fft/fft.h"
#include "fft/third_axis.h"
#include "outofcore/disk_buffers.h"
#include "outofcore/plane_store.h"

namespace gridshift {

struct TransformLengths {
  std::int32_t x;
  std::int32_t y;
  std::int32_t z;
};

// conj(box_factor) of both windows along every axis, index k = 0 .. L-1
// (closed form everywhere but k = 0).
struct BoxFactorTables {
  std::vector<Complex> x1, x2, y1, y2, z1, z2;
};

// Built from the extended twiddle tables; "memory allocation error." when the
// memory cannot be had.
BoxFactorTables make_box_factor_tables(TransformLengths lengths, WindowSizes first,
                                       WindowSizes second, const VolumeTables& tables);

// REQUIRES: lengths powers of two >= 2; buffers from allocate_disk_buffers with
// these lengths; both families hold Lz plane files of Ly rows of Lx values.
void spectral_pass(const PlaneFamily& squares, const PlaneFamily& values,
                   TransformLengths lengths, WindowSizes first, WindowSizes second,
                   const VolumeTables& tables, const BoxFactorTables& factors,
                   DiskBuffers& buffers);

}  // namespace gridshift
