#include "fft/third_axis.h"

#include <algorithm>
#include <vector>

#include "fft/spectral.h"

namespace gridshift {

namespace {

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

// Everything the combination of one pass needs besides the volume.
struct PassWork {
  CombinationPass pass;
  std::int32_t lz;
  const Complex* z_table;
  AxisFactors x;
  AxisFactors y;
  AxisFactors z;
  LineBuffers* buffers;
};

AxisFactors axis_factors(std::int32_t size1, std::int32_t size2, std::int32_t length,
                         const Complex* table, CombinationPass pass) {
  AxisFactors factors;
  factors.size1 = size1;
  factors.size2 = size2;
  if (pass == CombinationPass::squares) {
    factors.conj1 = conj_box_factors(size1, length, table);
    factors.conj2 = conj_box_factors(size2, length, table);
  }
  return factors;
}

// The factors at frequency k; at half the length the exact W mod 2 when
// exact_half is set, else the closed form.
FactorPair factor_at(const AxisFactors& axis, std::int32_t k, bool exact_half) {
  if (axis.conj1.empty()) return {{0.0, 0.0}, {0.0, 0.0}};
  if (exact_half) {
    return {{half_length_box_factor(axis.size1), 0.0}, {half_length_box_factor(axis.size2), 0.0}};
  }
  return {axis.conj1[static_cast<std::size_t>(k)], axis.conj2[static_cast<std::size_t>(k)]};
}

FactorPair product(const FactorPair& a, const FactorPair& b) {
  return {complex_mul(a.c1.re, a.c1.im, b.c1.re, b.c1.im),
          complex_mul(a.c2.re, a.c2.im, b.c2.re, b.c2.im)};
}

// Combines a forward-transformed line with its forward-transformed mirror
// line; kz pairs with (Lz - kz) mod Lz.
void combine_pair(const PassWork& work, const FactorPair& line_factors, Complex* line,
                  Complex* mirror) {
  const std::int32_t lz = work.lz;
  for (std::int32_t kz = 0; kz < lz; ++kz) {
    const std::int32_t mk = kz == 0 ? 0 : lz - kz;
    const Complex p = line[kz];
    const Complex q = mirror[mk];
    Complex x;
    if (work.pass == CombinationPass::cross) {
      x = cross_spectrum(p, q);
    } else {
      const FactorPair f = product(line_factors, factor_at(work.z, kz, false));
      x = squares_spectrum(p, q, f.c1, f.c2);
    }
    line[kz] = x;
    mirror[mk] = {x.re, -x.im};
  }
}

// The value at a self-mirrored position; line_factors are real there.
double self_mirrored_value(const PassWork& work, const FactorPair& line_factors,
                           const FactorPair& z_factors, Complex p) {
  if (work.pass == CombinationPass::cross) return cross_spectrum_real(p);
  return squares_spectrum_real(p, line_factors.c1.re * z_factors.c1.re,
                               line_factors.c2.re * z_factors.c2.re);
}

// Combines a forward-transformed self-mirrored line within itself.
void combine_self(const PassWork& work, const FactorPair& line_factors, Complex* line) {
  const std::int32_t lz = work.lz;
  const std::int32_t half = lz / 2;
  line[0] = {self_mirrored_value(work, line_factors, factor_at(work.z, 0, false), line[0]), 0.0};
  for (std::int32_t kz = 1; kz < half; ++kz) {
    const Complex p = line[kz];
    const Complex q = line[lz - kz];
    Complex x;
    if (work.pass == CombinationPass::cross) {
      x = cross_spectrum(p, q);
    } else {
      const FactorPair f = product(line_factors, factor_at(work.z, kz, false));
      x = squares_spectrum(p, q, f.c1, f.c2);
    }
    line[kz] = x;
    line[lz - kz] = {x.re, -x.im};
  }
  line[half] = {self_mirrored_value(work, line_factors, factor_at(work.z, half, true), line[half]),
                0.0};
}

void transform_lines(const PassWork& work, Complex* buffer, std::int32_t lines, int sign) {
  for (std::int32_t b = 0; b < lines; ++b) {
    fft_inplace(work.lz, work.z_table, buffer + static_cast<std::size_t>(b) * work.lz, sign);
  }
}

std::size_t line_offset(const ComplexVolume& volume, std::int32_t kx, std::int32_t ky) {
  return static_cast<std::size_t>(ky) * volume.lx + kx;
}

void process_self_mirrored(ComplexVolume& volume, const PassWork& work, std::int32_t kx,
                           std::int32_t ky, const FactorPair& line_factors) {
  const std::size_t stride = static_cast<std::size_t>(volume.lx) * volume.ly;
  Complex* start = volume.data.data() + line_offset(volume, kx, ky);
  Complex* buffer = work.buffers->first.data();
  gather_lines(start, stride, 1, work.lz, buffer);
  transform_lines(work, buffer, 1, -1);
  combine_self(work, line_factors, buffer);
  transform_lines(work, buffer, 1, +1);
  scatter_lines(buffer, stride, 1, work.lz, start);
}

// Lines (kx0 + b, ky) for b < lines, each with its mirror
// (mirror_kx0 + lines - 1 - b, mirror_ky); x factors of kx from the closed form
// except at kx = 0.
void process_pairs(ComplexVolume& volume, const PassWork& work, std::int32_t kx0,
                   std::int32_t ky, std::int32_t mirror_kx0, std::int32_t mirror_ky,
                   std::int32_t lines, const FactorPair& y_factors) {
  const std::size_t stride = static_cast<std::size_t>(volume.lx) * volume.ly;
  const std::size_t lz = static_cast<std::size_t>(work.lz);
  Complex* start = volume.data.data() + line_offset(volume, kx0, ky);
  Complex* mirror_start = volume.data.data() + line_offset(volume, mirror_kx0, mirror_ky);
  Complex* first = work.buffers->first.data();
  Complex* second = work.buffers->second.data();
  gather_lines(start, stride, lines, work.lz, first);
  gather_lines(mirror_start, stride, lines, work.lz, second);
  transform_lines(work, first, lines, -1);
  transform_lines(work, second, lines, -1);
  for (std::int32_t b = 0; b < lines; ++b) {
    const FactorPair line_factors = product(y_factors, factor_at(work.x, kx0 + b, false));
    combine_pair(work, line_factors, first + b * lz, second + (lines - 1 - b) * lz);
  }
  transform_lines(work, first, lines, +1);
  transform_lines(work, second, lines, +1);
  scatter_lines(first, stride, lines, work.lz, start);
  scatter_lines(second, stride, lines, work.lz, mirror_start);
}

// Lines kx .. end - 1 of row ky with their mirrors (Lx - kx, mirror_ky), in
// blocks of neighbouring lines.
void process_pair_run(ComplexVolume& volume, const PassWork& work, std::int32_t kx,
                      std::int32_t end, std::int32_t ky, std::int32_t mirror_ky,
                      const FactorPair& y_factors) {
  while (kx < end) {
    const std::int32_t lines = std::min(kLineBlock, end - kx);
    const std::int32_t mirror_kx0 = volume.lx - (kx + lines - 1);
    process_pairs(volume, work, kx, ky, mirror_kx0, mirror_ky, lines, y_factors);
    kx += lines;
  }
}

// Rows 0 and Ly/2, each its own mirror row: two self-mirrored lines and the
// pairs between them.
void process_self_mirrored_row(ComplexVolume& volume, const PassWork& work, std::int32_t ky,
                               const FactorPair& y_factors) {
  const std::int32_t half_x = volume.lx / 2;
  process_self_mirrored(volume, work, 0, ky, product(y_factors, factor_at(work.x, 0, false)));
  process_pair_run(volume, work, 1, half_x, ky, ky, y_factors);
  process_self_mirrored(volume, work, half_x, ky,
                        product(y_factors, factor_at(work.x, half_x, true)));
}

}  // namespace

void combine_third_axis(ComplexVolume& volume, const VolumeTables& tables, WindowSizes first,
                        WindowSizes second, CombinationPass pass, LineBuffers& buffers) {
  PassWork work;
  work.pass = pass;
  work.lz = volume.lz;
  work.z_table = tables.z;
  work.x = axis_factors(first.x, second.x, volume.lx, tables.x, pass);
  work.y = axis_factors(first.y, second.y, volume.ly, tables.y, pass);
  work.z = axis_factors(first.z, second.z, volume.lz, tables.z, pass);
  work.buffers = &buffers;

  const std::int32_t half_y = volume.ly / 2;
  process_self_mirrored_row(volume, work, 0, factor_at(work.y, 0, false));
  for (std::int32_t ky = 1; ky < half_y; ++ky) {
    const FactorPair y_factors = factor_at(work.y, ky, false);
    const std::int32_t mirror_ky = volume.ly - ky;
    process_pairs(volume, work, 0, ky, 0, mirror_ky, 1, y_factors);
    process_pair_run(volume, work, 1, volume.lx, ky, mirror_ky, y_factors);
  }
  process_self_mirrored_row(volume, work, half_y, factor_at(work.y, half_y, true));
}

}  // namespace gridshift
