// Interleaved lines (fft_lines.h) give each line the result of fft_inplace
// on that line alone, bit for bit.
#include "fft/fft_lines.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "fft/fft.h"
#include "fft/line_stages.h"

namespace gridshift {
namespace {

bool same_bits(const Complex& a, const Complex& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(FftLines, InterleavedLinesEqualSeparateTransforms) {
  for (const std::int32_t length :
       {2, 4, 8, 32, 256, 1 << 9, 1 << 12, 1 << 15, 3, 7, 15, 147, 540, 3 * (1 << 11)}) {
    const FftPlan plan = make_fft_plan(length);
    for (const std::int32_t lines : {1, 2, 4, 8}) {
      std::mt19937 random(static_cast<std::uint32_t>(length * 10 + lines));
      std::uniform_real_distribution<double> value(-1000.0, 1000.0);
      std::vector<Complex> interleaved(static_cast<std::size_t>(length) * lines);
      for (Complex& c : interleaved) c = {value(random), value(random)};
      for (const int sign : {-1, +1}) {
        std::vector<Complex> data = interleaved;
        fft_lines(plan, data.data(), lines, sign);
        int differences = 0;
        for (std::int32_t b = 0; b < lines; ++b) {
          std::vector<Complex> line(static_cast<std::size_t>(length));
          for (std::int32_t i = 0; i < length; ++i) line[i] = interleaved[i * lines + b];
          fft_inplace(plan, line.data(), sign);
          for (std::int32_t i = 0; i < length; ++i) {
            if (!same_bits(line[i], data[static_cast<std::size_t>(i) * lines + b])) ++differences;
          }
        }
        EXPECT_EQ(differences, 0) << "length " << length << " lines " << lines << " sign " << sign;
      }
    }
  }
}

// The mixed-radix stages give the same bits on every vector width the
// processor runs, for every number of interleaved lines.
TEST(FftLines, MixedStagesAgreeOnEveryPath) {
  for (const std::int32_t length : {3, 5, 12, 49, 147, 540, 3125}) {
    const FftPlan plan = make_fft_plan(length);
    for (const std::int32_t lines : {1, 2, 4, 8}) {
      std::mt19937 random(static_cast<std::uint32_t>(length + lines));
      std::uniform_real_distribution<double> value(-1.0, 1.0);
      std::vector<Complex> input(static_cast<std::size_t>(length) * lines);
      for (Complex& c : input) c = {value(random), value(random)};
      std::vector<Complex> one = input;
      fft_lines_on_path(LinePath::one_lane, plan, one.data(), lines, -1);
      for (const LinePath path : {LinePath::two_lanes, LinePath::four_lanes}) {
        if (!line_path_available(path)) continue;
        std::vector<Complex> wide = input;
        fft_lines_on_path(path, plan, wide.data(), lines, -1);
        int differences = 0;
        for (std::size_t i = 0; i < one.size(); ++i) differences += !same_bits(one[i], wide[i]);
        EXPECT_EQ(differences, 0) << length << " lines " << lines;
      }
    }
  }
}

// A single line of a mixed length longer than the block its first stages
// run in (its stages of a span that fills the vectors across neighbouring
// values) gives the bits of the same line among interleaved ones, whose
// stages run in stage order across the lines, on every path.
TEST(FftLines, LongSingleMixedLineEqualsInterleavedLines) {
  for (const std::int32_t length : {3 * (1 << 14), 3 * 5 * 7 * (1 << 9), 2 * 3125 * 7}) {
    const FftPlan plan = make_fft_plan(length);
    std::mt19937 random(static_cast<std::uint32_t>(length));
    std::uniform_real_distribution<double> value(-1000.0, 1000.0);
    std::vector<Complex> line(static_cast<std::size_t>(length));
    for (Complex& c : line) c = {value(random), value(random)};
    for (const int sign : {-1, +1}) {
      std::vector<Complex> pair(2 * line.size());
      for (std::size_t i = 0; i < line.size(); ++i) pair[2 * i] = pair[2 * i + 1] = line[i];
      fft_lines_on_path(LinePath::one_lane, plan, pair.data(), 2, sign);
      for (const LinePath path : {LinePath::one_lane, LinePath::two_lanes, LinePath::four_lanes}) {
        if (!line_path_available(path)) continue;
        std::vector<Complex> alone = line;
        fft_inplace_on_path(path, plan, alone.data(), sign);
        int differences = 0;
        for (std::size_t i = 0; i < line.size(); ++i) {
          differences += !same_bits(alone[i], pair[2 * i]);
        }
        EXPECT_EQ(differences, 0) << length << " sign " << sign;
      }
    }
  }
}

TEST(FftLines, ReverseBitsMatchesTheCounter) {
  for (const std::int32_t length : {1, 2, 8, 512, 1 << 12, 1 << 20}) {
    std::int32_t bits = 0;
    while ((1 << bits) < length) ++bits;
    std::int32_t r = 0;
    for (std::int32_t i = 0; i < length; ++i) {
      if (i > 0) r = next_bit_reversed(r, length);
      ASSERT_EQ(reverse_bits(i, bits), r) << length << " " << i;
    }
  }
}

}  // namespace
}  // namespace gridshift
