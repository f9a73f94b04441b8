/*
 * Checks how reals, integers and words are scanned from a C stream, and how text left unread is
 * reported. Reals are judged against fscanf: two helpers read the same text through separate
 * streams and return the bits of each value up to the first failure, so both the values and the
 * stopping point must agree. The other tests state their expected results outright. Calls on one
 * input share its position and line count, so each check depends on the calls before it.
 */
#include "common/text_input.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace gridshift {
namespace {

// A stream over a copy of text.
struct Stream {
  // The parameter hides the member, hence this->text: the stream reads the member's buffer, which
  // lives as long as the file does, while the argument may be a temporary.
  explicit Stream(const std::string& text) : text(text) {
    file = fmemopen(this->text.empty() ? nullptr : this->text.data(), this->text.size(), "r");
  }
  // The destructor body runs before the members are destroyed, so the file is closed while its
  // buffer still exists.
  ~Stream() { std::fclose(file); }
  // A copy would close the same file a second time.
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  std::string text;
  std::FILE* file;
};

// The reals fscanf("%lf") reads one after the other until it fails, as bits.
std::vector<std::uint64_t> reals_by_fscanf(const std::string& text) {
  Stream stream(text);
  std::vector<std::uint64_t> bits;
  double value;
  while (std::fscanf(stream.file, "%lf", &value) == 1) {
    std::uint64_t b;
    // Bits are compared because == finds NaN unequal to itself and cannot tell -0 from 0.
    std::memcpy(&b, &value, sizeof b);
    bits.push_back(b);
  }
  return bits;
}

std::vector<std::uint64_t> reals_by_scan(const std::string& text) {
  Stream stream(text);
  // Reading moves the stream's position, so this helper opens its own instead of sharing one with
  // the fscanf helper.
  TextInput input = text_input(stream.file);
  std::vector<std::uint64_t> bits;
  double value;
  while (scan_real(input, value)) {
    std::uint64_t b;
    std::memcpy(&b, &value, sizeof b);
    bits.push_back(b);
  }
  return bits;
}

TEST(ScanReal, ReadsWhatFscanfReads) {
  const std::vector<std::string> texts = {
      "",
      "  \n",
      "1 2 3",
      "1.5e3 -2 +.5 7.",
      "1e+x 5",
      "1e 5",
      "1e5e 3",
      "0x1p3 0x 4",
      "0x1.8P-1 0xg",
      "inf -INF infinity infinityx nanx",
      "nan(abc) 3 nan( 4",
      "-nan 2",
      "- 1",
      "+-1",
      ". 1",
      "5x 6",
      "1,5 2",
      "3\n\n4\t5\r6\v7\f8",
      "NA 1",
      "none 2",
      "1 2 N",
      "12345678901234567890123456789e-20 1",
      "1e400 -1e400 1e-400",
      "0.000000000000000000000000000000000000000000000000000000000000000000000001",
      "i 1",
      "in 2",
      "na 3",
      "7(8",
      "9)",
      "1_2",
      "4.5.6 7",
      "--3",
      "1e+-2",
      "0X1P+3",
  };
  for (const std::string& text : texts) {
    EXPECT_EQ(reals_by_scan(text), reals_by_fscanf(text)) << '"' << text << '"';
  }
}

TEST(ScanReal, ReadsWhatFscanfReadsOnRandomText) {
  const std::string alphabet = "0123456789+-.eExXpPinfatyINFATY()_ \n\tg,";
  // The letters of inf, nan and infinity, with x, p and e, make broken special values, hex numbers
  // and exponents likely.
  std::mt19937 random(7);
  for (int trial = 0; trial < 3000; ++trial) {
    std::string text;
    // Lengths run from 0 to 23, so empty text comes up too.
    const int length = static_cast<int>(random() % 24);
    for (int i = 0; i < length; ++i) text += alphabet[random() % alphabet.size()];
    EXPECT_EQ(reals_by_scan(text), reals_by_fscanf(text)) << '"' << text << '"';
  }
}

TEST(ScanReal, ItemsAcrossBlockBoundaries) {
  // Numbers long enough to straddle the reader's blocks, and many of them.
  std::string text;
  for (int i = 0; i < 20000; ++i) text += std::to_string(i) + ".25e0" + (i % 7 ? " " : "\n");
  // The last item of the loop, 19999, is a multiple of 7 and ends with a newline, so the zeros
  // start a new number: 100000 zeros and a 1, worth 1, followed by 2.
  text += std::string(100000, '0') + "1 2";
  EXPECT_EQ(reals_by_scan(text), reals_by_fscanf(text));
}

TEST(ScanInt, SignDigitsAndSaturation) {
  Stream stream("  12 -7 +3 5x 99999999999 -99999999999 - 1");
  TextInput input = text_input(stream.file);
  std::int32_t value = 0;
  for (const std::int32_t expected : {12, -7, 3, 5}) {
    ASSERT_TRUE(scan_int(input, value));
    EXPECT_EQ(value, expected);
  }
  EXPECT_FALSE(scan_int(input, value));  // "x": nothing taken
  std::string word;
  // Taking the "x" as a word clears the way; the next integer scan would otherwise meet it again.
  ASSERT_TRUE(scan_word(input, word));
  EXPECT_EQ(word, "x");
  ASSERT_TRUE(scan_int(input, value));
  // 99999999999 does not fit 32 bits and gives the largest value, with the scan still succeeding.
  EXPECT_EQ(value, 2147483647);
  ASSERT_TRUE(scan_int(input, value));
  EXPECT_EQ(value, -2147483647 - 1);
  EXPECT_FALSE(scan_int(input, value));  // "-" followed by a blank
  // The failed scan leaves the sign in place, so it can still be read as a word.
  ASSERT_TRUE(scan_word(input, word));
  EXPECT_EQ(word, "-");
}

TEST(ScanWord, WordsAndEnd) {
  Stream stream(" a.tif\tb\n\n c \n");
  TextInput input = text_input(stream.file);
  std::string word;
  for (const char* expected : {"a.tif", "b", "c"}) {
    ASSERT_TRUE(scan_word(input, word));
    EXPECT_EQ(word, expected);
  }
  EXPECT_FALSE(scan_word(input, word));
  // Lines count from 1 and the text has three newlines; the failed scan has passed the last one
  // too.
  EXPECT_EQ(input.line, 4);
}

std::string warning_after_reals(const std::string& text) {
  Stream stream(text);
  TextInput input = text_input(stream.file);
  double value;
  while (scan_real(input, value)) {
  }
  // Capture starts after the reals are consumed, so the result holds just what the warning call
  // prints.
  testing::internal::CaptureStderr();
  warn_if_unread(input, "standard input");
  return testing::internal::GetCapturedStderr();
}

TEST(WarnIfUnread, NamesTheWordAndItsLine) {
  EXPECT_EQ(warning_after_reals("0 0 1\n1 0 NA\n2 0 3\n"),
            "standard input : reading stopped at \"NA\" on line 2, the rest not read "
            "(warning).\n");
  EXPECT_EQ(warning_after_reals("1 2\n\n\n  none"),
            "standard input : reading stopped at \"none\" on line 4, the rest not read "
            "(warning).\n");
  // The 3 of "3x" is taken as a real, so the word reported is "x".
  EXPECT_EQ(warning_after_reals("1\n2 3x 4"),
            "standard input : reading stopped at \"x\" on line 2, the rest not read "
            "(warning).\n");
}

TEST(WarnIfUnread, SilentWhenOnlyWhiteSpaceIsLeft) {
  EXPECT_EQ(warning_after_reals(""), "");
  EXPECT_EQ(warning_after_reals("1 2 3\n\n \t\r\n"), "");
}

TEST(WarnIfUnread, LongWordsAreCutAndControlBytesShown) {
  EXPECT_EQ(warning_after_reals("1 " + std::string(50, 'w')),
            "standard input : reading stopped at \"" + std::string(40, 'w') +
                "...\" on line 1, the rest not read (warning).\n");
  // The control bytes 1b and 7f come out as "?", while the two UTF-8 bytes c3 a9 pass unchanged.
  EXPECT_EQ(warning_after_reals("\x1b[2Jx\x7f\xc3\xa9"),
            "standard input : reading stopped at \"?[2Jx?\xc3\xa9\" on line 1, the rest not "
            "read (warning).\n");
}

TEST(WarnUnreadWord, SameFormAsWarnIfUnread) {
  testing::internal::CaptureStderr();
  warn_unread_word("standard input", "tiles/t01", 2);
  // Forty characters are shown whole; the next call, with 41, is cut to 40 and gets the dots.
  warn_unread_word("standard input", std::string(40, 'w'), 3);
  warn_unread_word("standard input", std::string(41, 'w'), 4);
  warn_unread_word("standard input", "a\tb", 5);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "standard input : reading stopped at \"tiles/t01\" on line 2, the rest not read "
            "(warning).\n"
            "standard input : reading stopped at \"" +
                std::string(40, 'w') +
                "\" on line 3, the rest not read (warning).\n"
                "standard input : reading stopped at \"" +
                std::string(40, 'w') +
                "...\" on line 4, the rest not read (warning).\n"
                "standard input : reading stopped at \"a?b\" on line 5, the rest not read "
                "(warning).\n");
}

}  // namespace
}  // namespace gridshift
