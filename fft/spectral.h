// The spectral method of the FFT shift-deviation tools: one plan per axis
// (window reduction, transform length, the transform's plan, box factors)
// and the per-frequency combinations of a frequency with its mirror. The
// driver that runs them (fft/README.md) combines through combine_line_pair
// and combine_self_line below in every store.
//
// The identity. f and g are the two data sets' windows (window_plan.h), zero
// outside; b1 and b2 their supports (1 inside, 0 outside). Over the overlap at
// displacement d, in window coordinates,
//   Σ (f(x + d) − g(x))² = Σ f²(x + d)·b2(x) + Σ b1(x + d)·g²(x) − 2·Σ f(x + d)·g(x),
// each term a correlation corr(u, v)(d) = Σ u(x + d)·v(x), whose transform is
// U·conj(V). So one spectrum
//   X = Fs·conj(B2) + B1·conj(Gs) − 2·F·conj(G)       (Fs, Gs: spectra of f², g²)
// transformed back gives the summed squared deviation at every displacement at
// once; the transform lengths (transform_length below) keep every overlap
// from wrapping around. shiftdev1-fft and shiftdev3-disk form X in one step
// (the deviation combination); shiftdev3-fft forms the squares part and the
// cross part in two steps over one volume and subtracts at the end
// (pass_steps.h).
//
// Packing. Two real data sets share one complex transform, the first in the
// real parts and the second in the imaginary parts. For a frequency k and its
// mirror −k (on every axis), p = Z[k], q = Z[−k]:
//   2·F = (p.re + q.re, p.im − q.im),   2·conj(G) = (p.im + q.im, p.re − q.re),
// so every combination takes a frequency together with its mirror and writes
// X(k) at k and conj(X(k)) at −k, the spectrum of a real result. A frequency
// that is its own mirror (each index 0 or L/2) gets a real value.
//
// Two results in one spectrum. The masked tools correlate with the masks of
// the data (1 where a sample holds data) instead of the windows' supports:
// pairs_and_squares takes the packed masks spectrum and the packed squares
// spectrum of one frequency pair, forms the pair counts M1·conj(M2) and the
// masked sums of squares Fs·conj(M2) + M1·conj(Gs) (the squares combination
// with the masks' spectra for the box factors), and writes P + i·Q: both
// being spectra of real results, one inverse transform gives the counts in
// its real parts and the sums in its imaginary parts. Its mirror value is
// conj(P) + i·conj(Q), not the conjugate of the value at k. support_sums and
// masked_sums put the two data sets' own sums over the overlap (of values or
// of squares) into one spectrum the same way: F·conj(B2) + i·B1·conj(G) with
// the windows' supports, F·conj(M2) + i·M1·conj(G) with the masks.
//
// Box factors. B(k) = Σ_{x<W} e^(−2πikx/L), the transform of a window's
// support. As a geometric sum, with θ = πk/L and φ = (W − 1)·θ,
//   B(k) = e^(−iφ)·sin(Wθ)/sin θ,   sin(Wθ)/sin θ = sin(θ + φ)/sin θ = cos φ + cot θ·sin φ = ρ.
// The extended twiddle table holds w[j] = e^(iπj/L) for j < 2L, so
// e^(iφ) = w[j] with j = k·(W − 1) mod 2L and cot θ = w[k].re / w[k].im:
//   conj(B(k)) = ρ·w[j],   ρ = w[j].im·cot θ + w[j].re,   B(0) = W.
// Walking k upwards, j advances by W − 1 modulo 2L (BoxFactorWalk).
//
// The rule at L/2. At k = L/2 the sum is exactly Σ(−1)^x = W mod 2, but the
// table's cos(π/2) is about 6e−17, not 0, so the closed form is off in the
// last bits (for an even W about 1e−16 instead of 0). Where a frequency stands
// alone the combination takes its real form, whose factors must be real, so
// the exact value is taken where an index is its own mirror at the level that
// pairs it (the walk pairs rows, then columns within a row, then frequencies
// within a line): always along y
// (rows ky and Ly − ky pair, row Ly/2 stands alone); along x only on the rows
// 0 and Ly/2 (within a row standing alone, column Lx/2 stands alone); along z
// only on a line that is its own mirror. Everywhere else the closed form is
// used, also at L/2. The choice is part of the printed digits: "simplifying"
// it to exact values everywhere changes the last digit of some results.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "displacement/window_plan.h"
#include "fft/fft.h"

