/*
 * Checks the reading of tab-separated result lines from single strings up to whole files. Strings
 * go straight to parse_result_line; read_lines runs text through next_line at several block sizes;
 * read_parsed runs it through next_result_line and holds each value against parse_result_line.
 * Both helpers put the text in a temporary file and hand over its descriptor. Refused input ends
 * the process with status 1 and a message, so those cases run as exit tests, which survive the
 * exit by running the statement in a child process.
 */
#include "shift/result_line_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace gridshift {
namespace {

TEST(ResultLineReader, FormNames) {
  EXPECT_EQ(result_form_named("1d")->axes, 1);
  EXPECT_FALSE(result_form_named("1d")->has_pairs);
  EXPECT_EQ(result_form_named("3d")->axes, 3);
  EXPECT_EQ(result_form_named("2d-mask")->axes, 2);
  EXPECT_TRUE(result_form_named("2d-mask")->has_pairs);
  EXPECT_TRUE(result_form_named("3d-mask")->has_pairs);
  // Names match as a whole: a capital letter, a trailing space or a bare "mask" finds no form, and
  // neither do "2d" and "1d-mask".
  for (const char* name : {"", "2d", "1d-mask", "3D", "3d ", "mask"})
    EXPECT_FALSE(result_form_named(name)) << name;
}

TEST(ResultLineReader, AcceptedLines) {
  struct Case {
    const char* form;
    const char* line;
    // Axes that the form lacks are expected to read as 0, and so is the pair count of a form
    // without one.
    std::int32_t x, y, z;
    std::uint64_t pairs;
    double value;
  };
  const Case cases[] = {
      {"1d", "-1\t3.000000\n", -1, 0, 0, 0, 3.0},
      {"1d", "0\t0.5", 0, 0, 0, 0, 0.5},  // the newline is optional here
      {"3d", "5\t3\t2\t0.000000\n", 5, 3, 2, 0, 0.0},
      {"3d", "-2147483648\t2147483647\t0\t1e3\n", -2147483648, 2147483647, 0, 0, 1000.0},
      {"2d-mask", "1\t-2\t18446744073709551615\t12.345678\n", 1, -2, 0, 18446744073709551615u,
       12.345678},
      {"3d-mask", "1\t2\t3\t0\tinf\n", 1, 2, 3, 0, INFINITY},
      {"1d", "7\t-0.000000\n", 7, 0, 0, 0, 0.0},
      {"3d-ncc", "1\t2\t3\t40\t-0.500000\n", 1, 2, 3, 40, -0.5},
      {"3d-ncc", "1\t2\t3\t40\t1.000000\n", 1, 2, 3, 40, 1.0},
      {"3d-ncc", "1\t2\t3\t40\t-1e0\n", 1, 2, 3, 40, -1.0},
  };
  for (const Case& c : cases) {
    // The last argument is the line number that a refusal would print; it has no part in the
    // values.
    const ResultLine parsed = parse_result_line(*result_form_named(c.form), c.line, 1);
    EXPECT_EQ(parsed.displacement[0], c.x) << c.line;
    EXPECT_EQ(parsed.displacement[1], c.y) << c.line;
    EXPECT_EQ(parsed.displacement[2], c.z) << c.line;
    EXPECT_EQ(parsed.pairs, c.pairs) << c.line;
    // Compared without tolerance: the text must give the very double that the compiler makes of
    // the same decimal. A lost minus sign on -0.000000 would not show, since -0.0 == 0.0.
    EXPECT_EQ(parsed.value, c.value) << c.line;
  }
  // NaN is unequal to itself, so these lines cannot stand in the table above.
  EXPECT_TRUE(std::isnan(parse_result_line(*result_form_named("1d"), "1\tnan\n", 1).value));
  EXPECT_TRUE(std::isnan(parse_result_line(*result_form_named("1d"), "1\t-nan\n", 1).value));
}

TEST(ResultLineReaderDeathTest, RefusedLines) {
  struct Case {
    const char* form;
    const char* line;
    const char* problem;
  };
  // The field count is judged before the fields: "1\t2\t3\t0.5" in the 3d-ncc form has too few
  // fields, not a bad pair count of 0.5. An empty field still counts as one, so "1\t2.0\t" has too
  // many fields for 1d, while "1\t" has enough and fails on its empty deviation.
  const Case cases[] = {
      {"1d", "\n", "has too few fields"},
      {"3d", "1\t2\t3.0\n", "has too few fields"},
      {"1d", "1\t2\t3.0\n", "has too many fields"},
      {"1d", "1\t2.0\t\n", "has too many fields"},
      {"1d", "1 \t2.0\n", "has a bad displacement"},
      {"1d", "+1\t2.0\n", "has a bad displacement"},
      {"1d", "\t2.0\n", "has a bad displacement"},
      {"1d", "2147483648\t2.0\n", "has a bad displacement"},
      {"1d", "1.5\t2.0\n", "has a bad displacement"},
      {"2d-mask", "1\t2\t-3\t2.0\n", "has a bad pair count"},
      {"2d-mask", "1\t2\t18446744073709551616\t2.0\n", "has a bad pair count"},
      {"1d", "1\t-2.0\n", "has a bad deviation"},
      {"1d", "1\t-inf\n", "has a bad deviation"},
      {"1d", "1\t2.0\r\n", "has a bad deviation"},
      {"1d", "1\t\n", "has a bad deviation"},
      {"1d", "1\t1e999\n", "has a bad deviation"},
      {"1d", "1\t0x10\n", "has a bad deviation"},
      {"3d-ncc", "1\t2\t3\t4\t1.000001\n", "has a bad correlation"},
      {"3d-ncc", "1\t2\t3\t4\t-1.5\n", "has a bad correlation"},
      {"3d-ncc", "1\t2\t3\t4\tinf\n", "has a bad correlation"},
      {"3d-ncc", "1\t2\t3\t0.5\n", "has too few fields"},
  };
  for (const Case& c : cases) {
    // The anchors make the message the whole of the error output, so a second message would fail
    // the test too.
    EXPECT_EXIT(parse_result_line(*result_form_named(c.form), c.line, 42),
                ::testing::ExitedWithCode(1),
                std::string("^standard input : line 42 ") + c.problem + ".\n$")
        << c.line;
  }
}

// Every line of text read through a pipe with the given block size.
std::vector<std::string> read_lines(const std::string& text, std::size_t block) {
  std::FILE* file = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), file);
  // The descriptor sees neither stdio's buffer nor a position of its own: the text must reach the
  // file and the shared offset must go back to 0, or the first read would find the end of the
  // file.
  std::fflush(file);
  std::rewind(file);
  LineSource source = open_line_source(fileno(file), block);
  std::vector<std::string> lines;
  while (const std::optional<std::string_view> line = next_line(source)) {
    // A string_view does not own its bytes, so each line is copied before the next read.
    lines.emplace_back(*line);
    EXPECT_EQ(source.line_number, lines.size());
  }
  // Closing the stream also closes the descriptor that source reads from, so it has to wait until
  // the last line is read.
  std::fclose(file);
  return lines;
}

