#include "placement/tile_pairs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace gridshift {
namespace {

constexpr std::int32_t int_min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t int_max = std::numeric_limits<std::int32_t>::max();

std::vector<TilePair> overlapping_pairs(const std::vector<TileBox>& boxes, std::int32_t radius) {
  std::vector<TilePair> pairs;
  for_each_overlapping_pair(boxes, radius, [&](const TilePair& pair) { pairs.push_back(pair); });
  return pairs;
}

// Two tiles that differ only along x: the first of width 10, the second of
// width 4, both 5 x 3 otherwise; the second placed at x = offset.
struct AxisCase {
  std::int32_t offset;
  std::int32_t radius;
  bool overlaps;
  std::int32_t d1;
  std::int32_t d2;
};

TEST(TilePairs, RangeAroundNominalCutToHalfTheNominalOverlap) {
  const AxisCase cases[] = {
      {5, 2, true, 3, 7},     // well inside
      {0, 0, true, 0, 0},     // radius 0: the nominal displacement alone
      {9, 0, true, 9, 9},     // one column overlaps
      {10, 0, false, 0, 0},   // touching without overlap
      {-3, 0, true, -3, -3},  // the second's last column on the first's first
      {-4, 5, false, 0, 0},   // no overlap at the nominal offset, whatever the radius
      {8, 4, true, 4, 9},     // cut at n1 - 1
      {-2, 4, true, -3, 2},   // cut at 1 - n2
      {6, 5, true, 1, 8},     // 4 overlap: cut where 2 are left
      {3, int_max, true, -2, 8},
  };
  for (const AxisCase& c : cases) {
    const std::vector<TileBox> boxes = {{{0, 0, 0}, {10, 5, 3}}, {{c.offset, 0, 0}, {4, 5, 3}}};
    const std::vector<TilePair> pairs = overlapping_pairs(boxes, c.radius);
    ASSERT_EQ(pairs.size(), c.overlaps ? 1u : 0u) << "offset " << c.offset;
    if (!c.overlaps) continue;
    EXPECT_EQ(pairs[0].first, 0);
    EXPECT_EQ(pairs[0].second, 1);
    EXPECT_EQ(pairs[0].range[0].d1, c.d1) << "offset " << c.offset;
    EXPECT_EQ(pairs[0].range[0].d2, c.d2) << "offset " << c.offset;
    // y and z: equal sizes 5 and 3, nominal 0: -radius .. radius within
    // -2 .. 2 and -1 .. 1, where 3 and 2 positions overlap.
    const std::int64_t r = c.radius;
    EXPECT_EQ(pairs[0].range[1].d1, std::max<std::int64_t>(-r, -2));
    EXPECT_EQ(pairs[0].range[1].d2, std::min<std::int64_t>(r, 2));
    EXPECT_EQ(pairs[0].range[2].d1, std::max<std::int64_t>(-r, -1));
    EXPECT_EQ(pairs[0].range[2].d2, std::min<std::int64_t>(r, 1));
  }
}

TEST(TilePairs, GridOfTilesGivesNeighboursAndDiagonalsInOrder) {
  // 3 x 2 tiles of 10 x 10 x 4, 8 apart: every tile overlaps its neighbours
  // and diagonal neighbours, but not the tiles two columns away.
  std::vector<TileBox> boxes;
  for (std::int32_t row = 0; row < 2; ++row) {
    for (std::int32_t column = 0; column < 3; ++column) {
      boxes.push_back({{column * 8, row * 8, 0}, {10, 10, 4}});
    }
  }
  std::vector<std::pair<std::int32_t, std::int32_t>> found;
  for (const TilePair& pair : overlapping_pairs(boxes, 1))
    found.emplace_back(pair.first, pair.second);
  const std::vector<std::pair<std::int32_t, std::int32_t>> expected = {
      {0, 1}, {0, 3}, {0, 4}, {1, 2}, {1, 3}, {1, 4}, {1, 5}, {2, 4}, {2, 5}, {3, 4}, {4, 5}};
  EXPECT_EQ(found, expected);
}

TEST(TilePairs, OffsetsAtTheEndsOfTheRangeDoNotOverflow) {
  const std::vector<TileBox> far = {{{int_min, 0, 0}, {int_max, 1, 1}},
                                    {{int_max, 0, 0}, {int_max, 1, 1}}};
  EXPECT_TRUE(overlapping_pairs(far, int_max).empty());
  const std::vector<TileBox> near = {{{int_max - 5, int_min, 0}, {10, 1, 1}},
                                     {{int_max - 1, int_min, 0}, {10, 1, 1}}};
  const std::vector<TilePair> pairs = overlapping_pairs(near, int_max);
  ASSERT_EQ(pairs.size(), 1u);
  // 6 overlap at the nominal 4: 3 or more from -7 to 7.
  EXPECT_EQ(pairs[0].range[0].d1, -7);
  EXPECT_EQ(pairs[0].range[0].d2, 7);
  EXPECT_EQ(pairs[0].range[1].d1, 0);
  EXPECT_EQ(pairs[0].range[1].d2, 0);
}

TEST(TilePairs, PairLineBytesWithEscapedFields) {
  TilePair pair;
  pair.first = 3;
  pair.second = 12;
  pair.range = {{{-1, 2}, {-3, 4}, {-5, 6}}};
  std::string line;
  append_pair_line(line, pair, "a\\b", "-x.tif y.tif", "tiles/c", "names\tnew\nline.txt");
  EXPECT_EQ(line,
            "3\t12\ta\\\\b\t-x.tif y.tif\ttiles/c\tnames\\tnew\\nline.txt\t-1\t-3\t-5\t2\t4\t6\n");
  std::string field;
  append_escaped_field(field, "\\t");
  EXPECT_EQ(field, "\\\\t");
}

}  // namespace
}  // namespace gridshift
