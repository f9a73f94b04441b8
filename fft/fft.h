// The transform kit of the FFT tools: complex numbers, twiddle tables, an
// in-place radix-2 transform (no scaling) and the complex product.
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

// Transforms length values in place: sign -1 forward (e^(-2πikn/L)), +1 inverse;
// no division by L. table holds at least the first length entries built for
// this length.
void fft_inplace(std::int32_t length, const Complex* table, Complex* data, int sign);

// (ar + i·ai)(br + i·bi).
inline Complex complex_mul(double ar, double ai, double br, double bi) {
  return {ar * br - ai * bi, ar * bi + br * ai};
}

}  // namespace gridshift