TEST(ResultLineReader, LinesAcrossBlocks) {
  // The limit leaves out the newline: this many characters plus "\n" still pass, and LineProblems
  // shows that one more is refused.
  const std::string longest(longest_read_line, 'x');
  const std::string text = "a\n\nbc\n" + longest + "\nd\n";
  const std::vector<std::string> expected = {"a\n", "\n", "bc\n", longest + "\n", "d\n"};
  // Size 1 puts each newline in a block of its own, size 2 ends the first block exactly at the end
  // of "a\n", and 511 to 513 lie on either side of a power of two.
  for (const std::size_t block : {1, 2, 3, 7, 511, 512, 513, 4096}) {
    EXPECT_EQ(read_lines(text, block), expected) << block;
  }
}

TEST(ResultLineReaderDeathTest, LineProblems) {
  const std::string too_long(longest_read_line + 1, 'x');
  for (const std::size_t block : {1, 5, 4096}) {
    EXPECT_EXIT(read_lines("a\n" + too_long + "\n", block), ::testing::ExitedWithCode(1),
                "^standard input : line 2 is too long.\n$");
    // Too long wins over a missing newline, whatever the block size.
    EXPECT_EXIT(read_lines("a\n" + too_long, block), ::testing::ExitedWithCode(1),
                "^standard input : line 2 is too long.\n$");
    // The unfinished "c" is refused instead of being returned as a shorter line.
    EXPECT_EXIT(read_lines("a\nb\nc", block), ::testing::ExitedWithCode(1),
                "^standard input : line 3 does not end with a newline.\n$");
  }
}

TEST(ResultLineReaderDeathTest, ReadError) {
  // A directory opened for reading fails at read().
  const int fd = ::open("/", O_RDONLY);
  // With a negative descriptor the read would fail as well, and the test would pass without ever
  // touching a directory.
  ASSERT_GE(fd, 0);
  EXPECT_EXIT(
      {
        LineSource source = open_line_source(fd, 64);
        next_line(source);
      },
      ::testing::ExitedWithCode(1), "^standard input : read error.\n$");
  ::close(fd);
}

TEST(ResultLineReader, ByteLimit) {
  std::FILE* file = std::tmpfile();
  std::fputs("1\n2\n3\n", file);
  std::fflush(file);
  std::rewind(file);
  // Blocks of 1 byte and a limit of 4 bytes: "1\n2\n" uses up the limit, so "3\n" is left in the
  // file.
  LineSource source = open_line_source(fileno(file), 1, 4);
  EXPECT_EQ(*next_line(source), "1\n");
  EXPECT_EQ(*next_line(source), "2\n");
  // Reaching the limit looks like the end of the input, not like an error.
  EXPECT_FALSE(next_line(source));
  EXPECT_EQ(source.bytes_read, 4u);
  std::fclose(file);
}

}  // namespace
}  // namespace gridshift

