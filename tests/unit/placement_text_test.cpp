#include "placement/placement_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <string>

#include "common/text_input.h"
#include "imagemath/mosaic.h"

namespace gridshift {
namespace {

struct Stream {
  explicit Stream(const std::string& text) : text(text) {
    file = fmemopen(this->text.data(), this->text.size(), "r");
  }
  ~Stream() { std::fclose(file); }
  std::string text;
  std::FILE* file;
};

TEST(PlacementText, QuotedWordsReadBackThroughMosaicReader) {
  const std::string words[] = {
      "-",    "names.txt",   "-a.tif b.tif", "it's",           "say \"hi\"",
      "",     "tab\there",   "new\nline",    "both ' and \"",  "''",
      "--rn", "back\\slash", "cr\rvt\vff\f", "t 01 \"a\" 'b'", " lead"};
  for (const std::string& directory : words) {
    for (const std::string& nbs : words) {
      if (directory.empty()) continue;  // a directory is never empty
      std::string line;
      append_placement_line(line, directory, nbs, {1, -2, 3});
      line += "next - 0 0 0\n";
      Stream stream(line);
      TextInput in = text_input(stream.file);
      StackPlacementText placement;
      ASSERT_TRUE(read_stack_placement(in, placement)) << line;
      EXPECT_EQ(placement.directory, directory) << line;
      EXPECT_EQ(placement.nbs, nbs) << line;
      EXPECT_EQ(placement.dx, 1);
      EXPECT_EQ(placement.dy, -2);
      EXPECT_EQ(placement.dz, 3);
      ASSERT_TRUE(read_stack_placement(in, placement)) << line;
      EXPECT_EQ(placement.directory, "next") << line;
    }
  }
}

TEST(PlacementText, DirectoryWordsAsMosaicReads) {
  const struct {
    std::string text, directory, nbs;
  } cases[] = {
      {"tiles/a - 0 0 0", "tiles/a", "-"},
      {"'tiles/t 01' - 0 0 0", "tiles/t 01", "-"},
      {"\"tiles/t 01\" - 0 0 0", "tiles/t 01", "-"},
      {"tiles/'t 01'/x - 0 0 0", "tiles/t 01/x", "-"},
      {"tiles/t\\ 01 0 0 0", "tiles/t\\", "01"},  // no escapes: a backslash is a byte
      {"\r\n dir \"it's\" 0 0 0", "dir", "it's"},
  };
  for (const auto& c : cases) {
    Stream stream(c.text);
    TextInput in = text_input(stream.file);
    StackPlacementText placement;
    ASSERT_TRUE(read_stack_placement(in, placement)) << c.text;
    EXPECT_EQ(placement.directory, c.directory) << c.text;
    EXPECT_EQ(placement.nbs, c.nbs) << c.text;
  }
  for (const std::string text : {"'' - 0 0 0", "\"\" - 0 0 0"}) {
    Stream stream(text);
    TextInput in = text_input(stream.file);
    StackPlacementText placement;
    EXPECT_FALSE(read_stack_placement(in, placement)) << text;
  }
}

TEST(PlacementText, PlacementLineBytes) {
  std::string line;
  append_placement_line(
      line, "tiles/a", "-a.tif b.tif",
      {std::numeric_limits<std::int32_t>::min(), 0, std::numeric_limits<std::int32_t>::max()});
  append_placement_line(line, "b", "it's", {7, 8, 9});
  append_placement_line(line, "t 01", "-", {0, 0, 0});
  append_placement_line(line, "a\\b", "-", {0, 0, 0});
  EXPECT_EQ(line,
            "tiles/a\t'-a.tif b.tif'\t-2147483648\t0\t2147483647\n"
            "b\t'it'\"'\"'s'\t7\t8\t9\n"
            "'t 01'\t-\t0\t0\t0\n"
            "a\\b\t-\t0\t0\t0\n");
  EXPECT_EQ(quoted_word("plain"), "plain");
  EXPECT_EQ(quoted_word(""), "''");
}

TEST(PlacementText, PairLinesWithBlankLinesAndCarriageReturns) {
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
