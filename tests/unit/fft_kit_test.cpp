/*
 * Checks the numerical building blocks of the transform code against values worked out by hand or
 * by slow direct sums. The transform tests share one path: extended_table builds a table and
 * reports the power-of-two length, the data are sized to that length, fft_inplace overwrites them,
 * and the result is compared with naive_dft or a known closed form. Neither direction scales its
 * output, so the expected values carry the factor of the length. The later tests cover the steps
 * around the transform, from planning the windows of an axis to turning a sum into a root mean
 * square. Random inputs use fixed seeds, so a failure repeats.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "common/allocate.h"
#include "fft/fft.h"
#include "fft/spectral.h"
#include "tests/reference/full_volume.h"

namespace gridshift {
namespace {

constexpr double pi = 3.141592653589793;

// Runs the two steps in the order they need: fft_twiddles fills the table and picks the length,
// and fft_extend_twiddles then enlarges the table for that length. The checks are EXPECT because
// GoogleTest allows ASSERT only in functions returning void.
TwiddleTable extended_table(std::int32_t n, std::int32_t* length) {
  TwiddleTable table;
  *length = fft_twiddles(n, table);
  EXPECT_GT(*length, 0);
  EXPECT_TRUE(fft_extend_twiddles(*length, table));
  return table;
}

// Quadratic-time reference for fft_inplace, unscaled, with sign giving the sign of the exponent.
std::vector<std::complex<double>> naive_dft(const std::vector<Complex>& x, int sign) {
  const std::size_t n = x.size();
  std::vector<std::complex<double>> out(n);
  for (std::size_t k = 0; k < n; ++k) {
    std::complex<double> sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      // Reducing k * i modulo n keeps the angle within one turn, so its rounding error does not
      // grow with the indices. For n = 8, k = 3, i = 5 the product 15 becomes 7 and the angle is
      // 7/4 pi.
      const double angle = sign * 2.0 * pi * static_cast<double>((k * i) % n) / n;
      sum += std::complex<double>(x[i].re, x[i].im) * std::polar(1.0, angle);
    }
    out[k] = sum;
  }
  return out;
}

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

TEST(FftTwiddles, RefusesLengthsBeyondTwoToThe30) {
  TwiddleTable table;
  // The next power of two, 2^31, does not fit in a signed 32-bit integer, so the result is 0 and
  // the table stays empty.
  EXPECT_EQ(fft_twiddles((1 << 30) + 1, table), 0);
  EXPECT_EQ(fft_twiddles(std::numeric_limits<std::int32_t>::max(), table), 0);
  EXPECT_TRUE(table.empty());
}

// A table for length L has 2L entries once extended, with entry j at angle pi * j / L. The step is
// half that of an L-point transform, so for L = 4 the entries lie 45 degrees apart.
TEST(FftTwiddles, ExtendedTableOfFourHoldsTheEightPointCircle) {
  std::int32_t length = 0;
  const TwiddleTable table = extended_table(4, &length);
  ASSERT_EQ(length, 4);
  ASSERT_EQ(table.size(), 8u);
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
  std::int32_t length = 0;
  TwiddleTable table = extended_table(1, &length);
  Complex one[1] = {{3.0, -2.0}};
  fft_inplace(1, table.data(), one, -1);
  EXPECT_EQ(one[0].re, 3.0);
  EXPECT_EQ(one[0].im, -2.0);
  table = extended_table(2, &length);
  // At length 2 the one factor besides 1 is -1, which is the same for both signs. The sums are 1 +
  // 5 = 6 and 2 - 7 = -5, the differences 1 - 5 = -4 and 2 + 7 = 9, all exact in floating point.
  for (int sign : {-1, 1}) {
    Complex two[2] = {{1.0, 2.0}, {5.0, -7.0}};
    fft_inplace(2, table.data(), two, sign);
    EXPECT_EQ(two[0].re, 6.0);
    EXPECT_EQ(two[0].im, -5.0);
    EXPECT_EQ(two[1].re, -4.0);
    EXPECT_EQ(two[1].im, 9.0);
  }
}

// An impulse at 0 gives ones in every bin, which holds exactly because only zeros are added to it.
// An impulse at 1 gives exp(-2 pi i k / L), a different value in each bin, so a wrong sign or a
// permuted output order shows up.
TEST(FftInplace, ImpulsesAtZeroAndOne) {
  for (std::int32_t n : {4, 16, 256}) {
    std::int32_t length = 0;
    const TwiddleTable table = extended_table(n, &length);
    std::vector<Complex> x(length, Complex{0.0, 0.0});
    x[0] = {1.0, 0.0};
    fft_inplace(length, table.data(), x.data(), -1);
    for (const Complex& v : x) {
      EXPECT_EQ(v.re, 1.0);
      EXPECT_EQ(v.im, 0.0);
    }
    std::fill(x.begin(), x.end(), Complex{0.0, 0.0});
    x[1] = {1.0, 0.0};
    fft_inplace(length, table.data(), x.data(), -1);
    for (std::int32_t k = 0; k < length; ++k) {
      EXPECT_NEAR(x[k].re, std::cos(2.0 * pi * k / length), 1e-14) << n << " " << k;
      EXPECT_NEAR(x[k].im, -std::sin(2.0 * pi * k / length), 1e-14) << n << " " << k;
    }
  }
}

TEST(FftInplace, MatchesDirectSumsInBothDirections) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  for (std::int32_t n : {2, 4, 8, 32, 128, 512, 1024}) {
    std::int32_t length = 0;
    const TwiddleTable table = extended_table(n, &length);
    for (int sign : {-1, 1}) {
      std::vector<Complex> x(length);
      for (Complex& v : x) v = {value(random), value(random)};
      // The reference has to be taken before the transform, which overwrites x.
      const std::vector<std::complex<double>> expected = naive_dft(x, sign);
      fft_inplace(length, table.data(), x.data(), sign);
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
  for (std::int32_t n : {2, 8, 1 << 12, 1 << 16}) {
    std::int32_t length = 0;
    const TwiddleTable table = extended_table(n, &length);
    std::vector<Complex> x(length);
    for (Complex& v : x) v = {value(random), value(random)};
    std::vector<Complex> y = x;
    fft_inplace(length, table.data(), y.data(), -1);
    fft_inplace(length, table.data(), y.data(), +1);
    for (std::int32_t i = 0; i < length; ++i) {
      // Without scaling, a round trip returns L times the input. The tolerance grows with L as
      // well, which amounts to 1e-9 on the rescaled values.
      EXPECT_NEAR(y[i].re, x[i].re * length, 1e-9 * length) << i;
      EXPECT_NEAR(y[i].im, x[i].im * length, 1e-9 * length) << i;
    }
  }
}

TEST(ComplexMul, ProductOfTwoValues) {
  // (1 + 2i)(3 - 4i) = 3 + 8 + (6 - 4)i = 11 + 2i, and below (1 + 2i) squared is 1 - 4 + 4i = -3 +
  // 4i.
  const Complex p = complex_mul(1.0, 2.0, 3.0, -4.0);
  EXPECT_EQ(p.re, 11.0);
  EXPECT_EQ(p.im, 2.0);
  Complex a = {1.0, 2.0};
  a = complex_mul(a.re, a.im, a.re, a.im);  // operands are values: aliasing is fine
  EXPECT_EQ(a.re, -3.0);
  EXPECT_EQ(a.im, 4.0);
}

// A box factor is the transform at frequency k of w ones followed by zeros. One sample gives 1 at
// every k, and k = 0 gives the plain count w.
TEST(BoxFactor, WorkedValues) {
  std::int32_t length = 0;
  const TwiddleTable table = extended_table(8, &length);
  for (std::int32_t k = 0; k < length; ++k) {
    const Complex one = reference::box_factor(1, k, length, table.data());
    EXPECT_NEAR(one.re, 1.0, 1e-15) << k;
    EXPECT_NEAR(one.im, 0.0, 1e-15) << k;
  }
  for (std::int32_t w : {1, 3, 4, 8}) {
    const Complex zero = reference::box_factor(w, 0, length, table.data());
    EXPECT_EQ(zero.re, w);
    EXPECT_EQ(zero.im, 0.0);
  }
  // At k = L/2 the factors alternate between 1 and -1, so the sum is 1 for an odd width (1 - 1 +
  // 1) and 0 for an even one.
  EXPECT_EQ(half_length_box_factor(3), 1.0);
  EXPECT_EQ(half_length_box_factor(4), 0.0);
  // The closed form at L/2 agrees with the exact values up to rounding.
  EXPECT_NEAR(reference::box_factor(3, 4, length, table.data()).re, 1.0, 1e-14);
  EXPECT_NEAR(reference::box_factor(4, 4, length, table.data()).re, 0.0, 1e-14);
}

TEST(BoxFactor, ClosedFormAndWalkMatchTheTransformOfTheSupport) {
  for (std::int32_t n : {2, 4, 8, 64}) {
    std::int32_t length = 0;
    const TwiddleTable table = extended_table(n, &length);
    // Widths run up to the full length, where the sum is L at k = 0 and cancels to zero elsewhere.
    for (std::int32_t w = 1; w <= length; ++w) {
      std::vector<Complex> support(length, Complex{0.0, 0.0});
      for (std::int32_t x = 0; x < w; ++x) support[x] = {1.0, 0.0};
      const std::vector<std::complex<double>> expected = naive_dft(support, -1);
      const std::vector<Complex> walked = conj_box_factors(w, length, table.data());
      for (std::int32_t k = 0; k < length; ++k) {
        const Complex direct = reference::box_factor(w, k, length, table.data());
        EXPECT_NEAR(direct.re, expected[k].real(), 1e-11) << length << " " << w << " " << k;
        EXPECT_NEAR(direct.im, expected[k].imag(), 1e-11) << length << " " << w << " " << k;
        // The walk gives the conjugate, bit for bit the same numbers.
        EXPECT_EQ(walked[k].re, direct.re) << length << " " << w << " " << k;
        EXPECT_EQ(walked[k].im, -direct.im) << length << " " << w << " " << k;
      }
    }
  }
}

// One axis problem, the plan it should give, and the power-of-two length that plan should lead to.
struct PlanCase {
  AxisSizes sizes;
  DisplacementRange range;
  AxisPlan expected;
  std::int32_t length;
};

TEST(PlanAxis, WindowReductionAndTransformLength) {
  // {first1, first2, size1, size2, shift, first_lag, last_lag, count, needed}
  const std::vector<PlanCase> cases = {
      {{10, 4}, {2, 5}, {2, 0, 7, 4, 2, 0, 3, 4, 11}, 16},
      {{10, 4}, {-3, -1}, {0, 1, 3, 3, -1, -2, 0, 3, 6}, 8},
      {{1, 1}, {0, 0}, {0, 0, 1, 1, 0, 0, 0, 1, 2}, 2},
      {{4, 2}, {-1, 3}, {0, 0, 4, 2, 0, -1, 3, 5, 8}, 8},
      {{4, 2}, {2, 2}, {2, 0, 2, 2, 2, 0, 0, 1, 3}, 4},
      {{4, 2}, {-1, -1}, {0, 1, 1, 1, -1, 0, 0, 1, 2}, 2},
      {{10, 4}, {0, 0}, {0, 0, 4, 4, 0, 0, 0, 1, 5}, 8},
  };
  for (const PlanCase& c : cases) {
    const AxisPlan got = plan_axis(c.sizes, c.range);
    const AxisPlan& e = c.expected;
    const auto tag = ::testing::Message() << c.sizes.n1 << "," << c.sizes.n2 << " range "
                                          << c.range.d1 << ".." << c.range.d2;
    EXPECT_EQ(got.first1, e.first1) << tag;
    EXPECT_EQ(got.first2, e.first2) << tag;
    EXPECT_EQ(got.size1, e.size1) << tag;
    EXPECT_EQ(got.size2, e.size2) << tag;
    EXPECT_EQ(got.shift, e.shift) << tag;
    EXPECT_EQ(got.first_lag, e.first_lag) << tag;
    EXPECT_EQ(got.last_lag, e.last_lag) << tag;
    EXPECT_EQ(got.count, e.count) << tag;
    EXPECT_EQ(got.needed, e.needed) << tag;
    TwiddleTable table;
    // Both ways to the length must agree: the one through the table builder and the one that only
    // does arithmetic.
    EXPECT_EQ(fft_twiddles(transform_request(got), table), c.length) << tag;
    EXPECT_EQ(power_of_two_at_least(got.needed), c.length) << tag;
  }
}

TEST(PlanAxis, HugeProblemsAskForMoreThanATableCanHold) {
  const std::int32_t big = std::numeric_limits<std::int32_t>::max();
  const AxisPlan plan = plan_axis({big, big}, default_range({big, big}));
  EXPECT_GT(plan.needed, max_transform_length);
  TwiddleTable table;
  // The request made from an oversized plan must still be refused. A value that wrapped around on
  // narrowing could pass for a small, valid length.
  EXPECT_EQ(fft_twiddles(transform_request(plan), table), 0);
  // Just within the limit: needed = 2^30 exactly.
  const AxisPlan edge = plan_axis({1 << 29, 1}, {0, (1 << 29) - 1});
  EXPECT_EQ(edge.needed, std::int64_t{1} << 30);
  EXPECT_EQ(transform_request(edge), 1 << 30);
}

// The transform is periodic, so a negative lag is stored at lag + length: -1 goes to 7 and -7 to 1
// for length 8.
TEST(LagIndex, NegativeLagsWrap) {
  EXPECT_EQ(lag_index(0, 8), 0);
  EXPECT_EQ(lag_index(3, 8), 3);
  EXPECT_EQ(lag_index(-1, 8), 7);
  EXPECT_EQ(lag_index(-7, 8), 1);
}

TEST(RmsFromSum, ClearsOnlyFiniteResidues) {
  // The sum is divided by the product of the other two arguments before the root: 32 / (2 * 4) =
  // 4, whose root is 2. Small negative sums, which rounding can leave after a subtraction, count
  // as 0.
  EXPECT_EQ(rms_from_sum(32.0, 2.0, 4.0), 2.0);
  EXPECT_EQ(rms_from_sum(-1e-12, 3.0, 8.0), 0.0);
  EXPECT_EQ(rms_from_sum(-std::numeric_limits<double>::max(), 1.0, 1.0), 0.0);
  // EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign bit needs its own check.
  EXPECT_FALSE(std::signbit(rms_from_sum(-0.0, 3.0, 8.0)));
  EXPECT_EQ(rms_from_sum(0.0, 1.0, 2.0), 0.0);
  // Data that are not numbers, or whose squares overflow, never read as a
  // perfect match.
  const double infinity = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(std::isnan(rms_from_sum(std::nan(""), 3.0, 8.0)));
  EXPECT_TRUE(std::isnan(rms_from_sum(-std::nan(""), 3.0, 8.0)));
  EXPECT_EQ(rms_from_sum(infinity, 3.0, 8.0), infinity);
  EXPECT_TRUE(std::isnan(rms_from_sum(-infinity, 3.0, 8.0)));
}

TEST(CheckedCount, RefusesProductsBeyondTheAddressRange) {
  EXPECT_EQ(checked_count({2, 3, 4}), 24u);
  // An empty product is 1. The largest size_t value marks a refusal, both for 2^90, which would
  // overflow, and for a negative factor.
  EXPECT_EQ(checked_count({}), 1u);
  const std::int64_t big = std::int64_t{1} << 30;
  EXPECT_EQ(checked_count({big, big}), std::size_t{1} << 60);
  EXPECT_EQ(checked_count({big, big, big}), std::numeric_limits<std::size_t>::max());
  EXPECT_EQ(checked_count({-1, 2}), std::numeric_limits<std::size_t>::max());
}

}  // namespace
}  // namespace gridshift
