#include "imagemath/mosaic.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "common/messages.h"

namespace gridshift {
namespace {

TEST(MosaicSplitArguments, StackToolTails) {
  const struct {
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
  for (int arguments : {0, 2, 4, 6, 7, 12}) {
    EXPECT_EXIT(split_mosaic_arguments(arguments, 3, mosaic3_usage), ::testing::ExitedWithCode(1),
                "usage : mosaic3 ")
        << arguments;
  }
  EXPECT_EXIT(split_mosaic_arguments(6, 2, "usage : mosaic2 "), ::testing::ExitedWithCode(1),
              "usage : mosaic2 ");
}

struct Stream {
  explicit Stream(const std::string& text) : text(text) {
    file = fmemopen(this->text.data(), this->text.size(), "r");
    in = text_input(file);
  }
  ~Stream() { std::fclose(file); }
  std::string text;
  std::FILE* file;
  TextInput in;
};

TEST(MosaicReadStackPlacement, QuotedPartsKeepWhiteSpace) {
  Stream in("dir '-a.tif b.tif' 1 -2 3\n  d2\n\t-\"x y\"z'w\"v' +4\n5\n-6 d3");
  StackPlacementText p;
  ASSERT_TRUE(read_stack_placement(in.in, p));
  EXPECT_EQ(p.directory, "dir");
  EXPECT_EQ(p.nbs, "-a.tif b.tif");
  EXPECT_EQ(p.dx, 1);
  EXPECT_EQ(p.dy, -2);
  EXPECT_EQ(p.dz, 3);
  ASSERT_TRUE(read_stack_placement(in.in, p));
  EXPECT_EQ(p.directory, "d2");
  EXPECT_EQ(p.nbs, "-x yzw\"v");
  EXPECT_EQ(p.dx, 4);
  EXPECT_EQ(p.dy, 5);
  EXPECT_EQ(p.dz, -6);
  EXPECT_FALSE(read_stack_placement(in.in, p));
}

TEST(MosaicReadStackPlacement, IncompleteOrNonNumericEndsReading) {
  for (const char* text : {"", "  \n", "dir", "dir nbs", "dir nbs 1 2", "dir nbs 1 x 3",
                           "dir nbs - 1 2 3", "dir 'open quote 1 2 3"}) {
    Stream in(text);
    StackPlacementText p;
    EXPECT_FALSE(read_stack_placement(in.in, p)) << text;
  }
}

TEST(MosaicReadStackPlacement, OpenQuoteLeavesTokenUnread) {
  Stream in("dir '-a.tif 1 2 3\nd2 - 4 5 6\n");
  StackPlacementText p;
  EXPECT_FALSE(read_stack_placement(in.in, p));
  EXPECT_EQ(peek_byte(in.in), '\'');
  EXPECT_EQ(in.in.line, 1);
}

TEST(MosaicReadStackPlacement, TokenLengthLimit) {
  const std::string longest(max_nbs_token, 'n');
  Stream fits("d " + longest + " 0 0 0");
  StackPlacementText p;
  ASSERT_TRUE(read_stack_placement(fits.in, p));
  EXPECT_EQ(p.nbs, longest);
  Stream too_long("d " + longest + "n 0 0 0");
  EXPECT_FALSE(read_stack_placement(too_long.in, p));
}

TEST(MosaicReadStackPlacement, OffsetsSaturate) {
  Stream in("d n 99999999999 -99999999999 2147483647");
  StackPlacementText p;
  ASSERT_TRUE(read_stack_placement(in.in, p));
  EXPECT_EQ(p.dx, 2147483647);
  EXPECT_EQ(p.dy, -2147483647 - 1);
  EXPECT_EQ(p.dz, 2147483647);
}

TEST(MosaicReadImagePlacement, NameRealsAndOffsets) {
  Stream in("a.tif 1.5 -2e1 3 -4\nb.tif 0 1 5\n");
  ImagePlacementText p;
  ASSERT_TRUE(read_image_placement(in.in, p));
  EXPECT_EQ(p.path, "a.tif");
  EXPECT_EQ(p.base, 1.5);
  EXPECT_EQ(p.step, -20.0);
  EXPECT_EQ(p.dx, 3);
  EXPECT_EQ(p.dy, -4);
  EXPECT_FALSE(read_image_placement(in.in, p));
}

Placement placed(std::int32_t width, std::int32_t height, std::size_t count, std::int32_t dx,
                 std::int32_t dy, std::int32_t dz) {
  Placement p;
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
  EXPECT_EQ(box.high[0], 4);
  EXPECT_EQ(box.low[1], -2);
  EXPECT_EQ(box.high[1], 5);
  EXPECT_EQ(box.low[2], 0);
  EXPECT_EQ(box.high[2], 6);
}

TEST(MosaicBoundingBox, OffsetsAtTheLimitDoNotWrap) {
  const GridArea box = bounding_box({placed(10, 1, 1, 2147483647, 0, 0)});
  EXPECT_EQ(box.high[0], 2147483647LL + 9);
}

TEST(MosaicReadArea, MayReachBeyondTheBox) {
  const GridArea box = bounding_box({placed(4, 3, 2, 0, 0, 0)});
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
