#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <span>
#include <vector>

#include "fft/compact_pass.h"
#include "fft/fft.h"
#include "fft/fft_lines.h"
#include "fft/lines.h"
#include "fft/volume.h"
#include "tests/reference/full_volume.h"

namespace gridshift {
namespace {

using reference::WindowSizes;

void build(std::int32_t length, TwiddleTable& table) {
  ASSERT_EQ(fft_twiddles(length, table), length);
  ASSERT_TRUE(fft_extend_twiddles(length, table));
}

bool same_bits(const Complex& a, const Complex& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// One problem: transform lengths, window sizes and the lags along z.
struct Problem {
  std::int32_t lx, ly, lz;
  WindowSizes first, second;
  std::int32_t first_lag, last_lag;
};

// The compact pass must leave in every lag slice exactly (bit for bit) what
// the full-volume reference holds after its y transforms and
// combine_third_axis, for both passes; the loaded rows carry arbitrary values,
// the rest of the full volume is zero as in the tool.
void check(const Problem& p, std::uint32_t seed) {
  const VolumePlan plan = reference::make_test_plan({p.lx, p.ly, p.lz}, p.first, p.second);
  CompactLayout layout;
  layout.loaded_slices = std::max(p.first.z, p.second.z);
  layout.loaded_rows = std::max(p.first.y, p.second.y);
  layout.first_lag = p.first_lag;
  layout.lag_count = p.last_lag - p.first_lag + 1;
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> value(-2.0, 3.0);
  for (const Combination pass : {Combination::squares, Combination::cross}) {
    reference::FullVolume full = reference::make_full_volume(p.lx, p.ly, p.lz);
    ComplexVolume compact = allocate_compact_volume(p.lx, p.ly, p.lz, layout);
    for (std::int32_t z = 0; z < layout.loaded_slices; ++z) {
      for (std::int32_t y = 0; y < layout.loaded_rows; ++y) {
        for (std::int32_t x = 0; x < p.lx; ++x) {
          const Complex c = {value(random), value(random)};
          reference::full_row(full, z, y)[x] = c;
          loaded_row(compact, z, y)[x] = c;
        }
      }
    }
    std::vector<Complex> scratch_columns = allocate_column_scratch(p.ly);
    for (std::int32_t z = 0; z < p.lz; ++z) {
      transform_slice_columns(reference::full_slice(full, z), p.lx, p.ly, plan.y.table.data(), -1,
                              scratch_columns.data());
    }
    reference::combine_third_axis(full, plan, pass);
    CompactScratch scratch = allocate_compact_scratch(compact);
    transform_compact_pass(compact, plan, pass, std::span<CompactScratch>(&scratch, 1));

    int differences = 0;
    for (std::int32_t d = p.first_lag; d <= p.last_lag; ++d) {
      Complex* expected = reference::full_slice(full, d >= 0 ? d : p.lz + d);
      Complex* got = lag_slice(compact, d);
      for (std::int32_t i = 0; i < p.lx * p.ly; ++i) {
        if (!same_bits(expected[i], got[i])) ++differences;
      }
    }
    EXPECT_EQ(differences, 0) << "lengths " << p.lx << " " << p.ly << " " << p.lz << " pass "
                              << (pass == Combination::squares ? "squares" : "cross");
  }
}

TEST(CompactPass, LagSlicesEqualTheFullVolumeBitForBit) {
  const std::vector<Problem> problems = {
      {2, 2, 2, {1, 1, 1}, {1, 1, 1}, 0, 0},
      {2, 4, 2, {1, 2, 1}, {2, 1, 2}, -1, 1},
      {4, 2, 8, {3, 1, 5}, {2, 2, 4}, -3, 2},
      {8, 8, 4, {5, 3, 2}, {4, 6, 3}, 0, 1},
      {16, 8, 16, {9, 5, 7}, {11, 4, 9}, -8, 6},
      {64, 16, 8, {40, 9, 5}, {33, 12, 4}, -3, 3},
      {128, 32, 32, {70, 20, 16}, {64, 17, 13}, -12, 15},
  };
  std::uint32_t seed = 7;
  for (const Problem& problem : problems) check(problem, seed++);
}

TEST(FftLines, InterleavedLinesEqualSeparateTransforms) {
  for (const std::int32_t length : {2, 4, 8, 32, 256}) {
    TwiddleTable table;
    build(length, table);
    for (const std::int32_t lines : {1, 2, 4, 8}) {
      std::mt19937 random(static_cast<std::uint32_t>(length * 10 + lines));
      std::uniform_real_distribution<double> value(-1.0, 1.0);
      std::vector<Complex> interleaved(static_cast<std::size_t>(length) * lines);
      for (Complex& c : interleaved) c = {value(random), value(random)};
      for (const int sign : {-1, +1}) {
        std::vector<Complex> data = interleaved;
        fft_lines(length, table.data(), data.data(), lines, sign);
        for (std::int32_t b = 0; b < lines; ++b) {
          std::vector<Complex> line(static_cast<std::size_t>(length));
          for (std::int32_t i = 0; i < length; ++i) line[i] = interleaved[i * lines + b];
          fft_inplace(length, table.data(), line.data(), sign);
          for (std::int32_t i = 0; i < length; ++i) {
            EXPECT_TRUE(same_bits(line[i], data[i * lines + b]))
                << length << " " << lines << " " << b << " " << i;
          }
        }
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
