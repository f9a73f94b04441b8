// The spectral method shared by the FFT shift-deviation tools (in memory and
// out of core) and by the memory estimators:
//
//  - window reduction of one axis: the windows a range reaches, the window
//    shift s and the range E1 .. E2 in window coordinates (E1 <= 0 <= E2);
//  - the transform length rule;
//  - box factors, the transforms of a window's support, from the twiddle table;
//  - separation of two real data sets packed into one complex spectrum, and
//    the per-frequency combinations (sum of squares, cross sum, and both);
//  - the final value of one displacement.
//
// Packing: the first data set goes into the real parts, the second into the
// imaginary parts. For a frequency k and its mirror -k, p = Z[k], q = Z[-k]:
//   2·F       = (p.re + q.re, p.im - q.im)
//   2·conj(G) = (p.im + q.im, p.re - q.re)
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "fft/fft.h"
#include "shift/displacement.h"

namespace gridshift {

// Longest transform any tool builds; longer problems end with
// "memory allocation error.".
inline constexpr std::int64_t kMaxTransformLength = std::int64_t{1} << 30;

// The window reduction of one axis for a tested range.
struct AxisPlan {
  std::int32_t first1;  // first index of the first data set's window
  std::int32_t first2;  // first index of the second data set's window
  std::int32_t size1;   // W1, the first window's size (>= 1)
  std::int32_t size2;   // W2, the second window's size (>= 1)
  std::int32_t shift;   // s = first1 - first2; a result line prints d' + s
  std::int32_t e1;      // D1 - s, <= 0
  std::int32_t e2;      // D2 - s, >= 0
  std::int64_t count;   // number of displacements, e2 - e1 + 1
  std::int64_t needed;  // max(W1, W2) + max(E2, -E1) + 1, what the transform must hold
};

// REQUIRES: range_is_valid(sizes, range).
AxisPlan plan_axis(AxisSizes sizes, DisplacementRange range);

// The smallest power of two >= n (1 for n <= 1), without any limit.
std::int64_t power_of_two_at_least(std::int64_t n);

// The n to hand to fft_twiddles for a plan: plan.needed, or a value beyond
// kMaxTransformLength (which fft_twiddles refuses) when it does not fit.
std::int32_t transform_request(const AxisPlan& plan);

// Builds and extends the twiddle table of a plan's axis and returns its
// transform length; a table that cannot be had ends the program with
// "memory allocation error.".
std::int32_t build_axis_table(const AxisPlan& plan, TwiddleTable& table);

// Index of displacement d' (window coordinates) in a circular correlation of
// length L: d' when d' >= 0, L + d' otherwise.
inline std::int32_t lag_index(std::int32_t d, std::int32_t length) {
  return d >= 0 ? d : length + d;
}

// The overlap count of displacement d' in window coordinates.
inline std::int32_t window_overlap(const AxisPlan& plan, std::int32_t d) {
  return axis_overlap({plan.size1, plan.size2}, d).length;
}

// box_factor(W, k) = Σ_{x<W} e^(-2πikx/L) for an axis of length L, from the
// extended table (2L entries): W at k = 0, otherwise the closed form
// ρ·(w[j].re, -w[j].im) with j = k·(W-1) mod 2L and
// ρ = w[j].im·cot(πk/L) + w[j].re. The exact value at k = L/2 (W mod 2) is the
// caller's choice where it applies; this returns the closed form there.
// REQUIRES: 1 <= W <= L, 0 <= k < L, table extended.
Complex box_factor(std::int32_t size, std::int32_t k, std::int32_t length, const Complex* table);

// conj(box_factor(W, k)) for k = 0 .. L-1, computed by the walk over k: the
// phase index starts at W - 1 for k = 1 and advances by W - 1 modulo 2L, the
// cotangent comes from table entry k. Entry 0 is (W, 0), entry L/2 holds the
// closed form. Ends the program with "memory allocation error." when the
// memory cannot be had.
std::vector<Complex> conj_box_factors(std::int32_t size, std::int32_t length,
                                      const Complex* table);

// The exact box factor at k = L/2: W mod 2.
inline double half_length_box_factor(std::int32_t size) { return size % 2; }

// Sum-of-squares spectrum at a frequency with its mirror: Fs·conj(B2) + B1·conj(Gs),
// with p, q from the packed squares spectrum and c1 = conj(B1), c2 = conj(B2).
inline Complex squares_spectrum(Complex p, Complex q, Complex c1, Complex c2) {
  const Complex a = complex_mul(p.re + q.re, p.im - q.im, c2.re, c2.im);
  const Complex b = complex_mul(c1.re, -c1.im, p.im + q.im, p.re - q.re);
  return {(a.re + b.re) * 0.5, (a.im + b.im) * 0.5};
}

// Cross spectrum F·conj(G) at a frequency with its mirror (p, q from the packed
// values spectrum).
inline Complex cross_spectrum(Complex p, Complex q) {
  return complex_mul((p.re + q.re) * 0.5, (p.im - q.im) * 0.5, (p.im + q.im) * 0.5,
                     (p.re - q.re) * 0.5);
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

// The RMS deviation of one displacement from the unscaled sum r of squared
// deviations: m = r / first_count, cleared to 0 when it is a finite value
// <= 0 (a rounding residue below zero or a negative zero), then
// sqrt(m / rest), rest being the remaining overlap counts times the transform
// lengths. A sum that is not a number or infinite gives nan, -nan or inf,
// as the direct tools print for such data; -inf, which no sum of squares can
// honestly be, gives -nan like a negative number under the square root.
double rms_from_sum(double r, double first_count, double rest);

// Whether an array of the product of the lengths, element_size bytes each,
// has a byte size that the machine's address arithmetic can express.
bool byte_size_fits(std::initializer_list<std::int64_t> lengths, std::size_t element_size);

// Element count of a product of sizes, or SIZE_MAX when it does not fit in
// std::size_t (allocate_or_fatal then refuses it).
std::size_t checked_count(std::initializer_list<std::int64_t> factors);

}  // namespace gridshift
