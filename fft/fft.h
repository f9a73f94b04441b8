// The transform kit of the FFT tools: complex numbers, twiddle tables, the
// plan of a transform (its length with its table), an in-place radix-2
// transform (no scaling) and the complex product.
#pragma once

#include <cstdint>
#include <vector>

namespace gridshift {

// Real part first; arrays of Complex are contiguous, 16 bytes per element.
struct Complex {
  double re;
  double im;
};

using TwiddleTable = std::vector<Complex>;

// L = the smallest power of two >= n (1 for n <= 1); table gets the L entries
// (cos(πj/L), sin(πj/L)). Returns L, or 0 when the table cannot be allocated
// or L would exceed 2^30.
std::int32_t fft_twiddles(std::int32_t n, TwiddleTable& table);

// Appends the negated first half, so the table holds e^(iπj/L) for
// j = 0 .. 2L - 1. Returns false when the memory cannot be had.
bool fft_extend_twiddles(std::int32_t length, TwiddleTable& table);

// A transform of `length` values: the length travels with the table built
// for it, extended to the full circle (table[j] = e^(iπj/L), j < 2L; the
// transform reads the first L entries, the box factors all 2L). Every
// transform of the suite is asked for through a plan, so no length meets a
// table of another length.
struct FftPlan {
  std::int32_t length = 0;
  TwiddleTable table;
};

// The plan of a transform of `length` values. REQUIRES: length a power of
// two, 1 .. 2^30. "memory allocation error." when the table cannot be had.
FftPlan make_fft_plan(std::int32_t length);

// Transforms plan.length values in place: sign -1 forward (e^(-2πikn/L)), +1
// inverse; no division by L.
void fft_inplace(const FftPlan& plan, Complex* data, int sign);

// (ar + i·ai)(br + i·bi).
inline Complex complex_mul(double ar, double ai, double br, double bi) {
  return {ar * br - ai * bi, ar * bi + br * ai};
}

}  // namespace gridshift