namespace gridshift {

// ---- The plan ----------------------------------------------------------------

// How the transform lengths are chosen.
enum class LengthRule {
  smooth,        // the smallest length whose prime factors are 2, 3, 5 and 7 only
  power_of_two,  // the smallest power of two (shiftdev3-disk: its plane files' names and
                 // sizes follow from these lengths)
};

// The transform length of an axis: the smallest length of the rule that
// holds every lag of the window reduction without wrapping (plan.needed),
// without any limit. Every length of the FFT tools and of shiftdev3-fft-mem
// is chosen here.
std::int64_t transform_length(const AxisPlan& plan, LengthRule rule = LengthRule::smooth);

// One axis of a spectral problem.
struct SpectralAxis {
  AxisPlan window;             // the window reduction and the displacements
  FftPlan fft;                 // the transform of transform_length(window) values
  std::vector<Complex> conj1;  // conj(B1(k)) of the first window, k < L; empty unless made
  std::vector<Complex> conj2;  // conj(B2(k)) of the second window
};

// Complex values an axis of length L holds, per unit of L: its plan's table
// (the full circle, 2L) and, once made, the box factors of both windows (L
// each).
inline constexpr std::int64_t axis_table_entries = 2;
inline constexpr std::int64_t axis_box_factors = 2;

// The transform plan of a window reduction; a length beyond 2^30, or a table
// that cannot be had, ends the program with "memory allocation error.".
SpectralAxis make_spectral_axis(const AxisPlan& window, LengthRule rule = LengthRule::smooth);

// Fills conj1 and conj2 (closed form everywhere but k = 0, L/2 included);
// "memory allocation error." when the memory cannot be had.
void make_box_factors(SpectralAxis& axis);

// The axes of a three-dimensional problem.
struct VolumePlan {
  SpectralAxis x;
  SpectralAxis y;
  SpectralAxis z;
};

// The three axes with their tables and box factors.
VolumePlan make_volume_plan(const AxisPlan& x, const AxisPlan& y, const AxisPlan& z,
                            LengthRule rule = LengthRule::smooth);

// The frequency that stands alone beside 0 on an axis of length L: L/2 when
// L is even; an odd length has none (-1).
inline std::int32_t half_frequency(std::int32_t length) {
  return length % 2 == 0 ? length / 2 : -1;
}

// The mirror (L - k) mod L of frequency k < L.
inline std::int32_t mirror_frequency(std::int32_t k, std::int32_t length) {
  return k == 0 ? 0 : length - k;
}

// The first frequency after the pairs k, L - k of 1 <= k: pairs run over
// 1 <= k < pairs_end(L) (L/2 excluded for an even L).
inline std::int32_t pairs_end(std::int32_t length) { return (length + 1) / 2; }

// The product of the transform lengths, Lx·Ly·Lz formed in that order.
double total_length(const VolumePlan& plan);

// Rounding of a transform, in radix-2 stages: log2(L) for a power of two;
// a radix-4 stage counts 2, and a stage of odd radix r, whose r-point
// transform sums r products for each value, r - 1 (at least log2(r) + 1
// radix-2 stages' worth of rounding, with room to spare).
double transform_stages(const FftPlan& plan);

// η = 8u·(the stages of the three axes' transforms), u = 2^-53: a bound of
// the normwise error of a transform forward and back along every axis
// relative to its input, each radix-2 stage at most 6u + μ (μ <= u the
// error of a twiddle) and 8u covering the few single roundings between the
// stages (the combination, adding lags).
double transform_rounding(const VolumePlan& plan);

// The mean square up to which a result is rounding only: η/8 times the
// largest squared value of the data (a residue where the data agree). 0
// when it is not finite.
double rounding_floor(const VolumePlan& plan, double largest_square);

// The message of data whose values are not finite, or whose squares are too
// large for the transforms (box_sums.h).
inline constexpr const char* values_unfit_message =
    "values not finite or too large for Fourier transforms.";

// ---- Box factors -------------------------------------------------------------

// conj(B(k)) for k = 1, 2, 3, ... in turn: the closed form, its phase index j
// advanced by W − 1 modulo 2L from one k to the next.
struct BoxFactorWalk {
  const Complex* table;  // extended
  std::int64_t advance;  // W − 1
  std::int64_t circle;   // 2L
  std::int64_t j;        // phase index of the next k
};

inline BoxFactorWalk start_box_factor_walk(std::int32_t size, const FftPlan& plan) {
  const std::int64_t circle = 2 * std::int64_t{plan.length};
  return {plan.table.data(), size - 1, circle, (size - 1) % circle};
}

// conj(B(k)), k being one more than at the previous call (1 at the first).
inline Complex next_box_factor(BoxFactorWalk& walk, std::int32_t k) {
  const double cot = walk.table[k].re / walk.table[k].im;
  const Complex w = walk.table[walk.j];
  const double rho = w.im * cot + w.re;
  walk.j += walk.advance;
  if (walk.j >= walk.circle) walk.j -= walk.circle;
  return {rho * w.re, rho * w.im};
}

// conj(B(k)) for k = 0 .. L − 1 by the walk; "memory allocation error." when
// the memory cannot be had.
std::vector<Complex> conj_box_factors(std::int32_t size, const FftPlan& plan);

// The exact box factor at k = L/2: W mod 2.
inline double half_length_box_factor(std::int32_t size) { return size % 2; }

// Conjugated box factors of both windows at one frequency (or of a line).
struct FactorPair {
  Complex c1;
  Complex c2;
};

// The exact, real factors of both windows at a frequency standing alone.
struct RealFactors {
  double first;
  double second;
};

// The factors of one axis, from the plan's tables.
struct TableFactors {
  std::int32_t size1;
  std::int32_t size2;
  const Complex* conj1;
  const Complex* conj2;
};

inline TableFactors table_factors(const SpectralAxis& axis) {
  return {axis.window.size1, axis.window.size2, axis.conj1.data(), axis.conj2.data()};
}

inline FactorPair factors_at(const TableFactors& axis, std::int32_t k) {
  return {axis.conj1[k], axis.conj2[k]};
}

// The factors of one axis walked without tables (shiftdev1-fft, whose one
// axis is visited once, in order).
struct WalkedFactors {
  std::int32_t size1;
  std::int32_t size2;
  BoxFactorWalk walk1;
  BoxFactorWalk walk2;
};

inline WalkedFactors walked_factors(const SpectralAxis& axis) {
  const AxisPlan& w = axis.window;
  return {w.size1, w.size2, start_box_factor_walk(w.size1, axis.fft),
          start_box_factor_walk(w.size2, axis.fft)};
}

// REQUIRES: k one more than at the previous call, starting at 1.
inline FactorPair factors_at(WalkedFactors& axis, std::int32_t k) {
  const Complex c1 = next_box_factor(axis.walk1, k);
  return {c1, next_box_factor(axis.walk2, k)};
}

// The exact factors at k = 0 (W) or k = L/2 (W mod 2).
template <typename Factors>
inline RealFactors exact_factors(const Factors& axis, bool half) {
  if (half) return {half_length_box_factor(axis.size1), half_length_box_factor(axis.size2)};
  return {static_cast<double>(axis.size1), static_cast<double>(axis.size2)};
}

// The x-y factors of the z-line (kx, ky) of a volume, with the rule at L/2:
// conj(By)·conj(Bx) for each window.
FactorPair line_factors(const VolumePlan& plan, std::int32_t kx, std::int32_t ky);

// The factor of a one-dimensional spectrum's only line: 1, and no product.
struct UnitLine {};

inline FactorPair times_line(const FactorPair& line, const FactorPair& f) {
  return {complex_mul(line.c1.re, line.c1.im, f.c1.re, f.c1.im),
          complex_mul(line.c2.re, line.c2.im, f.c2.re, f.c2.im)};
}
inline FactorPair times_line(UnitLine, const FactorPair& f) { return f; }
// On a line standing alone the line's factors are real.
inline RealFactors times_line(const FactorPair& line, RealFactors f) {
  return {line.c1.re * f.first, line.c2.re * f.second};
}
inline RealFactors times_line(UnitLine, RealFactors f) { return f; }

// ---- Combinations ----------------------------------------------------------

// Sum-of-squares spectrum at a frequency with its mirror: Fs·conj(B2) + B1·conj(Gs),
// with p, q from the packed squares spectrum and c1 = conj(B1), c2 = conj(B2).
inline Complex squares_spectrum(Complex p, Complex q, Complex c1, Complex c2) {
  const Complex a = complex_mul(p.re + q.re, p.im - q.im, c2.re, c2.im);
  const Complex b = complex_mul(c1.re, -c1.im, p.im + q.im, p.re - q.re);
  return {(a.re + b.re) * 0.5, (a.im + b.im) * 0.5};
}

// The two spectra of a packed pair at a frequency with its mirror (p = Z[k],
// q = Z[−k]): F of the real parts and conj(G) of the imaginary parts.
struct SeparatedPair {
  Complex first;        // F
  Complex second_conj;  // conj(G)
};

inline SeparatedPair separate_pair(Complex p, Complex q) {
  return {{(p.re + q.re) * 0.5, (p.im - q.im) * 0.5}, {(p.im + q.im) * 0.5, (p.re - q.re) * 0.5}};
}

// Cross spectrum F·conj(G) at a frequency with its mirror (p, q from the packed
// values spectrum).
inline Complex cross_spectrum(Complex p, Complex q) {
  const SeparatedPair s = separate_pair(p, q);
  return complex_mul(s.first.re, s.first.im, s.second_conj.re, s.second_conj.im);
}

// The spectrum of the summed squared deviation, Fs·conj(B2) + B1·conj(Gs) - 2·F·conj(G),
// with p, q from the squares spectrum and u, v from the values spectrum.
inline Complex deviation_spectrum(Complex p, Complex q, Complex u, Complex v, Complex c1,
                                  Complex c2) {
  const Complex a = complex_mul(p.re + q.re, p.im - q.im, c2.re, c2.im);
  const Complex b = complex_mul(c1.re, -c1.im, p.im + q.im, p.re - q.re);
  const Complex e = complex_mul(u.re + v.re, u.im - v.im, u.im + v.im, u.re - v.re);
  return {(a.re + b.re - e.re) * 0.5, (a.im + b.im - e.im) * 0.5};
}

// The same three at a self-mirrored frequency, where everything is real: the
// box factors b1, b2 are exact (products of W and W mod 2).
inline double squares_spectrum_real(Complex p, double b1, double b2) {
  return b2 * p.re + b1 * p.im;
}
inline double cross_spectrum_real(Complex p) { return p.re * p.im; }
inline double deviation_spectrum_real(Complex p, Complex u, double b1, double b2) {
  return b2 * p.re + b1 * p.im - 2.0 * u.re * u.im;
}

// Two real results in one spectrum: X = P + i·Q, P and Q the spectra of real
// results (P(−k) = conj(P(k)), Q likewise), so that the inverse transform of
// X holds the one in its real parts and the other in its imaginary parts:
// X(k) = (P.re − Q.im, P.im + Q.re) and X(−k) = conj(P(k)) + i·conj(Q(k)) =
// (P.re + Q.im, Q.re − P.im).
inline Complex two_results_at(Complex p, Complex q) { return {p.re - q.im, p.im + q.re}; }
inline Complex two_results_at_mirror(Complex p, Complex q) { return {p.re + q.im, q.re - p.im}; }

// Pair counts and masked sums of squares in one spectrum, with p, q from the
// packed masks spectrum (m1 + i·m2) and u, v from the packed squares spectrum
// (f² + i·g²): the pair counts M1·conj(M2) are cross_spectrum(p, q), the sums
// Fs·conj(M2) + M1·conj(Gs) below, the squares combination with the masks'
// spectra as the box factors; two_results puts them together.
inline Complex masked_squares_spectrum(Complex p, Complex q, Complex u, Complex v) {
  const SeparatedPair masks = separate_pair(p, q);
  return squares_spectrum(u, v, {masks.first.re, -masks.first.im}, masks.second_conj);
}

// The same at a self-mirrored frequency, where both results are real: the
// pairs in the real part, the sums in the imaginary part.
inline Complex pairs_and_squares_spectrum_real(Complex p, Complex u) {
  return {cross_spectrum_real(p), squares_spectrum_real(u, p.re, p.im)};
}

// Each data set's own sums over the overlap, two results in one spectrum
// (the normalised correlation, normalised_correlation.h): from a packed
// spectrum p, q of values or squares, the first data set's sums F·conj(B2)
// and the second's B1·conj(G) (c1 = conj(B1), c2 = conj(B2)); with the masks
// p, q beside a packed spectrum u, v, F·conj(M2) and M1·conj(G).
struct TwoSpectra {
  Complex first;
  Complex second;
};

inline TwoSpectra support_sums_spectra(Complex p, Complex q, Complex c1, Complex c2) {
  const SeparatedPair s = separate_pair(p, q);
  return {complex_mul(s.first.re, s.first.im, c2.re, c2.im),
          complex_mul(c1.re, -c1.im, s.second_conj.re, s.second_conj.im)};
}

inline TwoSpectra masked_sums_spectra(Complex p, Complex q, Complex u, Complex v) {
  const SeparatedPair masks = separate_pair(p, q);
  const SeparatedPair data = separate_pair(u, v);
  return {complex_mul(data.first.re, data.first.im, masks.second_conj.re, masks.second_conj.im),
          complex_mul(masks.first.re, masks.first.im, data.second_conj.re, data.second_conj.im)};
}

// The same at a self-mirrored frequency: the first's sums in the real part,
// the second's in the imaginary part.
inline Complex support_sums_spectrum_real(Complex p, double b1, double b2) {
  return {b2 * p.re, b1 * p.im};
}
inline Complex masked_sums_spectrum_real(Complex p, Complex u) {
  return {u.re * p.im, p.re * u.im};
}

// What is formed at each frequency.
enum class Combination {
  squares,            // Fs·conj(B2) + B1·conj(Gs) from the squares spectrum
  cross,              // F·conj(G) from the values spectrum (no box factors)
  deviation,          // both at once, from the squares and the values spectrum
  pairs_and_squares,  // M1·conj(M2) + i·(Fs·conj(M2) + M1·conj(Gs)) from the masks
                      // and the squares spectrum (no box factors)
  support_sums,       // F·conj(B2) + i·B1·conj(G) from the values or the squares spectrum
  masked_sums,        // F·conj(M2) + i·M1·conj(G) from the masks and the values or the
                      // squares spectrum (no box factors)
};

// Whether a combination reads a second packed spectrum beside the one it
// writes over: the values beside the squares (deviation), the squares beside
// the masks (pairs_and_squares).
constexpr bool reads_two_spectra(Combination combination) {
  return combination == Combination::deviation || combination == Combination::pairs_and_squares ||
         combination == Combination::masked_sums;
}

// Whether a combination takes the windows' box factors.
constexpr bool uses_box_factors(Combination combination) {
  return combination == Combination::squares || combination == Combination::deviation ||
         combination == Combination::support_sums;
}

// A forward-transformed line of packed spectra with its mirror line: element k
// at line[k·stride]. The combination is written over `line` and `mirror`;
// `values_line` and `values_mirror` (the values spectrum for the deviation,
// the squares spectrum for pairs_and_squares) are read only. A line that is
// its own mirror has mirror == line.
struct LinePair {
  Complex* line;
  Complex* mirror;
  const Complex* values_line;
  const Complex* values_mirror;
  std::size_t stride;
};

namespace spectral_detail {

template <Combination combination>
inline Complex pair_value(const LinePair& lines, std::size_t k, std::size_t mk,
                          const FactorPair& f) {
  const Complex p = lines.line[k * lines.stride];
  const Complex q = lines.mirror[mk * lines.stride];
  if constexpr (combination == Combination::squares) {
    return squares_spectrum(p, q, f.c1, f.c2);
  } else if constexpr (combination == Combination::cross) {
    return cross_spectrum(p, q);
  } else {
    return deviation_spectrum(p, q, lines.values_line[k * lines.stride],
                              lines.values_mirror[mk * lines.stride], f.c1, f.c2);
  }
}

template <Combination combination>
inline double alone_value(const LinePair& lines, std::size_t k, RealFactors f) {
  const Complex p = lines.line[k * lines.stride];
  if constexpr (combination == Combination::squares) {
    return squares_spectrum_real(p, f.first, f.second);
  } else if constexpr (combination == Combination::cross) {
    return cross_spectrum_real(p);
  } else {
    return deviation_spectrum_real(p, lines.values_line[k * lines.stride], f.first, f.second);
  }
}

// X at k and at mk: conj(X) for a single real result; for two results in one
// spectrum (pairs_and_squares, support_sums, masked_sums) their own mirror values.
template <Combination combination, typename Line, typename Factors>
inline void combine_pair_at(const LinePair& lines, const Line& line, Factors& along, std::int32_t k,
                            std::int32_t mk) {
  if constexpr (combination == Combination::pairs_and_squares) {
    const std::size_t at = static_cast<std::size_t>(k) * lines.stride;
    const std::size_t mirror_at = static_cast<std::size_t>(mk) * lines.stride;
    const Complex p = lines.line[at];
    const Complex q = lines.mirror[mirror_at];
    const Complex pairs = cross_spectrum(p, q);
    const Complex sums =
        masked_squares_spectrum(p, q, lines.values_line[at], lines.values_mirror[mirror_at]);
    lines.line[at] = two_results_at(pairs, sums);
    lines.mirror[mirror_at] = two_results_at_mirror(pairs, sums);
  } else if constexpr (combination == Combination::support_sums ||
                       combination == Combination::masked_sums) {
    const std::size_t at = static_cast<std::size_t>(k) * lines.stride;
    const std::size_t mirror_at = static_cast<std::size_t>(mk) * lines.stride;
    TwoSpectra sums{};
    if constexpr (combination == Combination::support_sums) {
      const FactorPair f = times_line(line, factors_at(along, k));
      sums = support_sums_spectra(lines.line[at], lines.mirror[mirror_at], f.c1, f.c2);
    } else {
      sums = masked_sums_spectra(lines.line[at], lines.mirror[mirror_at], lines.values_line[at],
                                 lines.values_mirror[mirror_at]);
    }
    lines.line[at] = two_results_at(sums.first, sums.second);
    lines.mirror[mirror_at] = two_results_at_mirror(sums.first, sums.second);
  } else {
    FactorPair f{};
    if constexpr (combination != Combination::cross) f = times_line(line, factors_at(along, k));
    const Complex x = pair_value<combination>(lines, static_cast<std::size_t>(k),
                                              static_cast<std::size_t>(mk), f);
    lines.line[static_cast<std::size_t>(k) * lines.stride] = x;
    lines.mirror[static_cast<std::size_t>(mk) * lines.stride] = {x.re, -x.im};
  }
}

// X at a frequency k standing alone, with the exact real factors f.
template <Combination combination>
inline void combine_alone_at(const LinePair& lines, std::size_t k, RealFactors f) {
  if constexpr (combination == Combination::pairs_and_squares) {
    lines.line[k * lines.stride] = pairs_and_squares_spectrum_real(
        lines.line[k * lines.stride], lines.values_line[k * lines.stride]);
  } else if constexpr (combination == Combination::support_sums) {
    lines.line[k * lines.stride] =
        support_sums_spectrum_real(lines.line[k * lines.stride], f.first, f.second);
  } else if constexpr (combination == Combination::masked_sums) {
    lines.line[k * lines.stride] = masked_sums_spectrum_real(lines.line[k * lines.stride],
                                                             lines.values_line[k * lines.stride]);
  } else {
    lines.line[k * lines.stride] = {alone_value<combination>(lines, k, f), 0.0};
  }
}

}  // namespace spectral_detail

// Combines a line with its distinct mirror line of length L: element k with
// mirror element (L − k) mod L, k = 0 .. L − 1, the factors being the line's
// times those of `along` at k. REQUIRES: L >= 2.
template <Combination combination, typename Line, typename Factors>
void combine_line_pair(std::int32_t length, const Line& line, Factors along,
                       const LinePair& lines) {
  for (std::int32_t k = 0; k < length; ++k) {
    spectral_detail::combine_pair_at<combination>(lines, line, along, k,
                                                  mirror_frequency(k, length));
  }
}

// Combines a line that is its own mirror within itself: 0 and, for an even
// L, L/2 stand alone and get real values with the exact factors
// (pairs_and_squares: a real value in each part), every other k pairs with
// L − k. The factors of `along` are asked for k = 1 .. pairs_end(L) − 1 in
// order. REQUIRES: L >= 2, lines.mirror == lines.line.
template <Combination combination, typename Line, typename Factors>
void combine_self_line(std::int32_t length, const Line& line, Factors along,
                       const LinePair& lines) {
  const std::int32_t half = half_frequency(length);
  const auto alone = [&](std::int32_t k) {
    RealFactors f{};
    if constexpr (uses_box_factors(combination)) {
      f = times_line(line, exact_factors(along, k == half));
    }
    spectral_detail::combine_alone_at<combination>(lines, static_cast<std::size_t>(k), f);
  };
  alone(0);
  for (std::int32_t k = 1; k < pairs_end(length); ++k) {
    spectral_detail::combine_pair_at<combination>(lines, line, along, k, length - k);
  }
  if (half > 0) alone(half);
}

// ---- Results ---------------------------------------------------------------

// The RMS deviation of one displacement from the unscaled sum r of squared
// deviations: m = r / first_count, cleared to 0 when it is a finite value
// <= 0 (a rounding residue below zero or a negative zero), then
// sqrt(m / rest), rest being the remaining overlap counts times the transform
// lengths. A sum that is not a number or infinite gives nan, -nan or inf,
// as the direct tools print for such data; -inf, which no sum of squares can
// honestly be, gives -nan like a negative number under the square root.
double rms_from_sum(double r, double first_count, double rest);

// rms_from_sum with the mean square cleared to 0 when r / first_count is a
// finite value <= floor·rest (rounding only); floor 0 is rms_from_sum.
inline double rms_above_floor(double r, double first_count, double rest, double floor) {
  double m = r / first_count;
  if (std::isfinite(m) && m <= floor * rest) m = 0.0;
  return std::sqrt(m / rest);
}

// The boxes of both data sets' windows.
WindowBoxes window_boxes(const VolumePlan& plan);

}  // namespace gridshift
