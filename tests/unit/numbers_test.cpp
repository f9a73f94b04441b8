/*
 * Checks that read_int and read_real take the leading number of a text, ignore what follows it,
 * and give 0 when there is none.
 */
#include "common/numbers.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace gridshift {
namespace {

TEST(ReadInt, FollowsAtolAndSaturates) {
  struct Case {
    const char* text;
    std::int32_t expected;
  };
  // A sign must touch its digits, so "- 5" gives 0. -2147483648 still fits, and one step beyond
  // either limit gives that limit.
  const std::vector<Case> cases = {
      {"12", 12},
      {"  -7", -7},
      {"+3", 3},
      {"4x", 4},
      {"x", 0},
      {"", 0},
      {"- 5", 0},
      {"\t\n 9", 9},
      {"2.9", 2},
      {"2147483647", INT_MAX},
      {"2147483648", INT_MAX},
      {"99999999999999999999", INT_MAX},
      {"-2147483648", INT_MIN},
      {"-2147483649", INT_MIN},
      {"-99999999999999999999", INT_MIN},
      {"0005", 5},
  };
  for (const Case& c : cases) EXPECT_EQ(read_int(c.text), c.expected) << '"' << c.text << '"';
}

TEST(ReadReal, FollowsStrtod) {
  EXPECT_DOUBLE_EQ(read_real(" 1.5e2abc"), 150.0);
  EXPECT_DOUBLE_EQ(read_real("-0.25"), -0.25);
  EXPECT_DOUBLE_EQ(read_real("none"), 0.0);
  EXPECT_DOUBLE_EQ(read_real(""), 0.0);
}

}  // namespace
}  // namespace gridshift