namespace gridshift {
namespace {

// next_result_line reads the tools' usual fields on its own fast path; on
// every line it must give the values, text and messages of the careful path.
std::vector<ResultLine> read_parsed(ResultLineForm form, const std::string& text) {
  std::FILE* file = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), file);
  std::fflush(file);
  std::rewind(file);
  // Blocks of 3 bytes are shorter than the lines the tests pass in, so each line is spread over
  // several blocks.
  LineSource source = open_line_source(fileno(file), 3);
  std::vector<ResultLine> lines;
  ResultLine parsed;
  std::string_view line;
  while (next_result_line(source, form, parsed, line)) {
    // Needs text without NaN, which would compare unequal even when both paths agree.
    EXPECT_EQ(parse_result_line(form, line, 1).value, parsed.value) << line;
    lines.push_back(parsed);
  }
  std::fclose(file);
  return lines;
}

TEST(ResultLineReader, FastPathAgreesWithCarefulPath) {
  const ResultLineForm form = *result_form_named("2d-mask");
  const char* const lines[] = {
      "0\t0\t1\t0.000000\n",
      "-2147483648\t2147483647\t18446744073709551615\t123456789.123456\n",
      "1\t2\t3\t999999999.999999\n",   // 15 digits: still exact
      "1\t2\t3\t9999999999.999999\n",  // 16 digits: from_chars
      "1\t2\t3\t0.1\n",
      "1\t2\t3\t1.\n",
      "1\t2\t3\t-0.000000\n",
      "1\t2\t3\tinf\n",
      "0001\t-0002\t0003\t0004.500000\n",
      "1\t2\t3\t1e2\n",
  };
  for (const char* line : lines) {
    const std::vector<ResultLine> fast = read_parsed(form, line);
    // Stops here on a wrong count, because fast[0] below would be out of bounds on an empty
    // vector.
    ASSERT_EQ(fast.size(), 1u) << line;
    const ResultLine careful = parse_result_line(form, line, 1);
    // Compares the whole displacement, including the third axis that this form does not use.
    EXPECT_EQ(fast[0].displacement, careful.displacement) << line;
    EXPECT_EQ(fast[0].pairs, careful.pairs) << line;
    EXPECT_EQ(fast[0].value, careful.value) << line;
  }
  // Decimals that are not exact in binary, all six places.
  std::string many;
  // The counter is long long because i * 1234567 passes 2^31. The decimals lie from 100000 to
  // 999999 and so have six digits without padding: i = 200 gives 46913400.783800.
  for (long long i = 0; i < 2000; ++i)
    many += "1\t1\t1\t" + std::to_string(i * 1234567 % 100000000) + "." +
            std::to_string(100000 + i * 7919 % 900000) + "\n";
  // The values were already compared inside read_parsed; only the number of lines is left to
  // check.
  EXPECT_EQ(read_parsed(form, many).size(), 2000u);
}

TEST(ResultLineReader, FastPathAgreesOnCorrelations) {
  const ResultLineForm form = *result_form_named("3d-ncc");
  const char* const lines[] = {
      "1\t2\t3\t4\t-0.123456\n", "1\t2\t3\t4\t1.000000\n",  "1\t2\t3\t4\t-1.000000\n",
      "1\t2\t3\t4\t0.999999\n",  "1\t2\t3\t4\t-0.000000\n", "1\t2\t3\t4\t0.000000\n",
      "1\t2\t3\t4\t1e-3\n",
  };
  for (const char* line : lines) {
    const std::vector<ResultLine> fast = read_parsed(form, line);
    ASSERT_EQ(fast.size(), 1u) << line;
    const ResultLine careful = parse_result_line(form, line, 1);
    // -0.0 == 0.0, so the comparison of values alone would miss a lost sign in "-0.000000".
    EXPECT_EQ(std::signbit(fast[0].value), std::signbit(careful.value)) << line;
    EXPECT_EQ(fast[0].value, careful.value) << line;
  }
}

TEST(ResultLineReaderDeathTest, FastPathGivesTheCarefulMessages) {
  const ResultLineForm form = *result_form_named("2d-mask");
  // The first line is good, so the message must carry the number of the second.
  EXPECT_EXIT(read_parsed(form, "0\t0\t1\t1.0\n99999999999\t0\t1\t1.0\n"),
              ::testing::ExitedWithCode(1), "^standard input : line 2 has a bad displacement.\n$");
  // The count is ten times 2^64 - 1. Wrapped to 64 bits it would be 18446744073709551606, which
  // looks like a valid count.
  EXPECT_EXIT(read_parsed(form, "0\t0\t1\t1.0\n0\t0\t184467440737095516150\t1.0\n"),
              ::testing::ExitedWithCode(1), "^standard input : line 2 has a bad pair count.\n$");
  // parse_result_line takes a line without its newline, but reading from a source does not.
  EXPECT_EXIT(read_parsed(form, "0\t0\t1\t1.0\n0\t0\t1\t1.0"), ::testing::ExitedWithCode(1),
              "^standard input : line 2 does not end with a newline.\n$");
  EXPECT_EXIT(
      read_parsed(*result_form_named("3d-ncc"), "1\t2\t3\t4\t1.000000\n1\t2\t3\t4\t1.000001\n"),
      ::testing::ExitedWithCode(1), "^standard input : line 2 has a bad correlation.\n$");
}

}  // namespace
}  // namespace gridshift
