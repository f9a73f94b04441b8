/*
 * Checks the pass over planes kept in files against a direct sum over the two volumes. The fixture
 * transforms each packed plane along x and y and stores it, combine_plane_files covers the z
 * direction and the combination of the two families, and the fixture then loads the first family
 * and transforms back along x and y. No step divides by a length, so the direct sum is scaled up
 * instead. Lags are circular on both sides of the comparison.
 */
#include "outofcore/disk_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "fft/pass_steps.h"
#include "tests/reference/full_volume.h"

namespace gridshift {
namespace {

namespace fs = std::filesystem;

using TransformLengths = reference::WindowSizes;
using reference::WindowSizes;

// Both windows start at the origin and must fit within the lengths; they need no padding, because
// the expected values wrap around as well.
struct Case {
  TransformLengths lengths;
  WindowSizes first;
  WindowSizes second;
};

// Window values: f in the first window, g in the second, 0 elsewhere;
// element (x, y, z) at (z·Ly + y)·Lx + x.
struct Volumes {
  std::vector<double> f, g;
};

std::size_t at(TransformLengths l, std::int64_t x, std::int64_t y, std::int64_t z) {
  // A negative index has a negative remainder, hence the added n: with lengths {2, 4, 8}, (-1, 5,
  // 2) wraps to (1, 1, 2), element (2·4 + 1)·2 + 1 = 19.
  auto wrap = [](std::int64_t i, std::int32_t n) { return ((i % n) + n) % n; };
  return (static_cast<std::size_t>(wrap(z, l.z)) * l.y + wrap(y, l.y)) * l.x + wrap(x, l.x);
}

// Tests upper bounds only, so a negative coordinate would pass; direct_sum wraps shifted
// coordinates before it asks.
bool inside(WindowSizes w, std::int32_t x, std::int32_t y, std::int32_t z) {
  return x < w.x && y < w.y && z < w.z;
}

Volumes random_volumes(const Case& c, unsigned seed, bool zero) {
  std::mt19937 engine(seed);
  std::uniform_real_distribution<double> value(-3.0, 5.0);
  const TransformLengths l = c.lengths;
  Volumes v{std::vector<double>(std::size_t(l.x) * l.y * l.z),
            std::vector<double>(std::size_t(l.x) * l.y * l.z)};
  for (std::int32_t z = 0; z < l.z; ++z) {
    for (std::int32_t y = 0; y < l.y; ++y) {
      for (std::int32_t x = 0; x < l.x; ++x) {
        if (inside(c.first, x, y, z) && !zero) v.f[at(l, x, y, z)] = value(engine);
        if (inside(c.second, x, y, z) && !zero) v.g[at(l, x, y, z)] = value(engine);
      }
    }
  }
  return v;
}

// Circular sum over x of (f(x) - g(x - d))² restricted to both supports,
// times the product of the lengths (the unnormalised inverse transform).
double direct_sum(const Case& c, const Volumes& v, std::int32_t dx, std::int32_t dy,
                  std::int32_t dz) {
  const TransformLengths l = c.lengths;
  double sum = 0.0;
  for (std::int32_t z = 0; z < l.z; ++z) {
    for (std::int32_t y = 0; y < l.y; ++y) {
      for (std::int32_t x = 0; x < l.x; ++x) {
        const auto zw = ((z - dz) % l.z + l.z) % l.z;
        const auto yw = ((y - dy) % l.y + l.y) % l.y;
        const auto xw = ((x - dx) % l.x + l.x) % l.x;
        const double f = v.f[at(l, x, y, z)];
        const double g = v.g[at(l, x - dx, y - dy, z - dz)];
        const bool s1 = inside(c.first, x, y, z);
        const bool s2 = inside(c.second, xw, yw, zw);
        // Each square is masked by the other volume's window, and f and g are 0 outside their own,
        // so a point counts only where both windows cover it. There f = 3 and g = 1 add 9 + 1 - 6
        // = 4.
        sum += f * f * s2 + s1 * g * g - 2.0 * f * g;
      }
    }
  }
  return sum * l.x * l.y * l.z;
}

class CombinePlaneFilesTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    // The process id keeps concurrent test processes apart; clearing the path first drops files
    // left under a reused id.
    directory_ = fs::temp_directory_path() / ("disk_store_test." + std::to_string(::getpid()));
    fs::remove_all(directory_);
    fs::create_directories(directory_);
  }
  void TearDown() override { fs::remove_all(directory_); }

