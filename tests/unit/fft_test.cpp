/*
 * Checks the one-dimensional transform and the tables it is planned with. A plan is made once per
 * length and then serves both directions, chosen by the sign passed to fft_inplace, which
 * overwrites its input with the result in natural order. Results are compared with values worked
 * out by hand, with closed forms for impulses and with a direct sum, for powers of two and for
 * lengths with factors 3, 5 and 7. Neither direction scales, which the expected values rely on.
 */
#include "fft/fft.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace gridshift {
namespace {

constexpr double pi = 3.141592653589793;

std::vector<std::complex<double>> naive_dft(const std::vector<Complex>& x, int sign) {
  const std::size_t n = x.size();
  std::vector<std::complex<double>> out(n);
  for (std::size_t k = 0; k < n; ++k) {
    std::complex<double> sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      // Reducing k·i modulo n in integers keeps the angle below one turn, so no accuracy is lost
      // to large arguments: for n = 4, k = i = 3 gives 9 % 4 = 1, a quarter turn.
      const double angle = sign * 2.0 * pi * static_cast<double>((k * i) % n) / n;
      sum += std::complex<double>(x[i].re, x[i].im) * std::polar(1.0, angle);
    }
    out[k] = sum;
  }
  return out;
}

// Lengths below 1 are treated as 1, and the table gets as many entries as the returned length.
TEST(FftTwiddles, LengthIsSmallestPowerOfTwoAtLeastN) {
  const std::vector<std::pair<std::int32_t, std::int32_t>> cases = {
      {-5, 1}, {0, 1}, {1, 1},  {2, 2},       {3, 4},       {4, 4},
      {5, 8},  {8, 8}, {9, 16}, {1000, 1024}, {1024, 1024}, {1025, 2048}};
  for (const auto& [n, expected] : cases) {
    TwiddleTable table;
    EXPECT_EQ(fft_twiddles(n, table), expected) << n;
    EXPECT_EQ(table.size(), static_cast<std::size_t>(expected)) << n;
  }
}

// The next power of two, 2^31, does not fit in a 32-bit signed length, so the result is 0. Both
// calls share the table, so the last check covers each of them.
TEST(FftTwiddles, RefusesLengthsBeyondTwoToThe30) {
  TwiddleTable table;
  EXPECT_EQ(fft_twiddles((1 << 30) + 1, table), 0);
  EXPECT_EQ(fft_twiddles(std::numeric_limits<std::int32_t>::max(), table), 0);
  EXPECT_TRUE(table.empty());
}

TEST(FftPlan, TableOfFourHoldsTheEightPointCircle) {
  const FftPlan plan = make_fft_plan(4);
  const TwiddleTable& table = plan.table;
  ASSERT_EQ(plan.length, 4);
  ASSERT_EQ(table.size(), 8u);
  // The plan's table has twice as many entries as its length, in steps of pi/4 here, with positive
  // sines: entry 2 is (0, 1) up to rounding.
  for (int j = 0; j < 8; ++j) {
    EXPECT_NEAR(table[j].re, std::cos(pi * j / 4), 1e-15) << j;
    EXPECT_NEAR(table[j].im, std::sin(pi * j / 4), 1e-15) << j;
  }
  // The second half is the exact negation of the first.
  for (int j = 0; j < 4; ++j) {
    EXPECT_EQ(table[4 + j].re, -table[j].re);
    EXPECT_EQ(table[4 + j].im, -table[j].im);
  }
}

TEST(FftInplace, LengthsOneAndTwo) {
  Complex one[1] = {{3.0, -2.0}};
  fft_inplace(make_fft_plan(1), one, -1);
  EXPECT_EQ(one[0].re, 3.0);
  EXPECT_EQ(one[0].im, -2.0);
  const FftPlan plan = make_fft_plan(2);
  for (int sign : {-1, 1}) {
    Complex two[2] = {{1.0, 2.0}, {5.0, -7.0}};
    fft_inplace(plan, two, sign);
    // The only factors at length 2 are 1 and -1, so both signs give the sum (1 + 5, 2 - 7) and the
    // difference (1 - 5, 2 + 7), exact in these small integers.
    EXPECT_EQ(two[0].re, 6.0);
    EXPECT_EQ(two[0].im, -5.0);
    EXPECT_EQ(two[1].re, -4.0);
    EXPECT_EQ(two[1].im, 9.0);
  }
}

TEST(FftInplace, ImpulsesAtZeroAndOne) {
  for (std::int32_t n : {4, 16, 256}) {
    const FftPlan plan = make_fft_plan(n);
    const std::int32_t length = plan.length;
    std::vector<Complex> x(length, Complex{0.0, 0.0});
    x[0] = {1.0, 0.0};
    fft_inplace(plan, x.data(), -1);
    for (const Complex& v : x) {
      EXPECT_EQ(v.re, 1.0);
      EXPECT_EQ(v.im, 0.0);
    }
    // The first transform left ones everywhere, so the input must be cleared. An impulse at 1 then
    // fixes the direction of rotation: for length 4, element 1 must be -i with sign -1.
    std::fill(x.begin(), x.end(), Complex{0.0, 0.0});
    x[1] = {1.0, 0.0};
    fft_inplace(plan, x.data(), -1);
    for (std::int32_t k = 0; k < length; ++k) {
      EXPECT_NEAR(x[k].re, std::cos(2.0 * pi * k / length), 1e-14) << n << " " << k;
      EXPECT_NEAR(x[k].im, -std::sin(2.0 * pi * k / length), 1e-14) << n << " " << k;
    }
  }
}

