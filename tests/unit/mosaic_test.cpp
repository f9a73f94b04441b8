/*
 * Checks the steps that turn a mosaic command line into an output region: splitting the argument
 * count into placement groups and a tail, finding the box around the placed images, and reading an
 * area's bounds against that box. Placements are built in memory, so no image is read. Refusals
 * end the process, so those cases use exit tests that match the exit code and the message.
 */
#include "imagemath/mosaic.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "common/messages.h"

namespace gridshift {
namespace {

TEST(MosaicSplitArguments, StackToolTails) {
  const struct {
    // Each group takes five arguments, so the remainder modulo 5 picks the tail: 21 leaves 1,
    // which fits a tail of 11 and two groups.
    int arguments, groups, tail;
  } cases[] = {{3, 0, 3},  {5, 0, 5},  {9, 0, 9},   {11, 0, 11}, {8, 1, 3}, {10, 1, 5},
               {13, 2, 3}, {14, 1, 9}, {16, 1, 11}, {21, 2, 11}, {23, 4, 3}};
  for (const auto& c : cases) {
    const ArgumentSplit split = split_mosaic_arguments(c.arguments, 3, mosaic3_usage);
    EXPECT_EQ(split.groups, c.groups) << c.arguments;
    EXPECT_EQ(split.tail, c.tail) << c.arguments;
  }
}

TEST(MosaicSplitArguments, ImageToolTails) {
  const struct {
    int arguments, groups, tail;
  } cases[] = {{3, 0, 3}, {5, 0, 5}, {7, 0, 7}, {9, 0, 9}, {8, 1, 3}, {12, 1, 7}, {14, 1, 9}};
  for (const auto& c : cases) {
    const ArgumentSplit split = split_mosaic_arguments(c.arguments, 2, "usage : mosaic2 ");
    EXPECT_EQ(split.groups, c.groups) << c.arguments;
    EXPECT_EQ(split.tail, c.tail) << c.arguments;
  }
}

TEST(MosaicSplitArgumentsDeath, FewerThanThreeLeft) {
  // 7 and 12 leave remainder 2, which fits no tail; 4 and 6 would need tails of 9 and 11, more
  // than they have.
  for (int arguments : {0, 2, 4, 6, 7, 12}) {
    EXPECT_EXIT(split_mosaic_arguments(arguments, 3, mosaic3_usage), ::testing::ExitedWithCode(1),
                "usage : mosaic3 ")
        << arguments;
  }
  EXPECT_EXIT(split_mosaic_arguments(6, 2, "usage : mosaic2 "), ::testing::ExitedWithCode(1),
              "usage : mosaic2 ");
}

Placement placed(std::int32_t width, std::int32_t height, std::size_t count, std::int32_t dx,
                 std::int32_t dy, std::int32_t dz) {
  Placement p;
  // The number of images is the depth: two at dz 5 cover z 5 to 6.
  p.images.resize(count);
  p.width = width;
  p.height = height;
  p.dx = dx;
  p.dy = dy;
  p.dz = dz;
  return p;
}

TEST(MosaicBoundingBox, OverAllPlacements) {
  const GridArea box = bounding_box({placed(4, 3, 2, 1, -2, 5), placed(2, 6, 3, -1, 0, 0)});
  EXPECT_EQ(box.low[0], -1);
  // Upper bounds are inclusive: width 4 at dx 1 ends at 1 + 4 - 1 = 4.
  EXPECT_EQ(box.high[0], 4);
  EXPECT_EQ(box.low[1], -2);
  EXPECT_EQ(box.high[1], 5);
  EXPECT_EQ(box.low[2], 0);
  EXPECT_EQ(box.high[2], 6);
}

TEST(MosaicBoundingBox, OffsetsAtTheLimitDoNotWrap) {
  const GridArea box = bounding_box({placed(10, 1, 1, 2147483647, 0, 0)});
  // The sum exceeds 32 bits, so the box needs wider coordinates than the offsets.
  EXPECT_EQ(box.high[0], 2147483647LL + 9);
}

TEST(MosaicReadArea, MayReachBeyondTheBox) {
  const GridArea box = bounding_box({placed(4, 3, 2, 0, 0, 0)});
  // All lower bounds come first, then all upper ones.
  char bounds[][4] = {"-9", "-9", "-9", "99", "99", "99"};
  char* args[] = {bounds[0], bounds[1], bounds[2], bounds[3], bounds[4], bounds[5]};
  const GridArea area = read_area(box, args, 3);
  EXPECT_EQ(area.low[0], -9);
  EXPECT_EQ(area.high[2], 99);
}

TEST(MosaicReadAreaDeath, EmptyOrMissingTheBox) {
  const GridArea box = bounding_box({placed(4, 3, 2, 0, 0, 0)});
  const char* refused[][4] = {
      {"1", "0", "0", "0"},    // x2 < x1
      {"4", "0", "5", "2"},    // x1 beyond the largest x
      {"-3", "0", "-1", "2"},  // x2 before the smallest x
      {"0", "3", "3", "4"},    // y1 beyond the largest y
  };
  for (const auto& texts : refused) {
    char* args[4];
    for (int i = 0; i < 4; ++i) args[i] = const_cast<char*>(texts[i]);
    EXPECT_EXIT(read_area(box, args, 2), ::testing::ExitedWithCode(1), "bad area.");
  }
}

}  // namespace
}  // namespace gridshift
