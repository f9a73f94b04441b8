#include "fft/masked_deviation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <vector>

#include "displacement/window_plan.h"
#include "fft/compact_store.h"
#include "fft/lag_rows.h"
#include "fft/pass_steps.h"
#include "fft/plane_source.h"
#include "fft/spectral.h"

namespace gridshift {
namespace {

VolumePlan plan_of(std::int32_t n1, std::int32_t n2, std::int32_t nz, std::int32_t d) {
  const AxisPlan x = plan_axis({n1, n2}, {-d, d});
  const AxisPlan y = plan_axis({n1, n2}, {-d, d});
  // Displacements in z are held to nz - 1, the largest at which the slices still overlap: nz = 5
  // and d = 8 give -4..4.
  const AxisPlan z = plan_axis({nz, nz}, {-std::min(d, nz - 1), std::min(d, nz - 1)});
  return make_volume_plan(x, y, z);
}

TEST(MaskedDeviation, CountBoundFarBelowHalfForTheBenchSizes) {
  // A count is a whole number, so rounding the transformed result gives it exactly as long as the
  // error stays below 1/2.
  EXPECT_LT(count_rounding_bound(plan_of(128, 128, 64, 8)), 1e-3);
  EXPECT_LT(count_rounding_bound(plan_of(128, 128, 64, 16)), 1e-3);
}

TEST(MaskedDeviation, CountBoundRefusesVeryLargeWindows) {
  // 640³ windows: the worst-case bound passes 1/16; 256³ stays far below.
  EXPECT_GT(count_rounding_bound(plan_of(640, 640, 640, 1)), max_count_rounding_bound);
  EXPECT_LT(count_rounding_bound(plan_of(256, 256, 256, 1)), 1e-2);
}

struct Stack {
  std::int32_t nx, ny, nz;
  std::vector<std::uint16_t> samples;
  // Samples run along x first, then y, then z: in a 40 by 36 stack, (1, 2, 3) is sample (3 * 36 +
  // 2) * 40 + 1 = 4401. The cast of z keeps the index from being computed in 32 bits.
  std::uint16_t at(std::int32_t x, std::int32_t y, std::int32_t z) const {
    return samples[(static_cast<std::size_t>(z) * ny + y) * nx + x];
  }
};

Stack random_stack(std::int32_t nx, std::int32_t ny, std::int32_t nz, double zeros,
                   std::mt19937& random) {
  // Drawing from 1 keeps 0 out, so the share of voxels without data is set by zeros alone.
  std::uniform_int_distribution<int> sample(1, 4000);
  std::bernoulli_distribution zero(zeros);
  Stack stack{nx, ny, nz, std::vector<std::uint16_t>(static_cast<std::size_t>(nx) * ny * nz)};
  for (std::uint16_t& s : stack.samples)
    s = zero(random) ? 0 : static_cast<std::uint16_t>(sample(random));
  return stack;
}

// The rows point into stack.samples, so the stack must outlive the window. A sample s stands for s
// * step + base, as in the direct sums.
MaskedWindow whole_window(const Stack& stack, double base, double step) {
  MaskedWindow window;
  window.width = stack.nx;
  window.height = stack.ny;
  window.depth = stack.nz;
  for (std::int32_t z = 0; z < stack.nz; ++z) {
    window.bases.push_back(base);
    window.steps.push_back(step);
    for (std::int32_t y = 0; y < stack.ny; ++y) {
      window.rows.push_back(
          &stack.samples[(static_cast<std::size_t>(z) * stack.ny + y) * stack.nx]);
    }
  }
  return window;
}

struct Line {
  std::int32_t dx, dy, dz;
  std::uint64_t pairs;
  double rms;
};

// The lines masked_deviations writes, read back.
std::vector<Line> masked_lines(const VolumePlan& plan, const MaskedWindows& windows) {
  std::FILE* stream = std::tmpfile();
  EXPECT_NE(stream, nullptr);
  masked_deviations(plan, windows, 3, stream);
  std::rewind(stream);
  std::vector<Line> lines;
  Line line{};
  unsigned long pairs = 0;
  while (std::fscanf(stream, "%d\t%d\t%d\t%lu\t%lf\n", &line.dx, &line.dy, &line.dz, &pairs,
                     &line.rms) == 5) {
    line.pairs = pairs;
    lines.push_back(line);
  }
  EXPECT_NE(std::feof(stream), 0);
  std::fclose(stream);
  return lines;
}

// The lines of two whole 40×36×20 stacks over ±3 against the direct sums:
// the same displacements in the same order, pair counts exact, mean squares
// within the transforms' rounding. Returns the direct pair counts in line
// order.
std::vector<std::uint64_t> expect_direct_lines(const Stack& a, const Stack& b) {
  const std::int32_t d = 3;
  const VolumePlan real_plan = make_volume_plan(
      plan_axis({40, 40}, {-d, d}), plan_axis({36, 36}, {-d, d}), plan_axis({20, 20}, {-d, d}));
  // Whole stacks as windows: the range reaches every voxel but the edges, and
  // window coordinates differ from data coordinates only by the shift.
  const WindowBoxes boxes = window_boxes(real_plan);
  EXPECT_EQ(boxes.first.x.first, 0);
  EXPECT_EQ(boxes.first.x.end, 40);
  const std::vector<Line> lines =
      masked_lines(real_plan, {whole_window(a, -5.0, 0.5), whole_window(b, 3.0, 0.5)});
  std::vector<std::uint64_t> counts;
  std::size_t next = 0;
  for (std::int32_t dz = -d; dz <= d; ++dz) {
    for (std::int32_t dy = -d; dy <= d; ++dy) {
      for (std::int32_t dx = -d; dx <= d; ++dx) {
        std::uint64_t pairs = 0;
        double sum = 0.0;
        for (std::int32_t z = std::max(0, -dz); z < std::min(20, 20 - dz); ++z) {
          for (std::int32_t y = std::max(0, -dy); y < std::min(36, 36 - dy); ++y) {
            for (std::int32_t x = std::max(0, -dx); x < std::min(40, 40 - dx); ++x) {
              const std::uint16_t s2 = b.at(x, y, z);
              const std::uint16_t s1 = a.at(x + dx, y + dy, z + dz);
              if (s1 == 0 || s2 == 0) continue;
              ++pairs;
              const double diff = (s1 * 0.5 - 5.0) - (s2 * 0.5 + 3.0);
              sum += diff * diff;
            }
          }
        }
        counts.push_back(pairs);
        if (next >= lines.size()) {
          ADD_FAILURE() << "too few lines";
          return counts;
        }
        const Line& line = lines[next++];
        EXPECT_EQ(line.dx, dx);
        EXPECT_EQ(line.dy, dy);
        EXPECT_EQ(line.dz, dz);
        EXPECT_EQ(line.pairs, pairs);
        const double expected = sum / static_cast<double>(pairs);
        // The transforms' rounding, and the printed six decimals.
        EXPECT_NEAR(line.rms * line.rms, expected, 1e-9 * 2000.0 * 2000.0 + 1e-6 * line.rms);
      }
    }
  }
  EXPECT_EQ(next, lines.size());
  return counts;
}

// Pair counts and mean squares of the direct sums, on stacks large enough
// that an inexact count would show.
TEST(MaskedDeviation, CountsExactAndValuesCloseOnLargerStacks) {
  std::mt19937 random(7);
  const Stack a = random_stack(40, 36, 20, 0.3, random);
  const Stack b = random_stack(40, 36, 20, 0.5, random);
  expect_direct_lines(a, b);
}

// The overlap of two 40×36×20 stacks at (dx, dy, dz).
std::uint64_t stack_overlap(std::int32_t dx, std::int32_t dy, std::int32_t dz) {
  const auto along = [](std::int32_t n, std::int32_t e) {
    return static_cast<std::uint64_t>(std::min(n, n + e) - std::max(0, e));
  };
  return along(40, dx) * along(36, dy) * along(20, dz);
}

// Stacks in which every sample holds data take the summed tables' path: the
// counts are the overlaps, the values those of the direct sums. One sample
// of 0 in the first stack takes the general path again: the counts drop by
// one exactly where that sample meets the second stack.
TEST(MaskedDeviation, FullWindowsCountTheOverlapsAndOneZeroSampleIsLeftOut) {
  std::mt19937 random(9);
  Stack a = random_stack(40, 36, 20, 0.0, random);
  const Stack b = random_stack(40, 36, 20, 0.0, random);
  const std::vector<std::uint64_t> full = expect_direct_lines(a, b);
  std::size_t next = 0;
  for (std::int32_t dz = -3; dz <= 3; ++dz) {
    for (std::int32_t dy = -3; dy <= 3; ++dy) {
      for (std::int32_t dx = -3; dx <= 3; ++dx) {
        ASSERT_LT(next, full.size());
        EXPECT_EQ(full[next++], stack_overlap(dx, dy, dz));
      }
    }
  }
  // Sample (1, 2, 0) of the first stack meets the second stack's (1 - dx,
  // 2 - dy, -dz): for dx <= 1, dy <= 2, dz <= 0.
  a.samples[(static_cast<std::size_t>(0) * 36 + 2) * 40 + 1] = 0;
  const std::vector<std::uint64_t> gap = expect_direct_lines(a, b);
  next = 0;
  for (std::int32_t dz = -3; dz <= 3; ++dz) {
    for (std::int32_t dy = -3; dy <= 3; ++dy) {
      for (std::int32_t dx = -3; dx <= 3; ++dx) {
        ASSERT_LT(next, gap.size());
        const bool meets = dx <= 1 && dy <= 2 && dz <= 0;
        EXPECT_EQ(gap[next++], stack_overlap(dx, dy, dz) - (meets ? 1 : 0));
      }
    }
  }
}

// The values taken as numbers (the Python module's sink) on full windows:
// every displacement's pair count the overlap, its deviation the one its
// line prints and, bit for bit, the one of shiftdev3-fft's steps over the
// same values.
TEST(MaskedDeviation, FullWindowsGiveTheLinesValuesToArrays) {
  std::mt19937 random(13);
  const Stack a = random_stack(40, 36, 20, 0.0, random);
  const Stack b = random_stack(40, 36, 20, 0.0, random);
  const std::int32_t d = 3;
  const VolumePlan plan = make_volume_plan(
      plan_axis({40, 40}, {-d, d}), plan_axis({36, 36}, {-d, d}), plan_axis({20, 20}, {-d, d}));
  const MaskedWindows windows = {whole_window(a, 1.0, 2.0), whole_window(b, 0.0, 2.0)};
  const std::vector<Line> lines = masked_lines(plan, windows);
  std::vector<double> rms(lines.size());
  std::vector<std::int64_t> pairs(lines.size());
  masked_deviations(plan, windows, 3, LagSink(rms.data(), pairs.data()));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(7 * 7 * 7));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Line& line = lines[i];
    EXPECT_EQ(static_cast<std::uint64_t>(pairs[i]), stack_overlap(line.dx, line.dy, line.dz));
    EXPECT_EQ(static_cast<std::uint64_t>(pairs[i]), line.pairs);
    EXPECT_NEAR(rms[i], line.rms, 5e-7) << i;
  }
  std::vector<double> plain(lines.size());
  PlaneSource source = stored_window_slice_source(plan, windows);
  run_in_memory(plan, source, shiftdev3_fft_passes, {shiftdev3_fft_passes.lines}, 3,
                LagSink(plain.data(), nullptr));
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(rms[i], plain[i]) << i;
}

