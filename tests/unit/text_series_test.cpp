// The series reader on files: values across the block boundary of the
// reader, a number longer than a block, the count and the errors that end the
// program. How each number is read is tested in numbers_test.cpp.
#include "shift/text_series.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tests/unit/real_bits.h"

namespace gridshift {
namespace {

using test::bits_of;
using test::printed;
using test::random_double;

namespace fs = std::filesystem;

// Series files: values across the block boundary of the reader and a number
// longer than a block.
class TextSeriesFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process number and the test name keep tests that run at the same time out of each
    // other's directory. Anything left there by an earlier run is deleted before the directory is
    // made.
    directory_ = fs::temp_directory_path() /
                 ("text_series_test." + std::to_string(::getpid()) + "." +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(directory_);
    fs::create_directories(directory_);
  }
  void TearDown() override { fs::remove_all(directory_); }
  std::string write(const std::string& text) {
    const std::string path = (directory_ / "series.txt").string();
    // The temporary stream is closed at the end of this statement, so the file is complete when
    // the path is returned. Each call overwrites the same series.txt, so a test must finish with
    // one text before it writes the next.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

 private:
  fs::path directory_;
};

TEST_F(TextSeriesFile, ValuesAcrossBlocksAndLongNumbers) {
  std::mt19937_64 random(3);
  std::vector<std::string> spellings;
  // The count itself comes with leading blanks and a plus sign, both of which the reader has to
  // accept.
  std::string text = "  +300000\n";
  for (int i = 0; i < 300000; ++i) {
    const double value = random_double(random);
    // Every third value is hexadecimal, the others have 17 significant digits. Random bit patterns
    // also bring in infinities and NaNs.
    spellings.push_back(printed(i % 3 == 0 ? "%a" : "%.17g", value));
    text += spellings.back();
    text += i % 7 == 0 ? "\n" : "\t ";
  }
  // A number of three million digits.
  spellings.push_back("0." + std::string(3000000, '0') + "1e3000000");
  // The long number replaces value 1000 in the middle of the text. Its value is 0.1: the 1 stands
  // at decimal place 3000001 and the exponent moves it back by 3000000. find returns the first
  // match, so the old spelling must not occur earlier in the text.
  text.replace(text.find(spellings[1000]), spellings[1000].size(), spellings.back());
  spellings[1000] = spellings.back();
  // Brings the list back to 300000 entries, in step with the values in the file.
  spellings.pop_back();
  // The words after the last value must not matter, as the reader stops once it has as many values
  // as the count says.
  const TextSeries series = read_text_series(write(text + " trailing words").c_str());
  ASSERT_EQ(series.count, 300000);
  ASSERT_EQ(series.values.size(), 300000u);
  for (std::size_t i = 0; i < spellings.size(); ++i) {
    // The message is cut to 40 characters so that a failure on the long number does not print
    // millions of digits.
    ASSERT_EQ(bits_of(series.values[i]), bits_of(std::strtod(spellings[i].c_str(), nullptr)))
        << i << " " << spellings[i].substr(0, 40);
  }
}

TEST_F(TextSeriesFile, CountSaturatesAndErrorsEndTheProgram) {
  // The count is too large for 64 bits, so it saturates and the two values that follow cannot
  // satisfy it. EXPECT_EXIT runs the call in a child process and matches its exit code and its
  // stderr; the leading .* in the pattern takes up the directory part of the path.
  const std::string big = write("99999999999999999999 1 2");
  EXPECT_EXIT(read_text_series(big.c_str()), ::testing::ExitedWithCode(1),
              "^.*series.txt : data read error.\n$");
  // Three values are promised, but the third is not a number.
  const std::string bad = write("3 1 2 x");
  EXPECT_EXIT(read_text_series(bad.c_str()), ::testing::ExitedWithCode(1),
              "^.*series.txt : data read error.\n$");
  // With no count at all the message is a different one from that for missing values.
  const std::string none = write(" \n");
  EXPECT_EXIT(read_text_series(none.c_str()), ::testing::ExitedWithCode(1),
              "^.*series.txt : bad number of data.\n$");
  // "1e+" reads as 1 with its unfinished exponent taken along, so the next value is 2 and not an
  // error at "e+".
  const std::string ok = write("2 1e+ 2");
  const TextSeries series = read_text_series(ok.c_str());
  ASSERT_EQ(series.count, 2);
  EXPECT_EQ(series.values[0], 1.0);
  EXPECT_EQ(series.values[1], 2.0);
}

}  // namespace
}  // namespace gridshift
