/*
 * Checks how load_image_list turns a directory and a second argument into an ordered list of
 * images with a base and step for each and the largest width, height and bits. The second argument
 * is either the path of a text file of names or, when it begins with a minus, a sorting option or
 * an explicit list of names. The fixture writes tiny TIFF files into a directory of its own, the
 * test loads them, and the entries are compared in order. Refused input ends the process with code
 * 1, so those cases run as death tests that match the message. The last tests put a multi-page
 * file in the directory's place.
 */
#include "imagelib/image_list.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/fixtures/stacks/tiny_tiff.h"

namespace gridshift {
namespace {

namespace fs = std::filesystem;

// The process id and the test name go into the folder's name, so tests running at the same time do
// not see each other's files.
class ImageListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("image_list_test_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that ended before TearDown may have left a folder of the same name; its images would
    // show up in the directory listings.
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "images");
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string images() const { return (folder_ / "images").string(); }

  void image(const std::string& name, std::int32_t width = 2, std::int32_t height = 1,
             std::int32_t bits = 8) {
    // Every sample is 1, since the tests look at names and sizes and not at pixels.
    std::vector<std::uint16_t> samples(static_cast<std::size_t>(width * height), 1);
    testing::write_tiny_tiff(images() + "/" + name, width, height, bits, samples);
  }

