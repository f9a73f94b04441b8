// The line driver (lines.h): a block of any width of strided lines,
// transformed through scratch, gives every line fft_inplace's result bit for
// bit, and a gathered line is padded with zeros to the plan's length.
#include "fft/lines.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "fft/fft.h"

namespace gridshift {
namespace {

bool same_bits(const Complex& a, const Complex& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(LineDriver, BlocksOfEveryWidthEqualSingleTransforms) {
  for (const std::int32_t length : {2, 16, 128}) {
    const FftPlan plan = make_fft_plan(length);
    std::vector<Complex> scratch(static_cast<std::size_t>(line_block) * length);
    for (std::int32_t width = 1; width <= line_block; ++width) {
      // Columns of a plane of `length` rows, a few more columns than the block.
      const std::size_t stride = static_cast<std::size_t>(width) + 3;
      std::mt19937 random(static_cast<std::uint32_t>(length * 100 + width));
      std::uniform_real_distribution<double> value(-5.0, 5.0);
      std::vector<Complex> plane(stride * static_cast<std::size_t>(length));
      for (Complex& c : plane) c = {value(random), value(random)};
      for (const int sign : {-1, +1}) {
        std::vector<Complex> got = plane;
        transform_line_block({got.data(), stride}, width, plan, sign, scratch.data());
        int differences = 0;
        for (std::size_t column = 0; column < stride; ++column) {
          std::vector<Complex> line(static_cast<std::size_t>(length));
          for (std::int32_t i = 0; i < length; ++i) line[i] = plane[i * stride + column];
          // Columns beyond the block stay as they were.
          if (column < static_cast<std::size_t>(width)) fft_inplace(plan, line.data(), sign);
          for (std::int32_t i = 0; i < length; ++i) {
            if (!same_bits(line[i], got[i * stride + column])) ++differences;
          }
        }
        EXPECT_EQ(differences, 0) << "length " << length << " width " << width;
      }
    }
  }
}

TEST(LineDriver, GatheredLinesArePaddedWithZeros) {
  const FftPlan plan = make_fft_plan(8);
  std::vector<Complex> column = {{1, 2}, {3, 4}, {5, 6}};
  std::vector<Complex> natural(8, Complex{9.0, 9.0});
  gather_lines<1, LineOrder::natural>({column.data(), 1}, 3, plan, natural.data());
  std::vector<Complex> reversed(8, Complex{9.0, 9.0});
  gather_lines<1, LineOrder::input>({column.data(), 1}, 3, plan, reversed.data());
  const std::int32_t at[] = {0, 4, 2};  // bit reversals of 0, 1, 2 over 3 bits
  for (std::int32_t i = 0; i < 8; ++i) {
    const Complex expected = i < 3 ? column[i] : Complex{0.0, 0.0};
    EXPECT_TRUE(same_bits(natural[i], expected)) << i;
    EXPECT_TRUE(same_bits(reversed[i < 3 ? at[i] : reverse_bits(i, 3)], expected)) << i;
  }
}

// Rows transformed in blocks through scratch (transform_rows) give every row
// fft_inplace's bits: powers of two, 7-smooth mixed lengths, odd lengths,
// row counts below a block and not a multiple of one, scratch for blocks of
// every width and for none; the stride's gap between rows stays untouched.
TEST(LineDriver, RowBlocksEqualSingleTransforms) {
  for (const std::int32_t length : {2, 64, 1024, 3, 5, 7, 15, 49, 105, 147, 540, 1536}) {
    const FftPlan plan = make_fft_plan(length);
    const std::size_t stride = static_cast<std::size_t>(length) + 2;
    for (const std::int32_t count : {1, 3, 8, 13, 27}) {
      for (const std::int32_t scratch_rows : {0, 1, 2, 4, 7, 8}) {
        std::mt19937 random(static_cast<std::uint32_t>(length * 1000 + count * 10 + scratch_rows));
        std::uniform_real_distribution<double> value(-100.0, 100.0);
        std::vector<Complex> plane(stride * static_cast<std::size_t>(count));
        for (Complex& c : plane) c = {value(random), value(random)};
        std::vector<Complex> scratch(static_cast<std::size_t>(scratch_rows) * length);
        for (const int sign : {-1, +1}) {
          std::vector<Complex> got = plane;
          transform_rows(plan, got.data(), stride, count, sign, scratch.data(), scratch.size());
          std::vector<Complex> expected = plane;
          for (std::int32_t r = 0; r < count; ++r) {
            fft_inplace(plan, expected.data() + static_cast<std::size_t>(r) * stride, sign);
          }
          int differences = 0;
          for (std::size_t i = 0; i < plane.size(); ++i) {
            differences += !same_bits(got[i], expected[i]);
          }
          EXPECT_EQ(differences, 0) << "length " << length << " rows " << count << " scratch "
                                    << scratch_rows << " sign " << sign;
        }
      }
    }
  }
}

TEST(LineDriver, RowBlocksFillTheScratch) {
  const FftPlan mixed = make_fft_plan(540);
  EXPECT_EQ(row_block(mixed, 8 * 540), 8);
  EXPECT_EQ(row_block(mixed, 8 * 540 - 1), 4);
  EXPECT_EQ(row_block(mixed, 3 * 540), 2);
  EXPECT_EQ(row_block(mixed, 540), 1);
  EXPECT_EQ(row_block(make_fft_plan(512), 8 * 512), 1);
}

}  // namespace
}  // namespace gridshift
