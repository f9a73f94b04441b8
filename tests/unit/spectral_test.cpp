/*
 * Checks the spectral code against slower direct computations. Sums over displaced windows are
 * found in two ways: direct_sums loops over the overlap, while check_combination packs two real
 * windows into one complex volume, transforms it along x and y with load, leaves the third axis to
 * reference::combine_third_axis and returns with unload. Nothing in that round trip is scaled, so
 * its results are divided by the number of points. The other tests compare box factors with summed
 * exponentials, and axis plans, lag indices and rms values with worked numbers.
 */
#include "fft/spectral.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "fft/fft.h"
#include "fft/volume.h"
#include "tests/reference/full_volume.h"

namespace gridshift {
namespace {

constexpr double pi = 3.141592653589793;

using reference::FullVolume;
using reference::WindowSizes;

// A window of real values, [z][y][x].
struct Window {
  WindowSizes size;
  std::vector<double> values;
  double at(std::int32_t x, std::int32_t y, std::int32_t z) const {
    // x runs fastest. In a window of 3 x 2 x 4, the point (1, 1, 2) is at (2 * 2 + 1) * 3 + 1 =
    // 16. The cast comes first so that the whole product is computed in std::size_t.
    return values[(static_cast<std::size_t>(z) * size.y + y) * size.x + x];
  }
};

// Advances the caller's generator, so two windows drawn from it in turn differ, and a fixed seed
// gives the same pair on each run.
Window random_window(WindowSizes size, std::mt19937& random) {
  std::uniform_real_distribution<double> value(-3.0, 5.0);
  Window window{size, std::vector<double>(static_cast<std::size_t>(size.x) * size.y * size.z)};
  for (double& v : window.values) v = value(random);
  return window;
}

// Packs f (real) and g (imaginary), squared or not, and transforms every
// slice along x and y.
void load(FullVolume& volume, const Window& f, const Window& g, bool squares,
          const VolumePlan& plan) {
  // The loops below write only points inside a window; the padding around them has to be zero for
  // the sums not to pick up stray terms.
  std::fill(volume.data.begin(), volume.data.end(), Complex{0.0, 0.0});
  std::vector<Complex> scratch = allocate_column_scratch(plan.y.fft);
  for (std::int32_t z = 0; z < volume.lz; ++z) {
    for (std::int32_t y = 0; y < volume.ly; ++y) {
      Complex* row = reference::full_row(volume, z, y);
      for (std::int32_t x = 0; x < volume.lx; ++x) {
        // The windows may differ in size, so a point can lie in one, in both or in neither, and
        // each part is tested by itself.
        if (x < f.size.x && y < f.size.y && z < f.size.z) {
          const double v = f.at(x, y, z);
          row[x].re = squares ? v * v : v;
        }
        if (x < g.size.x && y < g.size.y && z < g.size.z) {
          const double v = g.at(x, y, z);
          row[x].im = squares ? v * v : v;
        }
      }
      // The -1 here and the +1 in unload select opposite directions of the transform.
      fft_inplace(plan.x.fft, row, -1);
    }
    transform_slice_columns(reference::full_slice(volume, z), volume.lx,
                            static_cast<std::size_t>(volume.lx), plan.y.fft, -1, scratch.data());
  }
}

// Transforms every slice back along y and x.
void unload(FullVolume& volume, const VolumePlan& plan) {
  std::vector<Complex> scratch = allocate_column_scratch(plan.y.fft);
  for (std::int32_t z = 0; z < volume.lz; ++z) {
    // Undoes load in reverse order, columns before rows, and leaves the factor of the transform
    // lengths in the data.
    transform_slice_columns(reference::full_slice(volume, z), volume.lx,
                            static_cast<std::size_t>(volume.lx), plan.y.fft, +1, scratch.data());
    for (std::int32_t y = 0; y < volume.ly; ++y) {
      fft_inplace(plan.x.fft, reference::full_row(volume, z, y), +1);
    }
  }
}

// Direct sums at displacement (dx, dy, dz) in window coordinates: window
// index i of g meets index i + d of f.
struct DirectSums {
  // Over the overlap, squares adds a^2 + b^2 and cross adds a * b, so the sum of (a - b)^2 is
  // squares - 2 * cross.
  double squares;
  double cross;
};

DirectSums direct_sums(const Window& f, const Window& g, std::int32_t dx, std::int32_t dy,
                       std::int32_t dz) {
  DirectSums sums{0.0, 0.0};
  for (std::int32_t z = 0; z < g.size.z; ++z) {
    for (std::int32_t y = 0; y < g.size.y; ++y) {
      for (std::int32_t x = 0; x < g.size.x; ++x) {
        const std::int32_t fx = x + dx, fy = y + dy, fz = z + dz;
        // A point of g whose partner falls outside f adds to neither sum. With f 3 wide, g 2 wide
        // and dx = 2, x = 0 meets f at 2, while x = 1 would need 3 and is skipped.
        if (fx < 0 || fy < 0 || fz < 0 || fx >= f.size.x || fy >= f.size.y || fz >= f.size.z) {
          continue;
        }
        const double a = f.at(fx, fy, fz);
        const double b = g.at(x, y, z);
        sums.squares += a * a + b * b;
        sums.cross += a * b;
      }
    }
  }
  return sums;
}

// The transform length that holds every lag of windows of sizes w1 and w2.
std::int32_t length_for(std::int32_t w1, std::int32_t w2) {
  // The lags run from 1 - w2 to w1 - 1, which is w1 + w2 - 1 values. Twice the larger window is
  // more than that, so no two lags share an index after wrapping. Sizes 3 and 2 give 6, rounded up
  // to 8.
  return static_cast<std::int32_t>(power_of_two_at_least(std::max(w1, w2) + std::max(w1, w2)));
}

void check_combination(WindowSizes s1, WindowSizes s2, std::uint32_t seed) {
  std::mt19937 random(seed);
  // f must be drawn before g: both come from one generator, and swapping them would change the
  // data of each case.
  const Window f = random_window(s1, random);
  const Window g = random_window(s2, random);
  const std::int32_t lx = length_for(s1.x, s2.x);
  const std::int32_t ly = length_for(s1.y, s2.y);
  const std::int32_t lz = length_for(s1.z, s2.z);
  const VolumePlan plan = reference::make_test_plan({lx, ly, lz}, s1, s2);
  FullVolume squares = reference::make_full_volume(lx, ly, lz);
  FullVolume cross = reference::make_full_volume(lx, ly, lz);

  // The loaded data and the combination belong together: squared values go with
  // Combination::squares, plain values with Combination::cross.
  load(squares, f, g, true, plan);
  reference::combine_third_axis(squares, plan, Combination::squares);
  unload(squares, plan);
  load(cross, f, g, false, plan);
  reference::combine_third_axis(cross, plan, Combination::cross);
  unload(cross, plan);

  // A transform there and back multiplies the data by its length, so three axes leave a factor of
  // lx * ly * lz.
  const double total = static_cast<double>(lx) * ly * lz;
  // Covers the displacements at which at least one pair of points overlaps: window depths 4 and 1
  // give dz from 0 to 3.
  for (std::int32_t dz = 1 - s2.z; dz < s1.z; ++dz) {
    for (std::int32_t dy = 1 - s2.y; dy < s1.y; ++dy) {
      for (std::int32_t dx = 1 - s2.x; dx < s1.x; ++dx) {
        const DirectSums expected = direct_sums(f, g, dx, dy, dz);
        // Same layout as Window::at, with negative lags wrapped to the upper end of each axis.
        const std::size_t index =
            (static_cast<std::size_t>(lag_index(dz, lz)) * ly + lag_index(dy, ly)) * lx +
            lag_index(dx, lx);
        const auto tag = ::testing::Message() << "lag " << dx << " " << dy << " " << dz;
        EXPECT_NEAR(squares.data[index].re / total, expected.squares, 1e-9) << tag;
        EXPECT_NEAR(cross.data[index].re / total, expected.cross, 1e-9) << tag;
        // The true sums are real, so anything left in the imaginary part would be an error of the
        // combination.
        EXPECT_NEAR(squares.data[index].im / total, 0.0, 1e-9) << tag;
        EXPECT_NEAR(cross.data[index].im / total, 0.0, 1e-9) << tag;
      }
    }
  }
}

TEST(FullVolumeReference, SumsOfSquaresAndCrossSumsMatchDirectSums) {
  const std::vector<std::pair<WindowSizes, WindowSizes>> cases = {
      {{1, 1, 1}, {1, 1, 1}},    // every length 2
      {{3, 2, 4}, {2, 3, 1}},    // Lz = 8 with an odd window
      {{5, 4, 3}, {5, 4, 3}},    // equal windows
      {{1, 6, 2}, {1, 3, 2}},    // Lx = 2
      {{7, 1, 5}, {4, 1, 2}},    // Ly = 2
      {{9, 12, 1}, {3, 5, 1}},   // Lz = 2, blocks of lines wider than one block
      {{17, 3, 3}, {16, 2, 2}},  // long x runs split into several blocks
  };
  // Each case gets its own seed, so its data differ from the others' yet repeat from run to run.
  std::uint32_t seed = 1;
  for (const auto& [first, second] : cases) {
    SCOPED_TRACE(::testing::Message() << first.x << "x" << first.y << "x" << first.z << " / "
                                      << second.x << "x" << second.y << "x" << second.z);
    check_combination(first, second, seed++);
  }
}

TEST(FullVolumeReference, ZeroDataStaysZero) {
  const VolumePlan plan = reference::make_test_plan({4, 2, 8}, {2, 1, 3}, {3, 1, 4});
  FullVolume volume = reference::make_full_volume(4, 2, 8);
  reference::combine_third_axis(volume, plan, Combination::squares);
  for (const Complex& c : volume.data) {
    // Exact comparison: zeros stay zero under products and sums, with no rounding to allow for.
    EXPECT_EQ(c.re, 0.0);
    EXPECT_EQ(c.im, 0.0);
  }
}

TEST(BoxFactor, WorkedValues) {
  const FftPlan plan = make_fft_plan(8);
  const std::int32_t length = plan.length;
  for (std::int32_t k = 0; k < length; ++k) {
    // A box of one point has the transform 1 at each frequency.
    const Complex one = reference::box_factor(1, k, plan);
    EXPECT_NEAR(one.re, 1.0, 1e-15) << k;
    EXPECT_NEAR(one.im, 0.0, 1e-15) << k;
  }
  for (std::int32_t w : {1, 3, 4, 8}) {
    const Complex zero = reference::box_factor(w, 0, plan);
    // At k = 0 the sum has w terms equal to 1. It must be exact, although a quotient of sines
    // would be 0 / 0 there.
    EXPECT_EQ(zero.re, w);
    EXPECT_EQ(zero.im, 0.0);
  }
  // At half the length the terms alternate between +1 and -1: three of them leave 1, four cancel
  // to 0.
  EXPECT_EQ(half_length_box_factor(3), 1.0);
  EXPECT_EQ(half_length_box_factor(4), 0.0);
  // The closed form at L/2 agrees with the exact values up to rounding.
  EXPECT_NEAR(reference::box_factor(3, 4, plan).re, 1.0, 1e-14);
  EXPECT_NEAR(reference::box_factor(4, 4, plan).re, 0.0, 1e-14);
}

TEST(BoxFactor, ClosedFormAndWalkMatchTheTransformOfTheSupport) {
  for (std::int32_t n : {2, 4, 8, 64}) {
    const FftPlan plan = make_fft_plan(n);
    const std::int32_t length = plan.length;
    for (std::int32_t w = 1; w <= length; ++w) {
      // One call gives the factors of all frequencies, where box_factor computes a single one.
      const std::vector<Complex> walked = conj_box_factors(w, plan);
      for (std::int32_t k = 0; k < length; ++k) {
        // The transform of the support: the sum of e^(−2πikx/L) over x < w.
        std::complex<double> expected = 0.0;
        for (std::int32_t x = 0; x < w; ++x) {
          // Reducing k * x modulo the length keeps the angle within one turn, which changes
          // nothing in exact arithmetic and keeps the rounding of large angles out of the
          // reference.
          expected += std::polar(1.0, -2.0 * pi * static_cast<double>((k * x) % length) / length);
        }
        const Complex direct = reference::box_factor(w, k, plan);
        // The tolerance allows for the rounding of up to 64 added terms; the two library forms are
        // then compared with each other exactly.
        EXPECT_NEAR(direct.re, expected.real(), 1e-11) << length << " " << w << " " << k;
        EXPECT_NEAR(direct.im, expected.imag(), 1e-11) << length << " " << w << " " << k;
        // The walk gives the conjugate, bit for bit the same numbers.
        EXPECT_EQ(walked[k].re, direct.re) << length << " " << w << " " << k;
        EXPECT_EQ(walked[k].im, -direct.im) << length << " " << w << " " << k;
      }
    }
  }
}

struct PlanCase {
  AxisSizes sizes;
  DisplacementRange range;
  AxisPlan expected;
  std::int32_t length;        // LengthRule::smooth
  std::int32_t power_of_two;  // LengthRule::power_of_two
};

// In the first row, sizes 10 and 4 with displacements 2 to 5 let the second window's indices 0 to
// 3 meet indices 2 to 8 of the first, hence first1 = 2 and size1 = 7. A lag plus the shift is the
// displacement, so shift 2 turns 2..5 into lags 0..3.
TEST(TransformLength, FollowsTheWindowReduction) {
  // {first1, first2, size1, size2, shift, first_lag, last_lag, count, needed}
  const std::vector<PlanCase> cases = {
      {{10, 4}, {2, 5}, {2, 0, 7, 4, 2, 0, 3, 4, 11}, 12, 16},
      {{10, 4}, {-3, -1}, {0, 1, 3, 3, -1, -2, 0, 3, 6}, 6, 8},
      {{1, 1}, {0, 0}, {0, 0, 1, 1, 0, 0, 0, 1, 2}, 2, 2},
      {{4, 2}, {-1, 3}, {0, 0, 4, 2, 0, -1, 3, 5, 8}, 8, 8},
      {{4, 2}, {2, 2}, {2, 0, 2, 2, 2, 0, 0, 1, 3}, 3, 4},
      {{4, 2}, {-1, -1}, {0, 1, 1, 1, -1, 0, 0, 1, 2}, 2, 2},
      {{10, 4}, {0, 0}, {0, 0, 4, 4, 0, 0, 0, 1, 5}, 5, 8},
      {{512, 512}, {-16, 16}, {0, 0, 512, 512, 0, -16, 16, 33, 529}, 540, 1024},
      {{128, 128}, {-16, 16}, {0, 0, 128, 128, 0, -16, 16, 33, 145}, 147, 256},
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
    // In each row this is the larger window plus the largest lag in absolute value plus 1: 7 + 3 +
    // 1 = 11, or 512 + 16 + 1 = 529.
    EXPECT_EQ(got.needed, e.needed) << tag;
    // The smooth rule may stop well short of a power of two: 529 becomes 540 = 2^2 * 3^3 * 5 and
    // 145 becomes 147 = 3 * 7^2.
    EXPECT_EQ(transform_length(got), c.length) << tag;
    // The axis must be built with the same length that transform_length reports.
    EXPECT_EQ(make_spectral_axis(got).fft.length, c.length) << tag;
    EXPECT_EQ(transform_length(got, LengthRule::power_of_two), c.power_of_two) << tag;
    EXPECT_EQ(make_spectral_axis(got, LengthRule::power_of_two).fft.length, c.power_of_two) << tag;
  }
}

TEST(TransformLength, HugeProblemsGetTheirTrueLength) {
  const std::int32_t big = std::numeric_limits<std::int32_t>::max();
  const AxisPlan plan = plan_axis({big, big}, default_range({big, big}));
  EXPECT_GT(plan.needed, max_transform_length);
  // 2^32 does not fit in 32 bits, so this also shows that the length is computed in 64 bits and
  // not cut to the limit.
  EXPECT_EQ(transform_length(plan, LengthRule::power_of_two), std::int64_t{1} << 32);
  EXPECT_GE(transform_length(plan), plan.needed);
  // The power of two is an upper bound for the smooth length as well.
  EXPECT_LE(transform_length(plan), std::int64_t{1} << 32);
  // Just within the limit: needed = 2^30 exactly.
  const AxisPlan edge = plan_axis({1 << 29, 1}, {0, (1 << 29) - 1});
  // The larger window is 2^29 and the largest lag 2^29 - 1, so 2^29 + (2^29 - 1) + 1 = 2^30.
  EXPECT_EQ(edge.needed, std::int64_t{1} << 30);
  EXPECT_EQ(transform_length(edge), std::int64_t{1} << 30);
}

TEST(TransformLengthDeathTest, LengthsBeyondTwoToThe30AreRefused) {
  const std::int32_t big = std::numeric_limits<std::int32_t>::max();
  const AxisPlan plan = plan_axis({big, big}, default_range({big, big}));
  // Planning such an axis succeeds; the refusal comes only when the transform is to be built.
  EXPECT_EXIT(make_spectral_axis(plan), ::testing::ExitedWithCode(1), "memory allocation error.");
}

TEST(LagIndex, NegativeLagsWrap) {
  EXPECT_EQ(lag_index(0, 8), 0);
  EXPECT_EQ(lag_index(3, 8), 3);
  EXPECT_EQ(lag_index(-1, 8), 7);
  // -7 + 8 = 1, the most negative lag that does not fall on index 0.
  EXPECT_EQ(lag_index(-7, 8), 1);
}

TEST(RmsFromSum, ClearsOnlyFiniteResidues) {
  // The sum is divided by the product of the other two arguments before the root: sqrt(32 / (2 *
  // 4)) = 2.
  EXPECT_EQ(rms_from_sum(32.0, 2.0, 4.0), 2.0);
  EXPECT_EQ(rms_from_sum(-1e-12, 3.0, 8.0), 0.0);
  // The size of a negative sum does not matter: as long as it is finite, it becomes 0.
  EXPECT_EQ(rms_from_sum(-std::numeric_limits<double>::max(), 1.0, 1.0), 0.0);
  // Needs signbit, because -0.0 would pass a comparison with 0.0 and then print with a minus sign.
  EXPECT_FALSE(std::signbit(rms_from_sum(-0.0, 3.0, 8.0)));
  EXPECT_EQ(rms_from_sum(0.0, 1.0, 2.0), 0.0);
  // Data that are not numbers, or whose squares overflow, never read as a
  // perfect match.
  const double infinity = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(std::isnan(rms_from_sum(std::nan(""), 3.0, 8.0)));
  EXPECT_TRUE(std::isnan(rms_from_sum(-std::nan(""), 3.0, 8.0)));
  EXPECT_EQ(rms_from_sum(infinity, 3.0, 8.0), infinity);
  // Negative infinity is not finite, so it must come out as NaN and not be cleared to 0 like the
  // negative sums above.
  EXPECT_TRUE(std::isnan(rms_from_sum(-infinity, 3.0, 8.0)));
}

}  // namespace
}  // namespace gridshift
