// fft_inplace evaluates the butterflies of a radix-2 decimation-in-time
// transform in a cache-friendly order, on every vector width of the line
// stages; every butterfly must still take the same inputs and twiddle as in
// plain stage order, so the results are bit for bit those of the textbook
// loops below.
#include "fft/line_stages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "fft/fft.h"

namespace gridshift {
namespace {

// The stage-order transform: bit-reversal exchanges, then the butterflies of
// every half span h in turn. The butterflies of twiddle index
// 0 in the first two stages (h = 1 and 2) add and subtract without the
// product by (1, 0); every other butterfly multiplies.
void stage_order_transform(const FftPlan& plan, Complex* x, int sign) {
  const std::int32_t length = plan.length;
  const Complex* table = plan.table.data();
  std::int32_t bits = 0;
  while ((1 << bits) < length) ++bits;
  for (std::int32_t i = 1; i < length - 1; ++i) {
    std::int32_t r = 0;
    for (std::int32_t bit = 0; bit < bits; ++bit) {
      if (i & (1 << bit)) r |= 1 << (bits - 1 - bit);
    }
    if (i < r) std::swap(x[i], x[r]);
  }
  for (std::int32_t half = 1; half < length; half *= 2) {
    const std::int32_t stride = length / half;
    // The butterflies of a stage are independent; groups outside keeps the
    // long lines' reference quick.
    for (std::int32_t group = 0; group < length; group += 2 * half) {
      for (std::int32_t k = 0; k < half; ++k) {
        const double ure = table[k * stride].re;
        const double uim = sign * table[k * stride].im;
        const bool multiply = !(k == 0 && half <= 2);
        Complex& a = x[group + k];
        Complex& b = x[group + k + half];
        const Complex t = multiply ? Complex{b.re * ure - b.im * uim, b.re * uim + b.im * ure} : b;
        b = {a.re - t.re, a.im - t.im};
        a = {a.re + t.re, a.im + t.im};
      }
    }
  }
}

// Equal bits, or both not a number (which NaN an operation passes on is the
// processor's choice, and no tool prints it).
bool same_value(double a, double b) {
  if (std::isnan(a) && std::isnan(b)) return true;
  return std::memcmp(&a, &b, sizeof a) == 0;
}

::testing::AssertionResult same_values(const std::vector<Complex>& got,
                                       const std::vector<Complex>& expected) {
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (!same_value(got[i].re, expected[i].re) || !same_value(got[i].im, expected[i].im)) {
      return ::testing::AssertionFailure()
             << "element " << i << ": (" << got[i].re << ", " << got[i].im << ") instead of ("
             << expected[i].re << ", " << expected[i].im << ")";
    }
  }
  return ::testing::AssertionSuccess();
}

std::vector<Complex> random_line(std::int32_t length, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> value(-1000.0, 1000.0);
  std::vector<Complex> x(static_cast<std::size_t>(length));
  for (Complex& c : x) c = {value(random), value(random)};
  return x;
}

// Every vector width this processor runs gives the same bits.
std::vector<LinePath> available_paths() {
  std::vector<LinePath> paths;
  for (LinePath path : {LinePath::one_lane, LinePath::two_lanes, LinePath::four_lanes}) {
    if (line_path_available(path)) paths.push_back(path);
  }
  return paths;
}

void check_all_paths(const std::vector<Complex>& input, const FftPlan& plan, int sign) {
  const std::int32_t length = plan.length;
  std::vector<Complex> expected = input;
  stage_order_transform(plan, expected.data(), sign);
  std::vector<Complex> got = input;
  fft_inplace(plan, got.data(), sign);
  EXPECT_TRUE(same_values(got, expected)) << "length " << length << " sign " << sign;
  for (LinePath path : available_paths()) {
    got = input;
    fft_inplace_on_path(path, plan, got.data(), sign);
    EXPECT_TRUE(same_values(got, expected))
        << "length " << length << " sign " << sign << " path " << static_cast<int>(path);
  }
}

// Up to 2^21 every way of splitting a line into rows and column blocks
// (in place, gathered, gathered twice) is taken.
TEST(FftButterflyOrder, EveryLengthUpToTwoToThe21MatchesStageOrder) {
  for (std::int32_t bits = 0; bits <= 21; ++bits) {
    const std::int32_t length = std::int32_t{1} << bits;
    const FftPlan plan = make_fft_plan(length);
    for (int sign : {-1, 1}) {
      if (bits > 16 && sign == 1) continue;
      check_all_paths(random_line(length, 100 + bits), plan, sign);
    }
  }
}

// Signed zeros, infinities and NaN make visible whether a butterfly
// multiplied by (1, 0) or not.
TEST(FftButterflyOrder, SpecialValuesMatchStageOrder) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double specials[] = {0.0, -0.0, 0.0, -0.0, 1.0, -1.0, inf, -inf, nan, 1e308, -1e308};
  std::mt19937 random(99);
  for (std::int32_t bits : {1, 2, 3, 4, 5, 8, 11, 12, 13, 15, 17}) {
    const std::int32_t length = std::int32_t{1} << bits;
    const FftPlan plan = make_fft_plan(length);
    for (int round = 0; round < 3; ++round) {
      std::vector<Complex> input(static_cast<std::size_t>(length));
      for (Complex& c : input) {
        // Mostly signed zeros, so that zeros survive many stages.
        const auto pick = [&] {
          const std::uint32_t r = random() % 64;
          return r < 60 ? specials[r % 4] : specials[r % 11];
        };
        c = {pick(), pick()};
      }
      for (int sign : {-1, 1}) check_all_paths(input, plan, sign);
    }
  }
}

}  // namespace
}  // namespace gridshift
