#include "shift/pair_sums.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace gridshift {
namespace {

TEST(AddRowPairs, SumsSquaredValueDifferencesWithBothMappings) {
  const std::vector<std::uint16_t> first = {1, 0, 4};
  const std::vector<std::uint16_t> second = {2, 3, 0};
  PairSum total;
  // Values: first 10 + 2 s, second 7 + 0.5 s; base difference 3.
  add_row_pairs<false>(first.data(), second.data(), 3, {3.0, 2.0, 0.5}, total);
  // (3 + 2 - 1)², (3 + 0 - 1.5)², (3 + 8 - 0)² = 16 + 2.25 + 121
  EXPECT_EQ(total.sum, 139.25);
  EXPECT_EQ(total.pairs, 0u);
}

TEST(AddRowPairs, SkippingZeroSamplesCountsOnlyDataPairs) {
  const std::vector<std::uint16_t> first = {1, 0, 4, 5};
  const std::vector<std::uint16_t> second = {2, 3, 0, 5};
  PairSum total{1.0, 7};
  add_row_pairs<true>(first.data(), second.data(), 4, {0.0, 1.0, 1.0}, total);
  EXPECT_EQ(total.sum, 2.0);  // 1 + (1 - 2)² + (5 - 5)²
  EXPECT_EQ(total.pairs, 9u);
}

TEST(AddRowPairs, PairCountGoesBeyond32Bits) {
  // A count past 2^32 (stacks of more than 4·10⁹ voxels) keeps counting
  // instead of wrapping to a small number.
  const std::vector<std::uint16_t> row = {1, 1, 1};
  PairSum total{0.0, 0xFFFFFFFFu};
  add_row_pairs<true>(row.data(), row.data(), 3, {0.0, 1.0, 1.0}, total);
  EXPECT_EQ(total.pairs, 0x100000002u);
}

}  // namespace
}  // namespace gridshift
