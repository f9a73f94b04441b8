/*
 * Parses placement records from strings and checks the fields, the rejected inputs and the written
 * form. Stream turns a string into a TextInput, from which successive read calls take one record
 * after another until one returns false. Lines built by append_placement_line go back through
 * read_stack_placement, so quoting and parsing are held to the same rules.
 */
#include "placement/placement_lines.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <string>

#include "common/text_input.h"

namespace gridshift {
namespace {

struct Stream {
  explicit Stream(const std::string& text) : text(text) {
    // The file reads directly from the member's buffer, so the member must stay unchanged while
    // the file is open; this-> picks it over the parameter of the same name.
    file = fmemopen(this->text.data(), this->text.size(), "r");
    in = text_input(file);
  }
  ~Stream() { std::fclose(file); }
  std::string text;
  std::FILE* file;
  TextInput in;
};

TEST(PlacementLinesReadStack, QuotedPartsKeepWhiteSpace) {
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
  // Adjacent parts join into one word: -, then x y, then z, then w"v, where the double quote is
  // plain text inside single quotes.
  EXPECT_EQ(p.nbs, "-x yzw\"v");
  EXPECT_EQ(p.dx, 4);
  EXPECT_EQ(p.dy, 5);
  EXPECT_EQ(p.dz, -6);
  // Only d3 is left, a directory without the rest of its record.
  EXPECT_FALSE(read_stack_placement(in.in, p));
}

TEST(PlacementLinesReadStack, IncompleteOrNonNumericEndsReading) {
  for (const char* text : {"", "  \n", "dir", "dir nbs", "dir nbs 1 2", "dir nbs 1 x 3",
                           "dir nbs - 1 2 3", "dir 'open quote 1 2 3"}) {
    Stream in(text);
    StackPlacementText p;
    EXPECT_FALSE(read_stack_placement(in.in, p)) << text;
  }
}

TEST(PlacementLinesReadStack, OpenQuoteLeavesTokenUnread) {
  Stream in("dir '-a.tif 1 2 3\nd2 - 4 5 6\n");
  StackPlacementText p;
  EXPECT_FALSE(read_stack_placement(in.in, p));
  // The directory was consumed, but the input still stands at the opening quote on the first line.
  EXPECT_EQ(peek_byte(in.in), '\'');
  EXPECT_EQ(in.in.line, 1);
}

TEST(PlacementLinesReadStack, TokenLengthLimit) {
  const std::string longest(max_nbs_token, 'n');
  Stream fits("d " + longest + " 0 0 0");
  StackPlacementText p;
  ASSERT_TRUE(read_stack_placement(fits.in, p));
  EXPECT_EQ(p.nbs, longest);
  // The limit is inclusive: one byte more fails the whole record.
  Stream too_long("d " + longest + "n 0 0 0");
  EXPECT_FALSE(read_stack_placement(too_long.in, p));
}

TEST(PlacementLinesReadStack, OffsetsSaturate) {
  Stream in("d n 99999999999 -99999999999 2147483647");
  StackPlacementText p;
  ASSERT_TRUE(read_stack_placement(in.in, p));
  EXPECT_EQ(p.dx, 2147483647);
  // Written as a subtraction because 2147483648 does not fit in an int.
  EXPECT_EQ(p.dy, -2147483647 - 1);
  EXPECT_EQ(p.dz, 2147483647);
}

TEST(PlacementLinesReadImage, NameRealsAndOffsets) {
  Stream in("a.tif 1.5 -2e1 3 -4\nb.tif 0 1 5\n");
  ImagePlacementText p;
  ASSERT_TRUE(read_image_placement(in.in, p));
  EXPECT_EQ(p.path, "a.tif");
  EXPECT_EQ(p.base, 1.5);
  EXPECT_EQ(p.step, -20.0);
  EXPECT_EQ(p.dx, 3);
  EXPECT_EQ(p.dy, -4);
  // The second line has a single offset, so dy is missing.
  EXPECT_FALSE(read_image_placement(in.in, p));
}

TEST(PlacementLines, WrittenWordsReadBack) {
  const std::string words[] = {
      "-",    "names.txt",   "-a.tif b.tif", "it's",           "say \"hi\"",
      "",     "tab\there",   "new\nline",    "both ' and \"",  "''",
      "--rn", "back\\slash", "cr\rvt\vff\f", "t 01 \"a\" 'b'", " lead"};
  for (const std::string& directory : words) {
    for (const std::string& nbs : words) {
      if (directory.empty()) continue;  // a directory is never empty
      std::string line;
      append_placement_line(line, directory, nbs, {1, -2, 3});
      // A following record shows that the first read stopped at the right place: leftover bytes
      // would end up in the next directory.
      line += "next - 0 0 0\n";
      Stream stream(line);
      TextInput& in = stream.in;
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

TEST(PlacementLines, DirectoryWords) {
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
    TextInput& in = stream.in;
    StackPlacementText placement;
    ASSERT_TRUE(read_stack_placement(in, placement)) << c.text;
    EXPECT_EQ(placement.directory, c.directory) << c.text;
    EXPECT_EQ(placement.nbs, c.nbs) << c.text;
  }
  // An empty directory is refused even when quoted, whereas an empty nbs reads back in
  // WrittenWordsReadBack.
  for (const std::string text : {"'' - 0 0 0", "\"\" - 0 0 0"}) {
    Stream stream(text);
    TextInput& in = stream.in;
    StackPlacementText placement;
    EXPECT_FALSE(read_stack_placement(in, placement)) << text;
  }
}

TEST(PlacementLines, LineBytes) {
  std::string line;
  append_placement_line(
      line, "tiles/a", "-a.tif b.tif",
      {std::numeric_limits<std::int32_t>::min(), 0, std::numeric_limits<std::int32_t>::max()});
  // A single quote cannot stand inside single quotes, so the word is closed, the quote is added in
  // double quotes and the word is reopened: 'it' "'" 's' without the spaces.
  append_placement_line(line, "b", "it's", {7, 8, 9});
  append_placement_line(line, "t 01", "-", {0, 0, 0});
  append_placement_line(line, "a\\b", "-", {0, 0, 0});
  EXPECT_EQ(line,
            "tiles/a\t'-a.tif b.tif'\t-2147483648\t0\t2147483647\n"
            "b\t'it'\"'\"'s'\t7\t8\t9\n"
            "'t 01'\t-\t0\t0\t0\n"
            "a\\b\t-\t0\t0\t0\n");
  EXPECT_EQ(quoted_word("plain"), "plain");
  // Without the quotes an empty word would vanish from the line, and the next field would be read
  // in its place.
  EXPECT_EQ(quoted_word(""), "''");
}

}  // namespace
}  // namespace gridshift