  std::string text_file(const std::string& name, const std::string& content) {
    const std::string path = (folder_ / name).string();
    // Binary mode keeps newlines and NUL characters exactly as given. The temporary stream closes
    // at the end of the statement, so the file is complete before its path is returned.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // Strips the images folder and its slash from each path. It fits only lists loaded from
  // images(), as every path must begin with that folder.
  std::vector<std::string> names(const ImageList& list) const {
    std::vector<std::string> result;
    for (const ImageEntry& entry : list.entries) {
      result.push_back(entry.path.substr(images().size() + 1));
    }
    return result;
  }

  fs::path folder_;
};

TEST_F(ImageListTest, NameFileGivesMappingsAndSkipsEmptyLines) {
  image("a.tif");
  image("b.tif");
  image("c.tif");
  // The second line begins with blanks that are not part of the name, and the empty line yields no
  // entry. The words x and y are no numbers, so c.tif gets the same base 0 and step 1 as a line
  // with a name alone.
  const std::string nbs = text_file("names.txt", "a.tif\n  b.tif 10 0.5\n\nc.tif x y\n");
  const ImageList list = load_image_list(images(), nbs);
  ASSERT_EQ(list.count, 3);
  ASSERT_EQ(list.entries.size(), 3u);
  EXPECT_EQ(list.entries[0].path, images() + "/a.tif");
  EXPECT_EQ(list.entries[0].base, 0.0);
  EXPECT_EQ(list.entries[0].step, 1.0);
  EXPECT_EQ(list.entries[1].path, images() + "/b.tif");
  EXPECT_EQ(list.entries[1].base, 10.0);
  EXPECT_EQ(list.entries[1].step, 0.5);
  EXPECT_EQ(list.entries[2].path, images() + "/c.tif");
  EXPECT_EQ(list.entries[2].base, 0.0);
  EXPECT_EQ(list.entries[2].step, 1.0);
}

// The width 100 comes from one image, the height 50 and the 16 bits from the other, so the result
// is a size that neither image has.
TEST_F(ImageListTest, LargestSizesAreTakenIndependently) {
  image("wide.tif", 100, 20, 8);
  image("tall.tif", 30, 50, 16);
  const ImageList list = load_image_list(images(), "-wide.tif tall.tif");
  EXPECT_EQ(list.width, 100);
  EXPECT_EQ(list.height, 50);
  EXPECT_EQ(list.bits, 16);
  EXPECT_EQ(list.count, 2);
}

TEST_F(ImageListTest, LineOf1021CharactersIsAccepted) {
  image("a.tif");
  // The text a.tif 1 2 has 9 characters, and 1012 blanks bring it to 1021, the longest line
  // accepted; the newline comes on top of that.
  const std::string line = "a.tif 1 2" + std::string(1021 - 9, ' ');
  ASSERT_EQ(line.size(), 1021u);
  const ImageList list = load_image_list(images(), text_file("names.txt", line + "\n"));
  ASSERT_EQ(list.count, 1);
  EXPECT_EQ(list.entries[0].base, 1.0);
  EXPECT_EQ(list.entries[0].step, 2.0);
}

TEST_F(ImageListTest, LineOf1022CharactersIsTooLong) {
  image("a.tif");
  // 5 characters of name and 1017 blanks make 1022, one more than the longest accepted line.
  // Trailing blanks count towards the length.
  const std::string nbs = text_file("names.txt", "a.tif" + std::string(1017, ' ') + "\n");
  EXPECT_EXIT(load_image_list(images(), nbs), ::testing::ExitedWithCode(1),
              "names.txt : too long line\\.\n$");
}

// The last line has only 5 characters, but a line that ends without a newline gets the same
// message as one that is too long.
TEST_F(ImageListTest, LastLineWithoutNewlineIsTooLong) {
  image("a.tif");
  const std::string nbs = text_file("names.txt", "a.tif\na.tif");
  EXPECT_EXIT(load_image_list(images(), nbs), ::testing::ExitedWithCode(1),
              "names.txt : too long line\\.\n$");
}

// The length 17 is passed because a string built from the literal alone would end at the leading
// NUL. No b.tif is written, so the list can only load if that line is skipped as a whole.
TEST_F(ImageListTest, LinesBeginningWithNulAreSkipped) {
  image("a.tif");
  const ImageList list =
      load_image_list(images(), text_file("names.txt", std::string("\0b.tif\na.tif 3 4\n", 17)));
  ASSERT_EQ(list.count, 1);
  EXPECT_EQ(list.entries[0].path, images() + "/a.tif");
  EXPECT_EQ(list.entries[0].base, 3.0);
}

// Names may be separated by blanks and tabs in any mixture, and a trailing blank adds no entry. A
// name given twice is listed twice, and the mapping stays at base 0 and step 1.
TEST_F(ImageListTest, ExplicitListKeepsArgumentOrder) {
  image("a.tif");
  image("b.tif");
  const ImageList list = load_image_list(images(), "-b.tif \t a.tif b.tif ");
  EXPECT_EQ(names(list), (std::vector<std::string>{"b.tif", "a.tif", "b.tif"}));
  for (const ImageEntry& entry : list.entries) {
    EXPECT_EQ(entry.base, 0.0);
    EXPECT_EQ(entry.step, 1.0);
  }
}

struct OrderCase {
  std::string nbs;
  std::vector<std::string> expected;
};

TEST_F(ImageListTest, DirectoryListingsSortByNameOrNumber) {
  for (const char* name : {"10.tif", "9.tif", "100.tif", "x.tif"}) image(name);
  const std::vector<OrderCase> cases = {
      {"-", {"10.tif", "100.tif", "9.tif", "x.tif"}},
      {"--r", {"x.tif", "9.tif", "100.tif", "10.tif"}},
      {"--n", {"x.tif", "9.tif", "10.tif", "100.tif"}},
      {"--rn", {"100.tif", "10.tif", "9.tif", "x.tif"}},
      {"--nr", {"100.tif", "10.tif", "9.tif", "x.tif"}},
      {"--rnx", {"100.tif", "10.tif", "9.tif", "x.tif"}},
      {"--nr anything", {"100.tif", "10.tif", "9.tif", "x.tif"}},
  };
  for (const OrderCase& c : cases) {
    EXPECT_EQ(names(load_image_list(images(), c.nbs)), c.expected) << c.nbs;
  }
}

// Names without a key are ordered among themselves by name, and the reversed order turns that
// round too: a-b7 before b becomes b before a-b7.
TEST_F(ImageListTest, NumberKeysTakeSignsFractionsAndExponents) {
  for (const char* name :
       {"s1.tif", "s-1.tif", "a-b7.tif", "b.tif", "t+2.5.tif", "u1e1.tif", "v.5.tif", "w3e.tif"}) {
    image(name);
  }
  // Keys: s1 1, s-1 -1, t+2.5 2.5, u1e1 10, v.5 none (the dot is no candidate,
  // 5 is), w3e 3; a-b7 and b have none.
  EXPECT_EQ(names(load_image_list(images(), "--n")),
            (std::vector<std::string>{"a-b7.tif", "b.tif", "s-1.tif", "s1.tif", "t+2.5.tif",
                                      "w3e.tif", "v.5.tif", "u1e1.tif"}));
  EXPECT_EQ(names(load_image_list(images(), "--rn")),
            (std::vector<std::string>{"u1e1.tif", "v.5.tif", "w3e.tif", "t+2.5.tif", "s1.tif",
                                      "s-1.tif", "b.tif", "a-b7.tif"}));
}

// Extra characters after a single letter are refused, even a blank, unlike those after both
// letters. The message shows the argument without its first minus, so --x is reported as -x.
TEST_F(ImageListTest, UnknownSortingOptionsAreRefused) {
  image("a.tif");
  for (const char* nbs : {"--x", "--rx", "--nx", "--", "--r ", "--n1"}) {
    const std::string subject = std::string(nbs).substr(1);
    EXPECT_EXIT(load_image_list(images(), nbs), ::testing::ExitedWithCode(1),
                "^" + subject + " : unknown sorting option\\.\n$")
        << nbs;
  }
}

// A name may stand alone, but one number without the second ends the program instead of taking a
// default step.
TEST_F(ImageListTest, MissingBaseOrStep) {
  image("c.tif");
  const std::string nbs = text_file("names.txt", "c.tif 10\n");
  EXPECT_EXIT(load_image_list(images(), nbs), ::testing::ExitedWithCode(1),
              "names.txt : missing base or step\\.\n$");
}

TEST_F(ImageListTest, LongDirectoryAndNameOutgrowFixedBuffers) {
  // A directory argument of more than 1100 characters and a name (with
  // subdirectories) of more than 1100 characters.
  std::string directory = images();
  // Each of the 6 levels adds 201 characters, a slash and a part of 200, so directory and name
  // each grow by 1206. Single parts stay below the 255 characters that common file systems allow.
  std::string name;
  const std::string part(200, 'd');
  for (int level = 0; level < 6; ++level) {
    directory += "/" + part;
    name += part + "/";
  }
  fs::create_directories(directory + "/" + name);
  name += "a.tif";
  testing::write_tiny_tiff(directory + "/" + name, 3, 2, 8, std::vector<std::uint16_t>(6, 1));
  ASSERT_GT(directory.size(), 1100u);
  ASSERT_GT(name.size(), 1100u);
  const ImageList list = load_image_list(directory, "-" + name);
  ASSERT_EQ(list.count, 1);
  EXPECT_EQ(list.entries[0].path, directory + "/" + name);
  EXPECT_EQ(list.width, 3);
  EXPECT_EQ(list.height, 2);
}

// A multi-page file where a stack's directory goes: its pages, named by number.
std::string three_pages() {
  // The fixture is found from this source file's own path: two steps up lead to the tests
  // directory.
  return (fs::path(__FILE__).parent_path().parent_path() / "fixtures" / "tiff" /
          "int16-pages-3-zip-pred.tif")
      .string();
}

// All pages share the path of the one file, so only the page number tells the entries apart.
std::vector<std::int32_t> page_numbers(const ImageList& list) {
  std::vector<std::int32_t> numbers;
  for (const ImageEntry& entry : list.entries) {
    EXPECT_EQ(entry.path, three_pages());
    numbers.push_back(entry.page.number);
  }
  return numbers;
}

// Pages count from 0 and are ordered by number with or without the letter n. An explicit list such
// as -2 0 0 keeps its order and its repeated pages.
TEST_F(ImageListTest, AMultiPageFileIsTheStackOfItsPages) {
  const struct {
    std::string nbs;
    std::vector<std::int32_t> pages;
  } cases[] = {{"-", {0, 1, 2}},    {"--n", {0, 1, 2}},   {"--r", {2, 1, 0}},
               {"--rn", {2, 1, 0}}, {"--nrx", {2, 1, 0}}, {"-2 0 0", {2, 0, 0}}};
  for (const auto& c : cases) {
    const ImageList list = load_image_list(three_pages(), c.nbs);
    EXPECT_EQ(page_numbers(list), c.pages) << c.nbs;
    EXPECT_EQ(list.count, static_cast<std::int32_t>(c.pages.size()));
    EXPECT_EQ(list.width, 37);
    EXPECT_EQ(list.height, 23);
    EXPECT_EQ(list.bits, 16);
    EXPECT_EQ(list.holding, SampleHolding::f32);
  }
  // In a text file the page number stands where a name would. The empty line is skipped, and 002
  // is read as page 2 with the default mapping.
  const ImageList named =
      load_image_list(three_pages(), text_file("pages.txt", "1 10 0.5\n\n002\n"));
  EXPECT_EQ(page_numbers(named), (std::vector<std::int32_t>{1, 2}));
  EXPECT_EQ(named.entries[0].base, 10);
  EXPECT_EQ(named.entries[0].step, 0.5);
  EXPECT_EQ(named.entries[1].step, 1);
  // Each page is located by its directory: the three differ.
  const ImageList all = load_image_list(three_pages(), "-");
  EXPECT_NE(all.entries[0].page.directory, all.entries[1].page.directory);
  EXPECT_NE(all.entries[1].page.directory, all.entries[2].page.directory);
}

// Page 3 is one past the last page, 2. In -1 x the first word is a valid page, so the message
// names x; a plus sign is not accepted in a number. A second minus still means a sorting option.
TEST_F(ImageListTest, WordsThatAreNoPageNumberEndTheProgram) {
  for (const std::string nbs : {"-3", "-1 x", "--x", "-+1"}) {
    const std::string message =
        nbs == "--x" ? "-x : unknown sorting option."
                     : three_pages() + " : no page " + (nbs == "-1 x" ? "x" : nbs.substr(1)) + ".";
    std::string pattern = "^";
    for (char c : message) {
      // The plus and the dot are operators in a regular expression and must be escaped to match
      // the message literally.
      if (c == '+' || c == '.') pattern += '\\';
      pattern += c;
    }
    EXPECT_EXIT(load_image_list(three_pages(), nbs), ::testing::ExitedWithCode(1), pattern + "\n$")
        << nbs;
  }
}

}  // namespace
}  // namespace gridshift
