/*
 * Tests combine_third_axis by running a whole three-dimensional correlation around it and
 * comparing each overlapping lag with direct sums. load packs two real windows into one complex
 * volume and transforms x and y, combine_third_axis handles z, and unload transforms y and x back.
 * The tables, line buffers and volume dimensions are shared by these steps and must agree in
 * length. The results are unscaled, so they are divided by the number of volume elements before
 * the comparison.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "fft/fft.h"
#include "fft/spectral.h"
#include "fft/third_axis.h"
#include "fft/volume.h"

namespace gridshift {
namespace {

// A window of real values, [z][y][x].
struct Window {
  WindowSizes size;
  std::vector<double> values;
  // x varies fastest and z slowest. The cast comes first so that the whole index is computed in
  // size_t, and indices must lie inside the window.
  double at(std::int32_t x, std::int32_t y, std::int32_t z) const {
    return values[(static_cast<std::size_t>(z) * size.y + y) * size.x + x];
  }
};

// Draws from the caller's generator, so two windows made in a row differ. The range is not centred
// on zero, which gives the data a nonzero mean.
Window random_window(WindowSizes size, std::mt19937& random) {
  std::uniform_real_distribution<double> value(-3.0, 5.0);
  Window window{size, std::vector<double>(static_cast<std::size_t>(size.x) * size.y * size.z)};
  for (double& v : window.values) v = value(random);
  return window;
}

struct Tables {
  TwiddleTable x, y, z;
};

// Returns the power-of-two length for n. fft_twiddles has to run first, since the extension works
// on its table and length.
std::int32_t build(std::int32_t n, TwiddleTable& table) {
  const std::int32_t length = fft_twiddles(n, table);
  EXPECT_TRUE(fft_extend_twiddles(length, table));
  return length;
}

// Packs f (real) and g (imaginary), squared or not, and transforms every
// slice along x and y.
void load(ComplexVolume& volume, const Window& f, const Window& g, bool squares,
          const Tables& tables, LineBuffers& buffers) {
  // The loops below write only inside the windows. Everything else must be zero, both to clear an
  // earlier use and to pad the data so that lags do not wrap onto each other.
  std::fill(volume.data.begin(), volume.data.end(), Complex{0.0, 0.0});
  for (std::int32_t z = 0; z < volume.lz; ++z) {
    for (std::int32_t y = 0; y < volume.ly; ++y) {
      Complex* row = volume_row(volume, z, y);
      for (std::int32_t x = 0; x < volume.lx; ++x) {
        if (x < f.size.x && y < f.size.y && z < f.size.z) {
          const double v = f.at(x, y, z);
          row[x].re = squares ? v * v : v;
        }
        if (x < g.size.x && y < g.size.y && z < g.size.z) {
          const double v = g.at(x, y, z);
          row[x].im = squares ? v * v : v;
        }
      }
      fft_inplace(volume.lx, tables.x.data(), row, -1);
    }
    // The columns of a slice can be transformed only after all its rows are done, as each column
    // takes one element from every row.
    transform_slice_columns(volume, z, tables.y.data(), -1, buffers);
  }
}

// Transforms every slice back along y and x.
void unload(ComplexVolume& volume, const Tables& tables, LineBuffers& buffers) {
  for (std::int32_t z = 0; z < volume.lz; ++z) {
    transform_slice_columns(volume, z, tables.y.data(), +1, buffers);
    for (std::int32_t y = 0; y < volume.ly; ++y) {
      fft_inplace(volume.lx, tables.x.data(), volume_row(volume, z, y), +1);
    }
  }
}

// Direct sums at displacement (dx, dy, dz) in window coordinates: window
// index i of g meets index i + d of f.
struct DirectSums {
  double squares;
  double cross;
};

DirectSums direct_sums(const Window& f, const Window& g, std::int32_t dx, std::int32_t dy,
                       std::int32_t dz) {
  DirectSums sums{0.0, 0.0};
  for (std::int32_t z = 0; z < g.size.z; ++z) {
    for (std::int32_t y = 0; y < g.size.y; ++y) {
      for (std::int32_t x = 0; x < g.size.x; ++x) {
        const std::int32_t fx = x + dx, fy = y + dy, fz = z + dz;
        // Pairs whose partner falls outside f are left out, which matches the zero padding only
        // because g is skipped there too. The squares of g must therefore also be limited to the
        // overlap by the combination.
        if (fx < 0 || fy < 0 || fz < 0 || fx >= f.size.x || fy >= f.size.y || fz >= f.size.z) {
          continue;
        }
        const double a = f.at(fx, fy, fz);
        const double b = g.at(x, y, z);
        sums.squares += a * a + b * b;
        sums.cross += a * b;
      }
    }
  }
  return sums;
}

// The larger window, plus the largest lag magnitude, which is that window less 1, plus 1: twice
// the larger window. Sizes 3 and 2 give 6, which build rounds up to 8.
std::int32_t needed(std::int32_t w1, std::int32_t w2) {
  return std::max(w1, w2) + std::max(w1, w2) - 1 + 1;
}

void check_combination(WindowSizes s1, WindowSizes s2, std::uint32_t seed) {
  std::mt19937 random(seed);
  const Window f = random_window(s1, random);
  const Window g = random_window(s2, random);
  Tables tables;
  const std::int32_t lx = build(needed(s1.x, s2.x), tables.x);
  const std::int32_t ly = build(needed(s1.y, s2.y), tables.y);
  const std::int32_t lz = build(needed(s1.z, s2.z), tables.z);
  ComplexVolume squares = allocate_volume(lx, ly, lz);
  ComplexVolume cross = allocate_volume(lx, ly, lz);
  // The same buffers serve lines along y and along z, so they are sized for the longer of the two.
  LineBuffers buffers = allocate_line_buffers(std::max(ly, lz));
  const VolumeTables volume_tables = {tables.x.data(), tables.y.data(), tables.z.data()};

  // The two passes use the same windows but differ in input: the squares pass expects squared
  // values, the cross pass plain ones. The flag given to load has to match the pass.
  load(squares, f, g, true, tables, buffers);
  combine_third_axis(squares, volume_tables, s1, s2, CombinationPass::squares, buffers);
  unload(squares, tables, buffers);
  load(cross, f, g, false, tables, buffers);
  combine_third_axis(cross, volume_tables, s1, s2, CombinationPass::cross, buffers);
  unload(cross, tables, buffers);

  // Going forward and back along an axis multiplies by its length, so the three axes together give
  // lx * ly * lz.
  const double total = static_cast<double>(lx) * ly * lz;
  // These bounds visit the displacements with at least one overlapping sample. For sizes 3 and 2
  // they are -1 to 2.
  for (std::int32_t dz = 1 - s2.z; dz < s1.z; ++dz) {
    for (std::int32_t dy = 1 - s2.y; dy < s1.y; ++dy) {
      for (std::int32_t dx = 1 - s2.x; dx < s1.x; ++dx) {
        const DirectSums expected = direct_sums(f, g, dx, dy, dz);
        // Each lag is wrapped on its own axis before the three are joined in storage order. With
        // lx = 8, dx = -1 is read from x index 7.
        const std::size_t index =
            (static_cast<std::size_t>(lag_index(dz, lz)) * ly + lag_index(dy, ly)) * lx +
            lag_index(dx, lx);
        const auto tag = ::testing::Message() << "lag " << dx << " " << dy << " " << dz;
        EXPECT_NEAR(squares.data[index].re / total, expected.squares, 1e-9) << tag;
        EXPECT_NEAR(cross.data[index].re / total, expected.cross, 1e-9) << tag;
        // Sums over real data are real, so anything left in the imaginary part would mean that the
        // packed windows were not separated properly.
        EXPECT_NEAR(squares.data[index].im / total, 0.0, 1e-9) << tag;
        EXPECT_NEAR(cross.data[index].im / total, 0.0, 1e-9) << tag;
      }
    }
  }
}

TEST(CombineThirdAxis, SumsOfSquaresAndCrossSumsMatchDirectSums) {
  const std::vector<std::pair<WindowSizes, WindowSizes>> cases = {
      {{1, 1, 1}, {1, 1, 1}},    // every length 2
      {{3, 2, 4}, {2, 3, 1}},    // Lz = 8 with an odd window
      {{5, 4, 3}, {5, 4, 3}},    // equal windows
      {{1, 6, 2}, {1, 3, 2}},    // Lx = 2
      {{7, 1, 5}, {4, 1, 2}},    // Ly = 2
      {{9, 12, 1}, {3, 5, 1}},   // Lz = 2, blocks of lines wider than one block
      {{17, 3, 3}, {16, 2, 2}},  // long x runs split into several blocks
  };
  std::uint32_t seed = 1;
  for (const auto& [first, second] : cases) {
    SCOPED_TRACE(::testing::Message() << first.x << "x" << first.y << "x" << first.z << " / "
                                      << second.x << "x" << second.y << "x" << second.z);
    // Each case gets its own seed, so its data do not depend on how much the cases before it drew.
    check_combination(first, second, seed++);
  }
}

TEST(CombineThirdAxis, ZeroDataStaysZero) {
  Tables tables;
  const std::int32_t lx = build(4, tables.x), ly = build(2, tables.y), lz = build(8, tables.z);
  ComplexVolume volume = allocate_volume(lx, ly, lz);
  LineBuffers buffers = allocate_line_buffers(std::max(ly, lz));
  const VolumeTables volume_tables = {tables.x.data(), tables.y.data(), tables.z.data()};
  // The volume goes in as allocated, without a fill, so this test also relies on allocate_volume
  // returning zeros.
  combine_third_axis(volume, volume_tables, {2, 1, 3}, {3, 1, 4}, CombinationPass::squares,
                     buffers);
  for (const Complex& c : volume.data) {
    EXPECT_EQ(c.re, 0.0);
    EXPECT_EQ(c.im, 0.0);
  }
}

}  // namespace
}  // namespace gridshift
