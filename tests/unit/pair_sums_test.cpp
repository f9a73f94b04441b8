#include "shift/pair_sums.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace gridshift {
namespace {

// The row sums one term after the other, in column order.
PairSum serial_sum(const std::vector<std::uint16_t>& first,
                   const std::vector<std::uint16_t>& second, RowMappings mappings, bool skip_zero) {
  PairSum total;
  for (std::size_t v = 0; v < first.size(); ++v) {
    if (skip_zero) {
      if (first[v] == 0 || second[v] == 0) continue;
      ++total.pairs;
    }
    const double difference =
        mappings.base_difference + mappings.step1 * first[v] - mappings.step2 * second[v];
    total.sum += difference * difference;
  }
  return total;
}

template <bool skip_zero>
PairSum lane_sum(const std::vector<std::uint16_t>& first, const std::vector<std::uint16_t>& second,
                 RowMappings mappings) {
  PairSums sums;
  add_row_pairs<skip_zero>(first.data(), second.data(), static_cast<std::int32_t>(first.size()),
                           mappings, sums);
  return pair_sum_total(sums);
}

TEST(AddRowPairs, SumsSquaredValueDifferencesWithBothMappings) {
  const std::vector<std::uint16_t> first = {1, 0, 4};
  const std::vector<std::uint16_t> second = {2, 3, 0};
  // Values: first 10 + 2 s, second 7 + 0.5 s; base difference 3.
  const PairSum total = lane_sum<false>(first, second, {3.0, 2.0, 0.5});
  // (3 + 2 - 1)², (3 + 0 - 1.5)², (3 + 8 - 0)² = 16 + 2.25 + 121
  EXPECT_EQ(total.sum, 139.25);
  EXPECT_EQ(total.pairs, 0u);
}

TEST(AddRowPairs, SkippingZeroSamplesCountsOnlyDataPairs) {
  const std::vector<std::uint16_t> first = {1, 0, 4, 5};
  const std::vector<std::uint16_t> second = {2, 3, 0, 5};
  PairSums sums;
  sums.lane[3] = 1.0;
  sums.pairs = 7;
  add_row_pairs<true>(first.data(), second.data(), 4, {0.0, 1.0, 1.0}, sums);
  const PairSum total = pair_sum_total(sums);
  EXPECT_EQ(total.sum, 2.0);  // 1 + (1 - 2)² + (5 - 5)²
  EXPECT_EQ(total.pairs, 9u);
}

TEST(AddRowPairs, LeftOutPairsAddNothingEvenWhenTheirSquareIsNotFinite) {
  // A step so large that every difference overflows: the sums of the counted
  // pairs are infinite, the left-out pairs contribute nothing (not NaN).
  const std::vector<std::uint16_t> first(11, 0);
  const std::vector<std::uint16_t> second(11, 7);
  const PairSum total =
      lane_sum<true>(first, second, {0.0, 1.0, std::numeric_limits<double>::max()});
  EXPECT_EQ(total.sum, 0.0);
  EXPECT_EQ(total.pairs, 0u);
}

TEST(AddRowPairs, PairCountGoesBeyond32Bits) {
  // A count past 2^32 (stacks of more than 4·10⁹ voxels) keeps counting
  // instead of wrapping to a small number.
  const std::vector<std::uint16_t> row = {1, 1, 1};
  PairSums sums;
  sums.pairs = 0xFFFFFFFFu;
  add_row_pairs<true>(row.data(), row.data(), 3, {0.0, 1.0, 1.0}, sums);
  EXPECT_EQ(pair_sum_total(sums).pairs, 0x100000002u);
}

TEST(AddRowPairs, IntegerValuesGiveTheSerialSumBitForBitAtEveryRowLength) {
  // Integer bases and steps: every partial sum is exact, so the lanes give
  // exactly the serial sum, with and without zero samples, for every length
  // of the row's tail.
  std::mt19937 generator(17);
  for (std::size_t length = 0; length <= 40; ++length) {
    std::vector<std::uint16_t> first(length), second(length);
    for (std::size_t v = 0; v < length; ++v) {
      first[v] = static_cast<std::uint16_t>(generator() % 4 == 0 ? 0 : generator() % 65536);
      second[v] = static_cast<std::uint16_t>(generator() % 4 == 0 ? 0 : generator() % 65536);
    }
    for (const RowMappings mappings : {RowMappings{0.0, 1.0, 1.0}, RowMappings{-300.0, 3.0, 2.0}}) {
      const PairSum plain = lane_sum<false>(first, second, mappings);
      const PairSum masked = lane_sum<true>(first, second, mappings);
      EXPECT_EQ(plain.sum, serial_sum(first, second, mappings, false).sum) << length;
      EXPECT_EQ(masked.sum, serial_sum(first, second, mappings, true).sum) << length;
      EXPECT_EQ(masked.pairs, serial_sum(first, second, mappings, true).pairs) << length;
    }
  }
}

TEST(AddRowPairs, RealValuesStayWithinRoundingOfTheSerialSum) {
  std::mt19937 generator(19);
  std::vector<std::uint16_t> first(1001), second(1001);
  for (std::size_t v = 0; v < first.size(); ++v) {
    first[v] = static_cast<std::uint16_t>(generator() % 4096);
    second[v] = static_cast<std::uint16_t>(generator() % 4096);
  }
  const RowMappings mappings{0.3, 0.0123, 0.0321};
  const double serial = serial_sum(first, second, mappings, false).sum;
  EXPECT_NEAR(lane_sum<false>(first, second, mappings).sum, serial, serial * 1e-14);
}

}  // namespace
}  // namespace gridshift
