#include "fft/normalised_correlation.h"

#include <gtest/gtest.h>

#include <vector>

namespace gridshift {
namespace {

// The sums of two overlaps' values, as the transforms would give them exactly.
OverlapSums sums_of(const std::vector<double>& u, const std::vector<double>& v) {
  OverlapSums sums{static_cast<double>(u.size()), 0, 0, 0, 0, 0};
  for (std::size_t k = 0; k < u.size(); ++k) {
    sums.sum1 += u[k];
    sums.sum2 += v[k];
    sums.squares1 += u[k] * u[k];
    sums.squares2 += v[k] * v[k];
    sums.cross += u[k] * v[k];
  }
  return sums;
}

TEST(NormalisedCorrelation, GainAndOffsetLeaveItUnchanged) {
  const std::vector<double> u = {1, 4, 2, 8, 5};
  std::vector<double> v;
  for (const double x : u) v.push_back(3.0 * x - 7.0);
  EXPECT_DOUBLE_EQ(normalised_correlation(sums_of(u, v), 0.0, 0.0), 1.0);
  std::vector<double> w;
  for (const double x : u) w.push_back(-0.5 * x + 100.0);
  EXPECT_DOUBLE_EQ(normalised_correlation(sums_of(u, w), 0.0, 0.0), -1.0);
  const std::vector<double> other = {2, 1, 2, 1, 2};
  const double r = normalised_correlation(sums_of(u, other), 0.0, 0.0);
  EXPECT_GT(r, -1.0);
  EXPECT_LT(r, 1.0);
}

TEST(NormalisedCorrelation, NoVarianceGivesZero) {
  const std::vector<double> u = {1, 4, 2, 8};
  const std::vector<double> flat = {5, 5, 5, 5};
  EXPECT_EQ(normalised_correlation(sums_of(u, flat), 0.0, 0.0), 0.0);
  EXPECT_EQ(normalised_correlation(sums_of(flat, u), 0.0, 0.0), 0.0);
  // A single pair has no variance.
  EXPECT_EQ(normalised_correlation(sums_of({3}, {4}), 0.0, 0.0), 0.0);
  // A variance within what the errors of the sums can make of 0 counts as 0:
  // here a variance of about 1e-12 of the squares.
  const std::vector<double> almost = {5, 5, 5, 5 + 1e-5};
  EXPECT_GT(normalised_correlation(sums_of(u, almost), 0.0, 0.0), 0.0);
  EXPECT_EQ(normalised_correlation(sums_of(u, almost), 1e-6, 1e-6), 0.0);
}

TEST(NormalisedCorrelation, ClampedToPlusMinusOne) {
  OverlapSums sums = sums_of({1, 2, 3}, {1, 2, 3});
  sums.cross *= 1.0 + 1e-12;  // a rounding of the transforms beyond the variances
  EXPECT_EQ(normalised_correlation(sums, 0.0, 0.0), 1.0);
}

}  // namespace
}  // namespace gridshift
