/*
 * Merges the moments of parts of paired values one after another and compares the total with
 * direct_moments over all pairs, within the relative tolerance of expect_close.
 */
#include "imagemath/overlap_statistics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace gridshift {
namespace {

// The moments of paired values by the two-pass textbook formulas.
OverlapMoments direct_moments(const std::vector<double>& u, const std::vector<double>& v) {
  OverlapMoments m;
  m.count = static_cast<std::int64_t>(u.size());
  for (std::size_t k = 0; k < u.size(); ++k) {
    m.mean_first += u[k];
    m.mean_second += v[k];
  }
  // Needs at least one pair, as an empty u would make both means 0/0, and v as long as u.
  m.mean_first /= static_cast<double>(u.size());
  m.mean_second /= static_cast<double>(u.size());
  for (std::size_t k = 0; k < u.size(); ++k) {
    m.squares_first += (u[k] - m.mean_first) * (u[k] - m.mean_first);
    m.squares_second += (v[k] - m.mean_second) * (v[k] - m.mean_second);
    m.products += (u[k] - m.mean_first) * (v[k] - m.mean_second);
  }
  return m;
}

// Tolerances scale with the expected value, so an expected 0 asks for an exact match; the squares
// are sums of squares and need no abs.
void expect_close(const OverlapMoments& got, const OverlapMoments& expected) {
  EXPECT_EQ(got.count, expected.count);
  EXPECT_NEAR(got.mean_first, expected.mean_first, 1e-9 * std::abs(expected.mean_first));
  EXPECT_NEAR(got.mean_second, expected.mean_second, 1e-9 * std::abs(expected.mean_second));
  EXPECT_NEAR(got.squares_first, expected.squares_first, 1e-9 * expected.squares_first);
  EXPECT_NEAR(got.squares_second, expected.squares_second, 1e-9 * expected.squares_second);
  EXPECT_NEAR(got.products, expected.products, 1e-9 * std::abs(expected.products));
}

TEST(OverlapStatisticsMerge, PartsMergedGiveTheMomentsOfTheWhole) {
  std::mt19937 random(7);
  std::normal_distribution<double> noise(0.0, 1.0);
  std::vector<double> u, v;
  OverlapMoments merged;
  // Parts of differing sizes and levels (one part of a single pair), as
  // slices of differing mappings give them.
  for (const int size : {1, 17, 300, 2, 1000}) {
    std::vector<double> pu, pv;
    // The levels run from 1000 to 1000000, so most of the total squares comes from the distance
    // between part means; adding up the parts' squares alone would miss it.
    const double level = 1000.0 * size;
    for (int k = 0; k < size; ++k) {
      const double s = noise(random);
      pu.push_back(level + 50.0 * s);
      pv.push_back(0.5 * level + 20.0 * s + 5.0 * noise(random));
    }
    merge_moments(merged, direct_moments(pu, pv));
    u.insert(u.end(), pu.begin(), pu.end());
    v.insert(v.end(), pv.begin(), pv.end());
  }
  expect_close(merged, direct_moments(u, v));
}

TEST(OverlapStatisticsMerge, EmptyPartsChangeNothing) {
  // The means 7/3 and 4/3 give products of -20/9 + 1/9 - 20/9 = -13/3, a negative value whose
  // tolerance needs the abs in expect_close.
  const OverlapMoments part = direct_moments({1.0, 2.0, 4.0}, {3.0, 1.0, 0.0});
  OverlapMoments total;
  merge_moments(total, OverlapMoments{});
  EXPECT_EQ(total.count, 0);
  merge_moments(total, part);
  merge_moments(total, OverlapMoments{});
  expect_close(total, part);
}

}  // namespace
}  // namespace gridshift
