// The plane sources: every kind packs the same numbers the same way, the
// first data set in the real parts and the second in the imaginary parts,
// zeros beyond each window, and a masked sample of 0 packs 0 whatever its
// mapping.
#include "fft/plane_source.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "displacement/window_plan.h"

namespace gridshift {
namespace {

// Value of window `set` at (x, y, z).
double window_value(int set, std::int32_t x, std::int32_t y, std::int32_t z) {
  // The leading 1 keeps the value at the origin away from 0, so a packed sample can't pass for
  // padding. Within these small windows each position has its own value: (2, 1, 1) gives 1.5 * 113
  // = 169.5 in set 0. The factors are exact in binary, which allows comparison with EXPECT_EQ.
  return (set == 0 ? 1.5 : -0.25) * (1 + x + 10 * y + 100 * z);
}

// Fills only the window's own width, 3 for set 0 and 2 for set 1; the height comes from the number
// of rows passed. The context pointer is unused, hence the nullptr in the test below.
void read_slice(const void*, int set, std::int32_t z, std::span<double* const> rows) {
  for (std::size_t y = 0; y < rows.size(); ++y) {
    for (std::int32_t x = 0; x < (set == 0 ? 3 : 2); ++x) {
      rows[y][x] = window_value(set, x, static_cast<std::int32_t>(y), z);
    }
  }
}

TEST(PlaneSource, WindowSlicesPackValuesSquaresAndMasks) {
  // Windows of 3×2×2 and 2×3×1 values.
  const VolumePlan plan = make_volume_plan(plan_axis({3, 2}, {0, 1}), plan_axis({2, 3}, {-2, 0}),
                                           plan_axis({2, 1}, {0, 1}));
  // read_slice and the expected values have these sizes written in, so a plan with other windows
  // must stop the test here.
  ASSERT_EQ(plan.x.window.size1, 3);
  ASSERT_EQ(plan.x.window.size2, 2);
  ASSERT_EQ(plan.y.window.size1, 2);
  ASSERT_EQ(plan.y.window.size2, 3);
  ASSERT_EQ(plan.z.window.size1, 2);
  ASSERT_EQ(plan.z.window.size2, 1);
  PlaneSource source = window_slice_source(plan, {read_slice, nullptr});
  add_plane_readers(source);
  const int last = plane_readers(source) - 1;
  const std::int32_t length = 5;
  // z, y and x each run past the larger window, so the padding is checked on every axis.
  for (std::int32_t z = 0; z < 3; ++z) {
    // The plane is read once by this reader, then its rows are packed in all three ways.
    read_plane(source, last, z);
    for (std::int32_t y = 0; y < 4; ++y) {
      for (const Packing packing : {Packing::values, Packing::squares, Packing::masks}) {
        // Filled with 7 so that a zero beyond a window has to be written by the packing.
        std::vector<Complex> row(length, Complex{7.0, 7.0});
        pack_plane_row(source, last, z, y, packing, row.data(), length);
        for (std::int32_t x = 0; x < length; ++x) {
          const bool in[2] = {x < 3 && y < 2 && z < 2, x < 2 && y < 3 && z < 1};
          double expected[2];
          for (int set = 0; set < 2; ++set) {
            const double v = window_value(set, x, y, z);
            // At (2, 0, 0) the first window gives 1.5 * 3 = 4.5 and the second, only 2 wide, gives
            // 0.
            expected[set] = !in[set]                      ? 0.0
                            : packing == Packing::values  ? v
                            : packing == Packing::squares ? v * v
                                                          : 1.0;
          }
          EXPECT_EQ(row[x].re, expected[0]) << x << " " << y << " " << z;
          EXPECT_EQ(row[x].im, expected[1]) << x << " " << y << " " << z;
        }
      }
    }
  }
}

TEST(PlaneSource, StoredSamplesPackTheirMappingTimesTheScale) {
  const std::uint16_t first_rows[2][3] = {{0, 4, 9}, {1, 0, 2}};
  const std::uint16_t second_row[2] = {3, 0};
  MaskedWindows windows;
  windows.first = {3, 2, 1, {first_rows[0], first_rows[1]}, {-1.0}, {0.5}};
  // The infinite factor makes sample 3 map to infinity, and would turn sample 0 into NaN if it
  // were mapped before being masked.
  windows.second = {2, 1, 1, {second_row}, {2.0}, {std::numeric_limits<double>::infinity()}};
  PlaneSource source = stored_sample_source(windows);
  set_packing_scales(source, Packing::squares, 4.0, 2.0);
  set_packing_scales(source, Packing::values, 8.0, 0.5);
  const std::int32_t length = 4;
  std::vector<Complex> row(length);
  // Masks stay 1 whatever scales were set for the other packings.
  pack_plane_row(source, 0, 0, 0, Packing::masks, row.data(), length);
  EXPECT_EQ(row[0].re, 0.0);
  EXPECT_EQ(row[1].re, 1.0);
  EXPECT_EQ(row[2].re, 1.0);
  EXPECT_EQ(row[3].re, 0.0);
  EXPECT_EQ(row[0].im, 1.0);
  EXPECT_EQ(row[1].im, 0.0);
  pack_plane_row(source, 0, 0, 1, Packing::values, row.data(), length);
  // Sample 1 maps to -0.5 and packs as -4. Sample 2 maps to exactly 0, yet is not masked.
  EXPECT_EQ(row[0].re, (1 * 0.5 - 1.0) * 8.0);
  EXPECT_EQ(row[1].re, 0.0);
  EXPECT_EQ(row[2].re, (2 * 0.5 - 1.0) * 8.0);
  EXPECT_EQ(row[3].re, 0.0);
  EXPECT_EQ(row[0].im, 0.0);  // beyond the second window's height
  pack_plane_row(source, 0, 0, 0, Packing::squares, row.data(), length);
  EXPECT_EQ(row[0].re, 0.0);
  EXPECT_EQ(row[1].re, 1.0 * 4.0);
  EXPECT_EQ(row[2].re, 3.5 * 3.5 * 4.0);
  // A sample of 0 packs 0 even where its mapped value is not finite.
  EXPECT_TRUE(std::isinf(row[0].im));
  EXPECT_EQ(row[1].im, 0.0);
  EXPECT_EQ(row[2].im, 0.0);
  // The row still holds 4, 49 and infinity from the squares, so the zeros must overwrite them.
  pack_plane_row(source, 0, 1, 0, Packing::values, row.data(), length);
  for (const Complex& c : row) {
    EXPECT_EQ(c.re, 0.0);  // beyond both windows' depth
    EXPECT_EQ(c.im, 0.0);
  }
}

TEST(PlaneSource, SeriesFillOneRowOfOnePlane) {
  const std::vector<double> first = {1.0, -2.0, 3.0};
  const std::vector<double> second = {0.5};
  const PlaneSource source = series_source(first, second);
  // No read_plane call is needed before packing a series.
  EXPECT_FALSE(reads_planes(source));
  std::vector<Complex> row(4);
  pack_plane_row(source, 0, 0, 0, Packing::squares, row.data(), 4);
  EXPECT_EQ(row[0].re, 1.0);
  EXPECT_EQ(row[1].re, 4.0);
  EXPECT_EQ(row[2].re, 9.0);
  EXPECT_EQ(row[3].re, 0.0);
  EXPECT_EQ(row[0].im, 0.25);
  EXPECT_EQ(row[1].im, 0.0);
  pack_plane_row(source, 0, 0, 1, Packing::values, row.data(), 4);
  for (const Complex& c : row) {
    EXPECT_EQ(c.re, 0.0);
    EXPECT_EQ(c.im, 0.0);
  }
}

}  // namespace
}  // namespace gridshift