TEST(FftInplace, MatchesDirectSumsInBothDirections) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  for (std::int32_t n : {2,  4,  8,  32, 128, 512, 1024, 3,  5,  6,   7,   9,   10,   12,  14,
                         15, 21, 25, 27, 35,  45,  49,   60, 98, 105, 147, 540, 2187, 3125}) {
    const FftPlan plan = make_fft_plan(n);
    const std::int32_t length = plan.length;
    for (int sign : {-1, 1}) {
      std::vector<Complex> x(length);
      for (Complex& v : x) v = {value(random), value(random)};
      // Taken before the transform, which overwrites x.
      const std::vector<std::complex<double>> expected = naive_dft(x, sign);
      fft_inplace(plan, x.data(), sign);
      for (std::int32_t k = 0; k < length; ++k) {
        EXPECT_NEAR(x[k].re, expected[k].real(), 1e-11) << n << " " << sign << " " << k;
        EXPECT_NEAR(x[k].im, expected[k].imag(), 1e-11) << n << " " << sign << " " << k;
      }
    }
  }
}

TEST(FftInplace, ForwardThenInverseMultipliesByLength) {
  std::mt19937 random(11);
  std::uniform_real_distribution<double> value(-100.0, 100.0);
  for (std::int32_t n : {2, 8, 1 << 12, 1 << 16, 3, 540, 3 * (1 << 12), 7 * 7 * 5 * 3 * 4}) {
    const FftPlan plan = make_fft_plan(n);
    const std::int32_t length = plan.length;
    std::vector<Complex> x(length);
    for (Complex& v : x) v = {value(random), value(random)};
    std::vector<Complex> y = x;
    fft_inplace(plan, y.data(), -1);
    fft_inplace(plan, y.data(), +1);
    for (std::int32_t i = 0; i < length; ++i) {
      // The allowed error grows with the length because the values do; relative to the input it
      // stays at 1e-9.
      EXPECT_NEAR(y[i].re, x[i].re * length, 1e-9 * length) << i;
      EXPECT_NEAR(y[i].im, x[i].im * length, 1e-9 * length) << i;
    }
  }
}

TEST(SmoothLength, SmallestLengthOfFactorsTwoThreeFiveSeven) {
  const std::pair<std::int64_t, std::int64_t> cases[] = {
      {1, 1},       {2, 2},
      {3, 3},       {11, 12},
      {13, 14},     {17, 18},
      {19, 20},     {23, 24},
      {29, 30},     {31, 32},
      {145, 147},   {529, 540},
      {1023, 1024}, {1025, 1029},
      {2049, 2058}, {(std::int64_t{1} << 30) - 5, std::int64_t{1} << 30}};
  for (const auto& [n, expected] : cases) EXPECT_EQ(smooth_length_at_least(n), expected) << n;
  for (std::int64_t n = 1; n < 3000; ++n) {
    std::int64_t m = n;
    // Steps up from n until dividing out 2, 3, 5 and 7 leaves 1: 1025 to 1028 each keep a larger
    // prime, while 1029 = 3·7³ passes. The search ends at a power of two at the latest, and
    // starting from 1 keeps r from being 0, which would divide forever.
    for (;; ++m) {
      std::int64_t r = m;
      for (const std::int64_t p : {2, 3, 5, 7}) {
        while (r % p == 0) r /= p;
      }
      if (r == 1) break;
    }
    EXPECT_EQ(smooth_length_at_least(n), m) << n;
  }
}

TEST(FftPlan, MixedLengthsPutEveryElementInItsInputRow) {
  for (const std::int32_t n : {3, 6, 12, 45, 147, 540}) {
    const FftPlan plan = make_fft_plan(n);
    ASSERT_TRUE(mixed_radix(plan)) << n;
    std::int64_t product = 1;
    for (const std::int32_t r : plan.radices) product *= r;
    EXPECT_EQ(product, n);
    std::vector<Complex> x(static_cast<std::size_t>(n));
    for (std::int32_t i = 0; i < n; ++i) x[i] = {static_cast<double>(i), 0.0};
    // The exchanges are a flat list of index pairs, applied as swaps in list order. Each element
    // carries its original index as its value, so the loop below can tell where it went.
    for (std::size_t k = 0; k < plan.exchanges.size(); k += 2) {
      std::swap(x[plan.exchanges[k]], x[plan.exchanges[k + 1]]);
    }
    std::vector<bool> seen(static_cast<std::size_t>(n), false);
    for (std::int32_t i = 0; i < n; ++i) {
      EXPECT_EQ(x[input_row(plan, i)].re, i) << n;
      // All n rows being marked shows that input_row is one-to-one.
      seen[static_cast<std::size_t>(input_row(plan, i))] = true;
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), n);
    EXPECT_LE(plan.exchanges.size(), plan.exchanges.capacity());
    // Room for n pairs is reserved whatever number of swaps the length needs.
    EXPECT_EQ(plan.exchanges.capacity(), 2 * static_cast<std::size_t>(n));
  }
  EXPECT_FALSE(mixed_radix(make_fft_plan(64)));
  EXPECT_EQ(plan_index_entries(64), 0);
  EXPECT_EQ(plan_index_entries(540), 3);
}

TEST(ComplexMul, ProductOfTwoValues) {
  // (1 + 2i)(3 - 4i) has real part 3 + 8 and imaginary part -4 + 6.
  const Complex p = complex_mul(1.0, 2.0, 3.0, -4.0);
  EXPECT_EQ(p.re, 11.0);
  EXPECT_EQ(p.im, 2.0);
  Complex a = {1.0, 2.0};
  a = complex_mul(a.re, a.im, a.re, a.im);  // operands are values: aliasing is fine
  EXPECT_EQ(a.re, -3.0);
  EXPECT_EQ(a.im, 4.0);
}

}  // namespace
}  // namespace gridshift
