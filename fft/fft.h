// The transform kit of the FFT tools: complex numbers, twiddle tables, the
// plan of a transform (its length with its table), an in-place transform of
// any length whose prime factors are 2, 3, 5 and 7 (radix-2 and radix-4
// stages for powers of two, mixed radices 2, 3, 4, 5 and 7 otherwise; no
// scaling) and the complex product.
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

// The smallest length >= n (at least 1) whose only prime factors are 2, 3,
// 5 and 7. REQUIRES: n <= 2^62.
std::int64_t smooth_length_at_least(std::int64_t n);

// Whether n >= 1 is a power of two.
constexpr bool is_power_of_two(std::int64_t n) { return n > 0 && (n & (n - 1)) == 0; }

// A transform of `length` values: the length travels with the table built
// for it, extended to the full circle (table[j] = e^(iπj/L), j < 2L; the
// transform reads the first L entries, the box factors all 2L). Every
// transform of the suite is asked for through a plan, so no length meets a
// table of another length.
//
// A transform works on its values in its input order: element i at row
// reverse_bits(i) for a power of two, else at input_rows[i], the digit
// reversal of the radices (a gather can put them there; fft_inplace and
// fft_lines move them there in place by the listed exchanges of rows).
struct FftPlan {
  std::int32_t length = 0;
  TwiddleTable table;
  // A length with a factor 3, 5 or 7 (else all empty): the radices of the
  // stages, the first stage's first; the row of element i in the input
  // order; pairs of rows whose exchange in turn puts a line in that order.
  // input_rows holds L entries and exchanges room for 2L
  // (plan_index_entries).
  std::vector<std::int32_t> radices;
  std::vector<std::int32_t> input_rows;
  std::vector<std::int32_t> exchanges;
};

// The 32-bit indices a plan of length L holds besides its table, per unit
// of L: none for a power of two, else 3 (input_rows and exchanges).
std::int64_t plan_index_entries(std::int64_t length);

// Whether the plan runs the mixed-radix stages.
inline bool mixed_radix(const FftPlan& plan) { return !plan.radices.empty(); }

// The row of element i in the plan's input order.
std::int32_t input_row(const FftPlan& plan, std::int32_t i);

// The plan of a transform of `length` values. REQUIRES: length 1 .. 2^30
// whose only prime factors are 2, 3, 5 and 7. "memory allocation error."
// when the table or the indices cannot be had.
FftPlan make_fft_plan(std::int32_t length);

// Transforms plan.length values in place: sign -1 forward (e^(-2πikn/L)), +1
// inverse; no division by L.
void fft_inplace(const FftPlan& plan, Complex* data, int sign);

// (ar + i·ai)(br + i·bi).
inline Complex complex_mul(double ar, double ai, double br, double bi) {
  return {ar * br - ai * bi, ar * bi + br * ai};
}

}  // namespace gridshift
