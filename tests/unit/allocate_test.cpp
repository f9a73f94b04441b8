#include "common/allocate.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace gridshift {
namespace {

TEST(CheckedCount, RefusesProductsBeyondTheAddressRange) {
  EXPECT_EQ(checked_count({2, 3, 4}), 24u);
  EXPECT_EQ(checked_count({}), 1u);
  const std::int64_t big = std::int64_t{1} << 30;
  EXPECT_EQ(checked_count({big, big}), std::size_t{1} << 60);
  EXPECT_EQ(checked_count({big, big, big}), std::numeric_limits<std::size_t>::max());
  EXPECT_EQ(checked_count({-1, 2}), std::numeric_limits<std::size_t>::max());
}

}  // namespace
}  // namespace gridshift
