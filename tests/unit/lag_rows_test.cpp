// The way out: emit_lag_rows writes, for every lag of a grid in line order,
// exactly the line printf would give the tool's fields (formatted in pieces
// on all threads), whatever the line kind and the number of fields.
#include "fft/lag_rows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "displacement/window_plan.h"

namespace gridshift {
namespace {

// A grid of the given ranges, the lag values of row r at lags[r] (Lx values).
struct Case {
  LagGrid grid;
  std::vector<std::vector<Complex>> lags;
  // One value for each displacement of the whole grid, in line order and without gaps between
  // rows, unlike the rows of lags, which are padded to Lx values.
  std::vector<double> kept;
};

// Builds a grid with reproducible random values. The real parts are a whole number from 0 to 5
// times lengths plus a disturbance below 1e-6, so dividing and rounding gives the number back; 0
// stands for a lag without pairs.
Case random_case(AxisPlan x, AxisPlan y, AxisPlan z, int fields, std::uint32_t seed) {
  const std::int32_t lx = static_cast<std::int32_t>(power_of_two_at_least(x.needed));
  Case c{{x, y, z, lx, fields, static_cast<double>(lx) * 8 * 4}, {}, {}};
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> value(-3.0, 400.0);
  std::uniform_int_distribution<int> pairs(0, 5);
  for (std::size_t r = 0; r < lag_row_count(c.grid); ++r) {
    std::vector<Complex> row(static_cast<std::size_t>(lx));
    for (Complex& v : row)
      v = {pairs(random) * c.grid.lengths + value(random) * 1e-9, value(random)};
    c.lags.push_back(row);
  }
  for (std::int64_t i = 0; i < x.count * static_cast<std::int64_t>(lag_row_count(c.grid)); ++i) {
    c.kept.push_back(pairs(random) * c.grid.lengths + value(random));
  }
  return c;
}

std::string emitted(const Case& c, const LineValues& values) {
  std::FILE* stream = std::tmpfile();
  EXPECT_NE(stream, nullptr);
  emit_lag_rows(stream, c.grid, values, 0, lag_row_count(c.grid),
                [&](std::size_t row) { return c.lags[row].data(); });
  // The position after writing is the number of bytes written. The rewind that follows is also
  // required between writing and reading on the same stream.
  std::string text(static_cast<std::size_t>(std::ftell(stream)), '\0');
  std::rewind(stream);
  EXPECT_EQ(std::fread(text.data(), 1, text.size(), stream), text.size());
  std::fclose(stream);
  return text;
}

// The lines by snprintf, one displacement at a time.
std::string expected(const Case& c, const LineValues& values) {
  const LagGrid& g = c.grid;
  std::string text;
  // The largest double takes 309 digits before the point with %lf, so 512 characters hold any
  // value together with three fields.
  char line[512];
  std::size_t index = 0;
  for (std::int32_t dz = g.z.first_lag; dz <= g.z.last_lag; ++dz) {
    for (std::int32_t dy = g.y.first_lag; dy <= g.y.last_lag; ++dy) {
      // Rows run through y first and then z: with 9 lags in y, the second z lag starts at row 9.
      const std::size_t row =
          static_cast<std::size_t>((dz - g.z.first_lag) * g.y.count + (dy - g.y.first_lag));
      // The index advances in the loop header, so a lag that is skipped below still uses up its
      // place in kept.
      for (std::int32_t dx = g.x.first_lag; dx <= g.x.last_lag; ++dx, ++index) {
        const Complex v = c.lags[row][static_cast<std::size_t>(lag_index(dx, g.x_length))];
        std::string fields = std::to_string(dx + g.x.shift) + "\t";
        if (g.fields >= 2) fields += std::to_string(dy + g.y.shift) + "\t";
        if (g.fields >= 3) fields += std::to_string(dz + g.z.shift) + "\t";
        if (values.kind == LineKind::pairs_and_sums) {
          const double pairs =
              std::nearbyint((values.kept != nullptr ? values.kept[index] : v.re) / g.lengths);
          // Written as a negation so that a count that is not a number is skipped as well as one
          // below 1.
          if (!(pairs >= 1.0)) continue;
          double sum = v.im * values.unscale;
          // A mean at or below the floor prints as zero. Without the isfinite test a sum of minus
          // infinity would count as below the floor and be hidden as zero.
          if (std::isfinite(sum) && sum / g.lengths / pairs <= values.floor) sum = 0.0;
          std::snprintf(line, sizeof line, "%s%lu\t%lf\n", fields.c_str(),
                        static_cast<unsigned long>(pairs), rms_from_sum(sum, pairs, g.lengths));
        } else {
          const double sum =
              values.kind == LineKind::deviation ? v.re : values.kept[index] - 2.0 * v.re;
          // The number of pairs in x goes to rms_from_sum by itself; the overlaps in y and z are
          // multiplied into the scale together with lengths.
          const double scale = window_overlap(g.y, dy) * (window_overlap(g.z, dz) * g.lengths);
          std::snprintf(line, sizeof line, "%s%lf\n", fields.c_str(),
                        rms_from_sum(sum, window_overlap(g.x, dx), scale));
        }
        text += line;
      }
    }
  }
  return text;
}

// Compares whole texts, so a missing, extra or misplaced line fails as well as a wrong digit.
TEST(LagRows, EveryKindWritesThePrintfLinesInOrder) {
  // Rows longer than a piece, rows of one lag, negative and shifted lags.
  const AxisPlan long_x = plan_axis({400, 300}, {-299, 399});
  const AxisPlan short_x = plan_axis({5, 3}, {1, 3});
  const AxisPlan y = plan_axis({6, 4}, {-3, 5});
  const AxisPlan z = plan_axis({3, 3}, {-1, 1});
  const AxisPlan one = plan_axis({1, 1}, {0, 0});
  std::uint32_t seed = 1;
  for (const AxisPlan& x : {long_x, short_x}) {
    for (const int fields : {1, 2, 3}) {
      // An axis without a field of its own gets the plan with the single lag 0; otherwise several
      // lines would carry the same displacement. Each case takes a new seed.
      const Case c = random_case(x, fields >= 2 ? y : one, fields >= 3 ? z : one, fields, seed++);
      const auto tag = ::testing::Message() << x.count << " lags, " << fields << " fields";
      const LineValues deviation{LineKind::deviation};
      EXPECT_EQ(emitted(c, deviation), expected(c, deviation)) << tag;
      const LineValues kept{LineKind::kept_minus_twice, c.kept.data()};
      EXPECT_EQ(emitted(c, kept), expected(c, kept)) << tag;
      // The null pointer makes the counts come from the real parts, and sums are halved before the
      // floor of 1e-3 applies.
      const LineValues pairs{LineKind::pairs_and_sums, nullptr, 0.5, 1e-3};
      EXPECT_EQ(emitted(c, pairs), expected(c, pairs)) << tag;
      // Here the counts come from kept. The random sums go down to -3, so a floor of 0 turns the
      // negative ones into zero.
      const LineValues pairs_kept{LineKind::pairs_and_sums, c.kept.data(), 2.0, 0.0};
      EXPECT_EQ(emitted(c, pairs_kept), expected(c, pairs_kept)) << tag;
    }
  }
}

}  // namespace
}  // namespace gridshift