  // Runs the pass on the packed volumes and returns family 1 transformed back
  // along y and x, element (x, y, z) as above.
  std::vector<double> run(const Case& c, const Volumes& v) {
    const TransformLengths l = c.lengths;
    const VolumePlan plan = reference::make_test_plan(l, c.first, c.second);
    DiskRows rows = allocate_disk_rows(plan);
    const PlaneFiles files = {make_plane_family(directory_.string(), '1', l.z),
                              make_plane_family(directory_.string(), '2', l.z)};
    std::vector<Complex> line(std::max(l.y, l.z));
    auto transform_plane = [&](RowTable<Complex>& set, int sign) {
      for (std::int32_t y = 0; y < l.y; ++y) fft_inplace(plan.x.fft, set.rows[y], sign);
      for (std::int32_t x = 0; x < l.x; ++x) {
        // A column is spread over the row arrays, so it is gathered into contiguous storage for
        // the transform.
        for (std::int32_t y = 0; y < l.y; ++y) line[y] = set.rows[y][x];
        fft_inplace(plan.y.fft, line.data(), sign);
        for (std::int32_t y = 0; y < l.y; ++y) set.rows[y][x] = line[y];
      }
    };
    for (std::int32_t z = 0; z < l.z; ++z) {
      for (std::int32_t y = 0; y < l.y; ++y) {
        for (std::int32_t x = 0; x < l.x; ++x) {
          const double f = v.f[at(l, x, y, z)], g = v.g[at(l, x, y, z)];
          // One complex transform carries two real volumes: f = 2, g = -1 store {4, 1} here and
          // {2, -1} below. Every element is rewritten, as the rows still hold the previous plane's
          // spectrum.
          rows.first.rows[y][x] = {f * f, g * g};
          rows.second.rows[y][x] = {f, g};
        }
      }
      transform_plane(rows.first, -1);
      transform_plane(rows.second, -1);
      store_plane(files.first, l.x, l.y, z, rows.first.rows);
      store_plane(files.second, l.x, l.y, z, rows.second.rows);
    }
    combine_plane_files(plan, shiftdev3_disk_passes.steps[0], files, rows);
    std::vector<double> result(std::size_t(l.x) * l.y * l.z);
    for (std::int32_t z = 0; z < l.z; ++z) {
      load_plane(files.first, l.x, l.y, z, rows.first.rows);
      transform_plane(rows.first, +1);
      for (std::int32_t y = 0; y < l.y; ++y) {
        for (std::int32_t x = 0; x < l.x; ++x) {
          result[at(l, x, y, z)] = rows.first.rows[y][x].re;
          // The summed deviation is real, so only rounding may remain here.
          EXPECT_NEAR(rows.first.rows[y][x].im, 0.0, 1e-7) << x << " " << y << " " << z;
        }
      }
    }
    return result;
  }

  fs::path directory_;
};

TEST_P(CombinePlaneFilesTest, GivesTheSummedSquaredDeviationAtEveryLag) {
  const Case c = GetParam();
  const Volumes v = random_volumes(c, 7, false);
  const std::vector<double> result = run(c, v);
  const TransformLengths l = c.lengths;
  for (std::int32_t dz = 0; dz < l.z; ++dz) {
    for (std::int32_t dy = 0; dy < l.y; ++dy) {
      for (std::int32_t dx = 0; dx < l.x; ++dx) {
        const double want = direct_sum(c, v, dx, dy, dz);
        EXPECT_NEAR(result[at(l, dx, dy, dz)], want, 1e-9 * (1.0 + std::abs(want)))
            << "lag " << dx << " " << dy << " " << dz;
      }
    }
  }
}

TEST_P(CombinePlaneFilesTest, ZeroStacksLeaveZero) {
  const Case c = GetParam();
  const std::vector<double> result = run(c, random_volumes(c, 1, true));
  for (const double value : result) EXPECT_EQ(value, 0.0);
}

// In the first case only lag 0 overlaps, giving 8·(f - g)², and the other lags give 0. In the
// fourth, windows of 4 and 3 on an x length of 4 make lag 3 coincide with lag -1, so wrapped
// overlaps are summed.
INSTANTIATE_TEST_SUITE_P(Lengths, CombinePlaneFilesTest,
                         ::testing::Values(Case{{2, 2, 2}, {1, 1, 1}, {1, 1, 1}},
                                           Case{{2, 4, 8}, {1, 3, 5}, {2, 2, 2}},
                                           Case{{8, 2, 4}, {5, 1, 2}, {3, 2, 3}},
                                           Case{{4, 8, 2}, {4, 6, 2}, {3, 5, 1}},
                                           Case{{8, 8, 4}, {6, 3, 2}, {4, 8, 3}},
                                           Case{{16, 4, 8}, {9, 2, 4}, {7, 3, 7}}));

}  // namespace
}  // namespace gridshift
