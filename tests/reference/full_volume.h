// The test reference of the 3D FFT tools: the whole Lx·Ly·Lz volume in one
// array, every z-line combined one at a time through fft_inplace, written as
// plainly as possible. The in-memory store's steps must leave its lag slices
// bit for bit as this leaves the full volume.
#pragma once

#include <cstdint>
#include <vector>

#include "fft/fft.h"
#include "fft/spectral.h"

namespace gridshift::reference {

// Element [z][y][x] at (z·Ly + y)·Lx + x.
struct FullVolume {
  std::int32_t lx = 0;
  std::int32_t ly = 0;
  std::int32_t lz = 0;
  std::vector<Complex> data;
};

// All elements zero.
FullVolume make_full_volume(std::int32_t lx, std::int32_t ly, std::int32_t lz);

inline Complex* full_slice(FullVolume& volume, std::int32_t z) {
  return volume.data.data() + static_cast<std::size_t>(z) * volume.ly * volume.lx;
}
inline Complex* full_row(FullVolume& volume, std::int32_t z, std::int32_t y) {
  return full_slice(volume, z) + static_cast<std::size_t>(y) * volume.lx;
}

// Window sizes on the three axes.
struct WindowSizes {
  std::int32_t x;
  std::int32_t y;
  std::int32_t z;
};

// A plan of the given transform lengths (of prime factors 2, 3, 5, 7) and window sizes, with
// tables and box factors; the displacement fields are unset.
VolumePlan make_test_plan(WindowSizes lengths, WindowSizes first, WindowSizes second);

// On entry every slice holds the x-y spectrum of its packed slice; every
// z-line is transformed forward, combined with its mirror line, and
// transformed back. For pairs_and_squares `second` holds the squares volume
// likewise, whose z-lines are transformed forward and read by the
// combination (and left so). REQUIRES: combination squares, cross, or
// pairs_and_squares with a second volume of the same lengths.
void combine_third_axis(FullVolume& volume, const VolumePlan& plan, Combination combination,
                        FullVolume* second = nullptr);

// box_factor(W, k) = Σ_{x<W} e^(-2πikx/L) by the closed form at one k (the
// product k·(W - 1) taken directly), k = 0 giving W.
Complex box_factor(std::int32_t size, std::int32_t k, const FftPlan& plan);

}  // namespace gridshift::reference
