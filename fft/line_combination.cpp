/*
 * Tabulates the box factors of the three axes once per pass, then applies them to
 * forward-transformed z-lines in place. The y and x factors are multiplied once per line, and the
 * z factor joins them at each kz. Two mirrored positions are read together and overwritten with a
 * value and its conjugate, so a pair must be combined exactly once. The cross pass takes the same
 * path with empty tables.
 */
#include "fft/line_combination.h"

#include "fft/spectral.h"

namespace gridshift {

namespace {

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
  // Empty arrays mark the cross pass. The zeros let line_factors run there too, and the cross
  // formulas never read them.
  if (axis.conj1.empty()) return {{0.0, 0.0}, {0.0, 0.0}};
  // k is ignored here, so callers set exact_half only when k is half the length.
  if (exact_half) {
    return {{half_length_box_factor(axis.size1), 0.0}, {half_length_box_factor(axis.size2), 0.0}};
  }
  return {axis.conj1[static_cast<std::size_t>(k)], axis.conj2[static_cast<std::size_t>(k)]};
}

FactorPair product(const FactorPair& a, const FactorPair& b) {
  return {complex_mul(a.c1.re, a.c1.im, b.c1.re, b.c1.im),
          complex_mul(a.c2.re, a.c2.im, b.c2.re, b.c2.im)};
}

// The value at a self-mirrored position; the factors are real there.
double self_mirrored_value(const PassFactors& factors, const FactorPair& line,
                           const FactorPair& z, Complex p) {
  if (factors.pass == CombinationPass::cross) return cross_spectrum_real(p);
  return squares_spectrum_real(p, line.c1.re * z.c1.re, line.c2.re * z.c2.re);
}

Complex combined(const PassFactors& factors, const FactorPair& line, std::int32_t kz, Complex p,
                 Complex q) {
  if (factors.pass == CombinationPass::cross) return cross_spectrum(p, q);
  const FactorPair f = product(line, factor_at(factors.z, kz, false));
  return squares_spectrum(p, q, f.c1, f.c2);
}

}  // namespace

PassFactors pass_factors(std::int32_t lx, std::int32_t ly, std::int32_t lz,
                         const VolumeTables& tables, WindowSizes first, WindowSizes second,
                         CombinationPass pass) {
  PassFactors factors;
  factors.pass = pass;
  factors.lx = lx;
  factors.ly = ly;
  factors.lz = lz;
  factors.x = axis_factors(first.x, second.x, lx, tables.x, pass);
  factors.y = axis_factors(first.y, second.y, ly, tables.y, pass);
  factors.z = axis_factors(first.z, second.z, lz, tables.z, pass);
  return factors;
}

FactorPair line_factors(const PassFactors& factors, std::int32_t kx, std::int32_t ky) {
  const std::int32_t half_x = factors.lx / 2;
  const std::int32_t half_y = factors.ly / 2;
  const bool self_row = ky == 0 || ky == half_y;
  // With lx = ly = 8, line (4, 0) takes the exact x factor, (4, 4) the exact x and y factors, and
  // (4, 1) neither, its mirror being another line, (4, 7).
  return product(factor_at(factors.y, ky, ky == half_y),
                 factor_at(factors.x, kx, self_row && kx == half_x));
}

void combine_line_pair(const PassFactors& factors, const FactorPair& line, Complex* values,
                       Complex* mirror, std::size_t stride) {
  const std::int32_t lz = factors.lz;
  for (std::int32_t kz = 0; kz < lz; ++kz) {
    // With lz = 8, kz = 3 pairs with 5. Position 0 is its own partner, since lz - 0 would lie past
    // the line.
    const std::int32_t mk = kz == 0 ? 0 : lz - kz;
    Complex& p = values[static_cast<std::size_t>(kz) * stride];
    Complex& q = mirror[static_cast<std::size_t>(mk) * stride];
    // Computed from both old values before either is overwritten.
    const Complex x = combined(factors, line, kz, p, q);
    p = x;
    q = {x.re, -x.im};
  }
}

void combine_self_line(const PassFactors& factors, const FactorPair& line, Complex* values,
                       std::size_t stride) {
  // lz must be even and at least 2, so that 0 and half are distinct positions. With lz = 8 the
  // loop combines (1, 7), (2, 6) and (3, 5), leaving 0 and 4 to be handled alone.
  const std::int32_t lz = factors.lz;
  const std::int32_t half = lz / 2;
  Complex& first = values[0];
  first = {self_mirrored_value(factors, line, factor_at(factors.z, 0, false), first), 0.0};
  for (std::int32_t kz = 1; kz < half; ++kz) {
    Complex& p = values[static_cast<std::size_t>(kz) * stride];
    Complex& q = values[static_cast<std::size_t>(lz - kz) * stride];
    const Complex x = combined(factors, line, kz, p, q);
    p = x;
    q = {x.re, -x.im};
  }
  Complex& middle = values[static_cast<std::size_t>(half) * stride];
  middle = {self_mirrored_value(factors, line, factor_at(factors.z, half, true), middle), 0.0};
}

}  // namespace gridshift
