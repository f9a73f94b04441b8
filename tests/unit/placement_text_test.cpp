/*
 * Runs pair tables held in strings through read_pair_lines, which takes an open FILE. Well-formed
 * text is checked field by field in the returned pairs, while each faulty text must end the
 * process with status 1 and a message naming the line. Both tests pass 3 as the tile count, so
 * tile numbers run from 0 to 2.
 */
#include "placement/placement_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <string>

namespace gridshift {
namespace {

struct Stream {
  explicit Stream(const std::string& text) : text(text) {
    // The file reads straight from the buffer it is given, so it gets the member's copy, which
    // lives until the destructor has closed it. The explicit size keeps a zero byte inside the
    // text.
    file = fmemopen(this->text.data(), this->text.size(), "r");
  }
  ~Stream() { std::fclose(file); }
  std::string text;
  std::FILE* file;
};

TEST(PlacementText, PairLinesWithBlankLinesAndCarriageReturns) {
  // The last line has no newline and still gives a pair; 1e1 reads as 10 and 0x10 as 16.
  Stream in("0 1 3 -4 5.5 2\r\n\n   \n\t2\t+1\t1e1 -0 0x10 0.25\n1 0 0 0 0 1");
  const std::vector<PairMeasure> pairs = read_pair_lines(in.file, "pairs", 3);
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_EQ(pairs[0].first, 0);
  EXPECT_EQ(pairs[0].second, 1);
  EXPECT_EQ(pairs[0].displacement, (Vector3{3, -4, 5.5}));
  EXPECT_EQ(pairs[0].weight, 2.0);
  EXPECT_EQ(pairs[1].first, 2);
  EXPECT_EQ(pairs[1].second, 1);
  EXPECT_EQ(pairs[1].displacement, (Vector3{10, 0, 16}));
  EXPECT_EQ(pairs[1].weight, 0.25);
  EXPECT_EQ(pairs[2].first, 1);
  EXPECT_EQ(pairs[2].second, 0);
}

TEST(PlacementTextDeath, FaultyPairLinesNameTheirLine) {
  using namespace std::string_literals;
  const struct {
    std::string text;
    const char* message;
  } cases[] = {
      {"0 1 0 0 0 1\n\n0 1 0 0 1\n", "^pairs : line 3 : expected i j dx dy dz weight\\.\n$"},
      {"0 1 0 0 0 1 1\n", "^pairs : line 1 : expected i j dx dy dz weight\\.\n$"},
      {"0 1.5 0 0 0 1\n", "^pairs : line 1 : expected i j dx dy dz weight\\.\n$"},
      {"0 1 0 x 0 1\n", "^pairs : line 1 : expected i j dx dy dz weight\\.\n$"},
      {"0 1 0 0 0 1\0\n"s, "^pairs : line 1 : expected i j dx dy dz weight\\.\n$"},
      {"0 3 0 0 0 1\n", "^pairs : line 1 : no tile 3\\.\n$"},
      {"-1 2 0 0 0 1\n", "^pairs : line 1 : no tile -1\\.\n$"},
      {"0 99999999999999999999999 0 0 0 1\n",
       "^pairs : line 1 : no tile 99999999999999999999999\\.\n$"},
      {"2 2 0 0 0 1\n", "^pairs : line 1 : pair of tile 2 with itself\\.\n$"},
      {"0 1 0 inf 0 1\n", "^pairs : line 1 : bad displacement\\.\n$"},
      {"0 1 0 0 0 0\n", "^pairs : line 1 : bad weight\\.\n$"},
      {"0 1 0 0 0 -1\n", "^pairs : line 1 : bad weight\\.\n$"},
      {"0 1 0 0 0 nan\n", "^pairs : line 1 : bad weight\\.\n$"},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          Stream in(c.text);
          read_pair_lines(in.file, "pairs", 3);
        },
        ::testing::ExitedWithCode(1), c.message)
        << c.text;
  }
}

}  // namespace
}  // namespace gridshift
