// The per-frequency work of the third-axis combination, shared by the full
// volume (third_axis.h) and the compact volume (compact_pass.h): the box
// factors of every line and the combination of a forward-transformed z-line
// with its mirror line, or of a self-mirrored line within itself.
//
// A line here is lz values `stride` apart (1 in a line buffer, the number of
// interleaved lines in a block of lines).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fft/fft.h"
#include "fft/third_axis.h"

namespace gridshift {

// The conjugated box factors of both windows along one axis (empty in the
// cross pass, which needs none).
struct AxisFactors {
  std::int32_t size1 = 0;
  std::int32_t size2 = 0;
  std::vector<Complex> conj1;
  std::vector<Complex> conj2;
};

// Conjugated box factors of the first (c1) and second (c2) window.
struct FactorPair {
  Complex c1;
  Complex c2;
};

// Everything the combination of one pass needs besides the lines.
struct PassFactors {
  CombinationPass pass;
  std::int32_t lx = 0;
  std::int32_t ly = 0;
  std::int32_t lz = 0;
  AxisFactors x;
  AxisFactors y;
  AxisFactors z;
};

// "memory allocation error." when the factor arrays cannot be had.
PassFactors pass_factors(std::int32_t lx, std::int32_t ly, std::int32_t lz,
                         const VolumeTables& tables, WindowSizes first, WindowSizes second,
                         CombinationPass pass);

// The product of the y and x factors of line (kx, ky): exact values at
// frequency 0, W mod 2 at half the length on the rows 0 and Ly/2 (and in
// row Ly/2 along y), the closed form elsewhere.
FactorPair line_factors(const PassFactors& factors, std::int32_t kx, std::int32_t ky);

// Combines a forward-transformed line with its forward-transformed mirror
// line (kz pairs with (Lz - kz) mod Lz): X goes to the line, conj(X) to the
// mirror.
void combine_line_pair(const PassFactors& factors, const FactorPair& line, Complex* values,
                       Complex* mirror, std::size_t stride);

// Combines a forward-transformed self-mirrored line within itself; positions
// 0 and Lz/2 receive real values.
void combine_self_line(const PassFactors& factors, const FactorPair& line, Complex* values,
                       std::size_t stride);

}  // namespace gridshift
