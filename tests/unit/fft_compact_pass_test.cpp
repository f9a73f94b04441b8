/*
 * Checks the compact pass, which keeps only loaded rows and lag slices, against a full-volume
 * reference, and the interleaved line transforms against single ones. Both sides get the same
 * random rows, and results must agree in every bit, not within a tolerance. One group of checks
 * uses a single volume; the other chains two passes over two volumes, the second pass adding to
 * the lag slices the first one left. The remaining tests cover fft_lines and the bit reversal
 * helpers.
 */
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

// ASSERT macros return from the enclosing function without a value, so it has to be void and hand
// the table back through a parameter.
void build(std::int32_t length, TwiddleTable& table) {
  ASSERT_EQ(fft_twiddles(length, table), length);
  ASSERT_TRUE(fft_extend_twiddles(length, table));
}

// Comparing bytes tells 0.0 from -0.0, which == would not.
bool same_bits(const Complex& a, const Complex& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// One problem: transform lengths, window sizes and the lags along z.
struct Problem {
  // Lags may be negative, and both ends of their range are included.
  std::int32_t lx, ly, lz;
  WindowSizes first, second;
  std::int32_t first_lag, last_lag;
};

// The compact pass must leave in every lag slice exactly (bit for bit) what
// the full-volume reference holds after its y transforms and
// combine_third_axis, for both passes; the loaded rows carry arbitrary values,
// the rest of the full volume is zero as in the tool.
// Loaded rows of random values, the same in the compact and the full volume,
// whose slices are then transformed along y as the tool's loading leaves them.
void fill_loaded_rows(ComplexVolume& compact, reference::FullVolume& full, const VolumePlan& plan,
                      std::mt19937& random) {
  std::uniform_real_distribution<double> value(-2.0, 3.0);
  for (std::int32_t z = 0; z < compact.layout.loaded_slices; ++z) {
    for (std::int32_t y = 0; y < compact.layout.loaded_rows; ++y) {
      for (std::int32_t x = 0; x < compact.lx; ++x) {
        const Complex c = {value(random), value(random)};
        // One drawn value goes to both volumes; drawing separately would make the comparison
        // meaningless.
        reference::full_row(full, z, y)[x] = c;
        loaded_row(compact, z, y)[x] = c;
      }
    }
  }
  // Only the full volume is transformed along y here. The compact one keeps its rows untransformed
  // in y, because the compact pass does that work itself.
  std::vector<Complex> scratch_columns = allocate_column_scratch(compact.ly);
  for (std::int32_t z = 0; z < compact.lz; ++z) {
    transform_slice_columns(reference::full_slice(full, z), compact.lx, compact.ly,
                            plan.y.table.data(), -1, scratch_columns.data());
  }
}

// Each combination starts from fresh volumes, since both sides are overwritten by their results.
// The generator carries on, so the cross pass sees other values than the squares pass.
void check(const Problem& p, std::uint32_t seed) {
  const VolumePlan plan = reference::make_test_plan({p.lx, p.ly, p.lz}, p.first, p.second);
  CompactLayout layout;
  // The loaded box must hold both windows, so each axis takes the larger one. Windows of 5 and 4
  // slices load 5, and lags -3 to 2 make 2 + 3 + 1 = 6 lag slices.
  layout.loaded_slices = std::max(p.first.z, p.second.z);
  layout.loaded_rows = std::max(p.first.y, p.second.y);
  layout.first_lag = p.first_lag;
  layout.lag_count = p.last_lag - p.first_lag + 1;
  std::mt19937 random(seed);
  for (const Combination pass : {Combination::squares, Combination::cross}) {
    reference::FullVolume full = reference::make_full_volume(p.lx, p.ly, p.lz);
    ComplexVolume compact = allocate_compact_volume(p.lx, p.ly, p.lz, layout);
    fill_loaded_rows(compact, full, plan, random);
    reference::combine_third_axis(full, plan, pass);
    CompactScratch scratch = allocate_compact_scratch(compact);
    transform_compact_pass(compact, plan, pass, std::span<CompactScratch>(&scratch, 1));

    int differences = 0;
    for (std::int32_t d = p.first_lag; d <= p.last_lag; ++d) {
      // The reference is circular along z, so a negative lag sits at the far end: lag -3 with lz =
      // 8 is slice 5.
      Complex* expected = reference::full_slice(full, d >= 0 ? d : p.lz + d);
      Complex* got = lag_slice(compact, d);
      for (std::int32_t i = 0; i < p.lx * p.ly; ++i) {
        // Mismatches are counted and reported once per pass, rather than one failure per element.
        if (!same_bits(expected[i], got[i])) ++differences;
      }
    }
    EXPECT_EQ(differences, 0) << "lengths " << p.lx << " " << p.ly << " " << p.lz << " pass "
                              << (pass == Combination::squares ? "squares" : "cross");
  }
}

// The columns of half h of a full volume's loaded rows, into a half volume.
void copy_half(ComplexVolume& full, ComplexVolume& half, const VolumePlan& plan, int h) {
  const std::vector<ColumnRun> runs = half_column_runs(plan, h);
  for (std::int32_t z = 0; z < full.layout.loaded_slices; ++z) {
    for (std::int32_t y = 0; y < full.layout.loaded_rows; ++y) {
      const Complex* row = loaded_row(full, z, y);
      for (const ColumnRun& run : runs) {
        // A run's from counts columns in the whole row and its to counts columns in the half row.
        std::copy(row + run.from, row + run.from + run.count, loaded_row(half, z, y) + run.to);
      }
    }
  }
}

// Runs a pass over `second` whole, or in two halves through a half volume.
void run_on(CompactPass pass, bool halves, const VolumePlan& plan,
            std::span<CompactScratch> scratches) {
  // The volume to split is the pass's own input for cross, but the second volume otherwise. The
  // pointer is taken before the loop redirects the pass to the half volume; pass is a copy, so the
  // caller's stays as it was.
  ComplexVolume* const full = pass.combination == Combination::cross ? pass.volume : pass.second;
  if (!halves) {
    run_compact_pass(pass, plan, scratches);
    return;
  }
  // One half volume serves both halves in turn, so the run on half 0 must finish before half 1 is
  // copied in. The lag slices still go to the whole volume named in the pass.
  ComplexVolume half = allocate_half_volume(plan);
  for (const int h : {0, 1}) {
    copy_half(*full, half, plan, h);
    pass.half = h;
    if (pass.combination == Combination::cross) {
      pass.volume = &half;
      pass.volume_half = true;
    } else {
      pass.second = &half;
      pass.second_half = true;
    }
    run_compact_pass(pass, plan, scratches);
  }
}

// The masked tools' passes over two volumes: pairs_and_squares reading a
// second volume, and a cross pass adding −2i times its lag values to the lag
// slices of another volume, each bit for bit what the full-volume reference
// gives (for the second, the reference's lag slices combined the same way);
// the second volume whole, or in two halves through a half volume.
void check_two_volumes(const Problem& p, std::uint32_t seed, bool halves) {
  // The order matters: the first pass assigns the lag slices, they are checked, the expected sums
  // are built from them, and only then does the cross pass change them.
  const VolumePlan plan = reference::make_test_plan({p.lx, p.ly, p.lz}, p.first, p.second);
  CompactLayout layout;
  layout.loaded_slices = std::max(p.first.z, p.second.z);
  layout.loaded_rows = std::max(p.first.y, p.second.y);
  layout.first_lag = p.first_lag;
  layout.lag_count = p.last_lag - p.first_lag + 1;
  CompactLayout loaded_only = layout;
  // The second volume supplies input only. Both passes write their lags to compact, so it needs no
  // lag slices.
  loaded_only.lag_count = 0;
  std::mt19937 random(seed);
  reference::FullVolume masks = reference::make_full_volume(p.lx, p.ly, p.lz);
  reference::FullVolume squares = reference::make_full_volume(p.lx, p.ly, p.lz);
  ComplexVolume compact = allocate_compact_volume(p.lx, p.ly, p.lz, layout);
  ComplexVolume second = allocate_compact_volume(p.lx, p.ly, p.lz, loaded_only);
  // masks mirrors compact and squares mirrors second; each pair receives identical rows.
  fill_loaded_rows(compact, masks, plan, random);
  fill_loaded_rows(second, squares, plan, random);
  reference::combine_third_axis(masks, plan, Combination::pairs_and_squares, &squares);
  CompactScratch scratch = allocate_compact_scratch(compact, ScratchVolumes::two);
  const std::span<CompactScratch> scratches(&scratch, 1);
  run_on({Combination::pairs_and_squares, &compact, &second, &compact, LagStore::assign}, halves,
         plan, scratches);

  reference::FullVolume values = reference::make_full_volume(p.lx, p.ly, p.lz);
  // The first pass is done with the second volume, so it is refilled with new rows for the cross
  // pass, matched by a new reference volume.
  fill_loaded_rows(second, values, plan, random);
  reference::combine_third_axis(values, plan, Combination::cross);
  int pair_differences = 0;
  std::vector<Complex> expected;
  for (std::int32_t d = p.first_lag; d <= p.last_lag; ++d) {
    const std::int32_t z = d >= 0 ? d : p.lz + d;
    const Complex* got = lag_slice(compact, d);
    const Complex* pairs = reference::full_slice(masks, z);
    const Complex* cross = reference::full_slice(values, z);
    for (std::int32_t i = 0; i < p.lx * p.ly; ++i) {
      if (!same_bits(pairs[i], got[i])) ++pair_differences;
      // Multiplying a + bi by -2i gives 2b - 2ai, so a cross value of 3 + 4i adds 8 to the real
      // part and -6 to the imaginary part. Starting from got rather than pairs keeps a mismatch of
      // the first pass out of the second count.
      expected.push_back({got[i].re + 2.0 * cross[i].im, got[i].im - 2.0 * cross[i].re});
    }
  }
  EXPECT_EQ(pair_differences, 0) << "lengths " << p.lx << " " << p.ly << " " << p.lz << " halves "
                                 << halves;

  run_on({Combination::cross, &second, nullptr, &compact, LagStore::subtract_twice_i}, halves, plan,
         scratches);
  int cross_differences = 0;
  // Walks expected in the order it was filled, by lag and then by element, so both loops must keep
  // the same bounds.
  std::size_t next = 0;
  for (std::int32_t d = p.first_lag; d <= p.last_lag; ++d) {
    const Complex* got = lag_slice(compact, d);
    for (std::int32_t i = 0; i < p.lx * p.ly; ++i) {
      if (!same_bits(expected[next++], got[i])) ++cross_differences;
    }
  }
  EXPECT_EQ(cross_differences, 0) << "lengths " << p.lx << " " << p.ly << " " << p.lz << " halves "
                                  << halves;
}

// Transform lengths must be powers of two, and windows must fit within them. Lags lz apart share a
// reference slice: in the second problem, -1 and 1 both compare with slice 1.
const std::vector<Problem>& problems() {
  static const std::vector<Problem> all = {
      {2, 2, 2, {1, 1, 1}, {1, 1, 1}, 0, 0},
      {2, 4, 2, {1, 2, 1}, {2, 1, 2}, -1, 1},
      {4, 2, 8, {3, 1, 5}, {2, 2, 4}, -3, 2},
      {8, 8, 4, {5, 3, 2}, {4, 6, 3}, 0, 1},
      {16, 8, 16, {9, 5, 7}, {11, 4, 9}, -8, 6},
      {64, 16, 8, {40, 9, 5}, {33, 12, 4}, -3, 3},
      {128, 32, 32, {70, 20, 16}, {64, 17, 13}, -12, 15},
  };
  return all;
}

TEST(CompactPass, LagSlicesEqualTheFullVolumeBitForBit) {
  std::uint32_t seed = 7;
  for (const Problem& problem : problems()) check(problem, seed++);
}

TEST(CompactPass, TwoVolumePassesEqualTheFullVolumeBitForBit) {
  std::uint32_t seed = 70;
  for (const bool halves : {false, true}) {
    for (const Problem& problem : problems()) check_two_volumes(problem, seed++, halves);
  }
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
        // fft_lines works in place, so each sign starts from a fresh copy of the input.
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

// For length 8 the counter must run 0, 4, 2, 6, 1, 5, 3, 7, the three bits of i read backwards.
// Length 1 has no bits and only checks index 0.
TEST(FftLines, ReverseBitsMatchesTheCounter) {
  for (const std::int32_t length : {1, 2, 8, 512, 1 << 12, 1 << 20}) {
    std::int32_t bits = 0;
    while ((1 << bits) < length) ++bits;
    std::int32_t r = 0;
    for (std::int32_t i = 0; i < length; ++i) {
      // Each step derives the reversal of i from that of i - 1, so r has to start at 0 and no
      // index may be skipped.
      if (i > 0) r = next_bit_reversed(r, length);
      ASSERT_EQ(reverse_bits(i, bits), r) << length << " " << i;
    }
  }
}

}  // namespace
}  // namespace gridshift