// The pair counts of direct sums over two whole stacks at displacement d.
std::uint64_t direct_pairs(const Stack& a, const Stack& b, std::int32_t dx, std::int32_t dy,
                           std::int32_t dz) {
  std::uint64_t pairs = 0;
  for (std::int32_t z = std::max(0, -dz); z < std::min(b.nz, a.nz - dz); ++z) {
    for (std::int32_t y = std::max(0, -dy); y < std::min(b.ny, a.ny - dy); ++y) {
      for (std::int32_t x = std::max(0, -dx); x < std::min(b.nx, a.nx - dx); ++x) {
        pairs += a.at(x + dx, y + dy, z + dz) != 0 && b.at(x, y, z) != 0;
      }
    }
  }
  return pairs;
}

// Values that are not finite, or whose squares overflow, would leave no
// deviation finite: the run ends with the message instead.
TEST(MaskedDeviationDeathTest, ValuesNotFiniteOrTooLargeAreRefused) {
  std::mt19937 random(11);
  const Stack a = random_stack(9, 7, 5, 0.3, random);
  const Stack b = random_stack(9, 7, 5, 0.4, random);
  const std::int32_t d = 2;
  const VolumePlan plan = make_volume_plan(plan_axis({9, 9}, {-d, d}), plan_axis({7, 7}, {-d, d}),
                                           plan_axis({5, 5}, {-d, d}));
  for (const double step :
       {std::numeric_limits<double>::infinity(), 1e200, std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_EXIT(masked_lines(plan, {whole_window(a, 0.0, step), whole_window(b, 1.0, 1.0)}),
                ::testing::ExitedWithCode(1),
                "values not finite or too large for Fourier transforms.")
        << step;
  }
}

// Where the data agree the sum of squared deviations is a rounding residue of
// the size of the squares; it prints as 0.
TEST(MaskedDeviation, AStackAgainstItselfGivesZeroAtNoDisplacement) {
  std::mt19937 random(5);
  const Stack a = random_stack(40, 36, 20, 0.2, random);
  const std::int32_t d = 3;
  const VolumePlan plan = make_volume_plan(
      plan_axis({40, 40}, {-d, d}), plan_axis({36, 36}, {-d, d}), plan_axis({20, 20}, {-d, d}));
  for (const double base : {0.0, 1000.0, -3.5}) {
    const std::vector<Line> lines =
        masked_lines(plan, {whole_window(a, base, 0.5), whole_window(a, base, 0.5)});
    bool found = false;
    for (const Line& line : lines) {
      if (line.dx != 0 || line.dy != 0 || line.dz != 0) continue;
      found = true;
      EXPECT_EQ(line.pairs, direct_pairs(a, a, 0, 0, 0));
      EXPECT_EQ(line.rms, 0.0) << base;
    }
    EXPECT_TRUE(found);
  }
}

}  // namespace
}  // namespace gridshift
