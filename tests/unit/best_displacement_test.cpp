#include "shift/best_displacement.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "shift/result_line_reader.h"

namespace gridshift {
namespace {

constexpr ResultLineForm one_axis{1, false, false};
constexpr ResultLineForm three_axes{3, false, false};
constexpr ResultLineForm two_axes_pairs{2, true, false};
constexpr ResultLineForm correlations{3, true, true};

// Input as the program meets it: a regular file that may be read twice, or a
// pipe that may not.
enum class Input { file, pipe };

BestSearchSettings settings_for(ResultLineForm form, std::size_t count = 1,
                                std::size_t history = 4096, std::size_t block = 1 << 16,
                                std::uint64_t min_pairs = 1) {
  return BestSearchSettings{form, count, min_pairs, block, history, false};
}

BestDisplacement search_file(const std::string& text, BestSearchSettings settings) {
  std::FILE* file = std::tmpfile();
  if (file == nullptr) std::abort();
  std::fwrite(text.data(), 1, text.size(), file);
  std::fflush(file);
  std::rewind(file);
  settings.may_reread = true;
  BestDisplacement best = find_best_displacement(fileno(file), settings);
  std::fclose(file);
  return best;
}

BestDisplacement search_pipe(const std::string& text, BestSearchSettings settings) {
  int ends[2];
  if (::pipe(ends) != 0) std::abort();
  std::thread writer([&] {
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t wrote = ::write(ends[1], text.data() + done, text.size() - done);
      if (wrote <= 0) break;
      done += static_cast<std::size_t>(wrote);
    }
    ::close(ends[1]);
  });
  settings.may_reread = false;
  BestDisplacement best = find_best_displacement(ends[0], settings);
  writer.join();
  ::close(ends[0]);
  return best;
}

BestDisplacement search(Input input, const std::string& text, const BestSearchSettings& settings) {
  return input == Input::file ? search_file(text, settings) : search_pipe(text, settings);
}

std::string words(const BestDisplacement& best, int axes) {
  std::string out;
  for (int axis = 0; axis < axes; ++axis) {
    if (axis > 0) out += ' ';
    out += refinement_word(best.refinement[axis]);
  }
  return out;
}

// A 3-D bowl whose squared deviation is a quadratic with its minimum at
// (cx, cy, cz), printed as the tools print, in the tools' order.
std::string bowl_lines(int radius, double cx, double cy, double cz) {
  std::string text;
  char line[128];
  for (int z = -radius; z <= radius; ++z) {
    for (int y = -radius; y <= radius; ++y) {
      for (int x = -radius; x <= radius; ++x) {
        const double q =
            (x - cx) * (x - cx) + 3 * (y - cy) * (y - cy) + 0.5 * (z - cz) * (z - cz) + 2;
        std::snprintf(line, sizeof line, "%d\t%d\t%d\t%lf\n", x, y, z, std::sqrt(q));
        text += line;
      }
    }
  }
  return text;
}

TEST(ParabolaVertex, Table) {
  struct Case {
    double lower, centre, upper;
    AxisRefinement expected;
    double offset;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {1.0, 0.0, 1.0, AxisRefinement::refined, 0.0},
      // q = (d - 0.25)^2: 1.5625, 0.0625, 0.5625
      {1.25, 0.25, 0.75, AxisRefinement::refined, 0.25},
      {0.75, 0.25, 1.25, AxisRefinement::refined, -0.25},
      // A tie with the lower neighbour puts the vertex halfway to it.
      {2.0, 2.0, 3.0, AxisRefinement::refined, -0.5},
      {2.0, 2.0, 2.0, AxisRefinement::flat, 0.0},
      {0.0, 0.0, 0.0, AxisRefinement::flat, 0.0},
      {inf, 1.0, 2.0, AxisRefinement::infinite, 0.0},
      {inf, inf, inf, AxisRefinement::infinite, 0.0},
      // Squares that overflow.
      {1e200, 1.0, 1e200, AxisRefinement::infinite, 0.0},
  };
  for (const Case& c : cases) {
    double offset = 99.0;
    EXPECT_EQ(parabola_vertex(c.lower, c.centre, c.upper, offset), c.expected)
        << c.lower << " " << c.centre << " " << c.upper;
    EXPECT_NEAR(offset, c.offset, 1e-12) << c.lower << " " << c.centre << " " << c.upper;
  }
}

TEST(PeakVertex, Table) {
  double offset = 99.0;
  EXPECT_EQ(peak_vertex(0.5, 0.9, 0.5, offset), AxisRefinement::refined);
  EXPECT_NEAR(offset, 0.0, 1e-12);
  // c = 1 - (d - 0.25)^2 at -1, 0 and 1.
  EXPECT_EQ(peak_vertex(1 - 1.5625, 1 - 0.0625, 1 - 0.5625, offset), AxisRefinement::refined);
  EXPECT_NEAR(offset, 0.25, 1e-12);
  EXPECT_EQ(peak_vertex(0.3, 0.3, 0.3, offset), AxisRefinement::flat);
  EXPECT_EQ(offset, 0.0);
}

// A peak of correlations at (cx, cy, cz), with pair counts, as shiftncc3
// prints them.
std::string peak_lines(int radius, double cx, double cy, double cz) {
  std::string text;
  char line[128];
  for (int z = -radius; z <= radius; ++z) {
    for (int y = -radius; y <= radius; ++y) {
      for (int x = -radius; x <= radius; ++x) {
        const double c =
            0.9 - 0.02 * ((x - cx) * (x - cx) + 2 * (y - cy) * (y - cy) + (z - cz) * (z - cz));
        std::snprintf(line, sizeof line, "%d\t%d\t%d\t%d\t%lf\n", x, y, z, 100 - x - y, c);
        text += line;
      }
    }
  }
  return text;
}

TEST(BestDisplacement, LargestCorrelationBestAndRefined) {
  const std::string text = peak_lines(3, 1.2, -0.3, 0.4);
  for (const Input input : {Input::file, Input::pipe}) {
    const BestDisplacement best = search(input, text, settings_for(correlations, 2));
    ASSERT_EQ(best.lines.size(), 2u);
    EXPECT_EQ(best.lines[0], "1\t0\t0\t99\t0.892400\n");
    EXPECT_EQ(words(best, 3), "refined refined refined");
    EXPECT_NEAR(best.position[0], 1.2, 1e-4);
    EXPECT_NEAR(best.position[1], -0.3, 1e-4);
    EXPECT_NEAR(best.position[2], 0.4, 1e-4);
  }
  // Lines with too few pairs take no part; the best then lies beside them.
  const BestDisplacement few =
      search(Input::file, text, settings_for(correlations, 1, 4096, 1 << 16, 100));
  EXPECT_EQ(few.lines[0], "1\t-1\t0\t100\t0.876400\n");
  EXPECT_EQ(words(few, 3), "excluded excluded refined");
}

TEST(BestDisplacement, BowlRefinedOnEveryAxisFromFileAndPipe) {
  const std::string text = bowl_lines(3, 0.3, -0.2, 0.45);
  for (const Input input : {Input::file, Input::pipe}) {
    const BestDisplacement best = search(input, text, settings_for(three_axes, 2));
    ASSERT_EQ(best.lines.size(), 2u);
    EXPECT_EQ(best.lines[0], "0\t0\t0\t1.520280\n");
    EXPECT_EQ(best.lines[1], "0\t0\t1\t1.536636\n");
    EXPECT_EQ(words(best, 3), "refined refined refined");
    EXPECT_NEAR(best.position[0], 0.3, 1e-4);
    EXPECT_NEAR(best.position[1], -0.2, 1e-4);
    EXPECT_NEAR(best.position[2], 0.45, 1e-4);
    EXPECT_FALSE(best.read_twice);
  }
}

TEST(BestDisplacement, SameResultForEveryBlockSize) {
  const std::string text = bowl_lines(2, -0.1, 0.4, 0.2);
  const BestDisplacement reference = search_file(text, settings_for(three_axes, 5));
  for (std::size_t block = 1; block <= 40; ++block) {
    for (const Input input : {Input::file, Input::pipe}) {
      const BestDisplacement best = search(input, text, settings_for(three_axes, 5, 4096, block));
      EXPECT_EQ(best.lines, reference.lines) << block;
      EXPECT_EQ(best.position, reference.position) << block;
      EXPECT_EQ(best.refinement, reference.refinement) << block;
    }
  }
}

TEST(BestDisplacement, TiesGoToTheEarliestLineAndNanNeverTakesPart) {
  const std::string text = "3\tnan\n1\t2.000000\n2\t1.000000\n0\t1.000000\n4\t-nan\n5\t1.000000\n";
  const BestDisplacement best = search_file(text, settings_for(one_axis, 10));
  const std::vector<std::string> expected = {"2\t1.000000\n", "0\t1.000000\n", "5\t1.000000\n",
                                             "1\t2.000000\n"};
  EXPECT_EQ(best.lines, expected);
  // Neighbour 3 has no deviation.
  EXPECT_EQ(words(best, 1), "excluded");
  EXPECT_EQ(best.position[0], 2.0);
}

TEST(BestDisplacement, CountKeepsOnlyTheBestLines) {
  std::string text;
  for (int d = 0; d < 1000; ++d)
    text += std::to_string(d) + "\t" + std::to_string((d * 7919) % 1000) + ".5\n";
  const BestDisplacement best = search_pipe(text, settings_for(one_axis, 3));
  const std::vector<std::string> expected = {"0\t0.5\n", "679\t1.5\n", "358\t2.5\n"};
  EXPECT_EQ(best.lines, expected);
}

TEST(BestDisplacement, SmallPairCountsDoNotTakePart) {
  // Pair counts: the smallest deviation has too few pairs; a neighbour of
  // the best with too few pairs leaves its axis unrefined.
  const std::string text =
      "0\t0\t5\t0.100000\n"
      "1\t0\t50\t1.000000\n"
      "2\t0\t50\t2.000000\n"
      "1\t1\t9\t3.000000\n"
      "1\t-1\t50\t3.000000\n";
  const BestDisplacement best =
      search_file(text, settings_for(two_axes_pairs, 1, 4096, 1 << 16, 10));
  ASSERT_EQ(best.lines.size(), 1u);
  EXPECT_EQ(best.lines[0], "1\t0\t50\t1.000000\n");
  EXPECT_EQ(words(best, 2), "excluded excluded");
  const BestDisplacement all = search_file(text, settings_for(two_axes_pairs, 1, 4096, 1 << 16, 0));
  EXPECT_EQ(all.lines[0], "0\t0\t5\t0.100000\n");
  EXPECT_EQ(words(all, 2), "missing missing");
}

TEST(BestDisplacement, FirstLineOfARepeatedNeighbourCounts) {
  // Neighbour 1 occurs twice, the first time before the best line.
  const std::string text = "1\t3.000000\n-1\t2.000000\n0\t1.000000\n1\t5.000000\n";
  for (const Input input : {Input::file, Input::pipe}) {
    const BestDisplacement best = search(input, text, settings_for(one_axis));
    ASSERT_EQ(words(best, 1), "refined");
    double offset = 0.0;
    parabola_vertex(2.0, 1.0, 3.0, offset);
    EXPECT_EQ(best.position[0], offset);
  }
}

TEST(BestDisplacement, NeighboursBeyondTheWindow) {
  // Lines in the tools' order, best in the middle of the z range: with a
  // window of 3 earlier lines the lower y and z neighbours (5 and 25 lines
  // earlier) are gone from a pipe, but ascending order proves the upper ones
  // complete.
  const std::string text = bowl_lines(2, 0.25, 0.1, -0.3);
  const BestDisplacement piped = search_pipe(text, settings_for(three_axes, 1, 3));
  EXPECT_EQ(words(piped, 3), "refined discarded discarded");
  EXPECT_NEAR(piped.position[0], 0.25, 1e-4);
  EXPECT_EQ(piped.position[1], 0.0);
  const BestDisplacement read = search_file(text, settings_for(three_axes, 1, 3));
  EXPECT_TRUE(read.read_twice);
  EXPECT_EQ(words(read, 3), "refined refined refined");
  EXPECT_NEAR(read.position[2], -0.3, 1e-4);
  // A window of 25 lines reaches the lower z neighbour.
  const BestDisplacement wide = search_pipe(text, settings_for(three_axes, 1, 25));
  EXPECT_EQ(words(wide, 3), "refined refined refined");
}

TEST(BestDisplacement, AscendingOrderProvesAMissingNeighbour) {
  // The best is on the lower y edge of the range and the input holds one z
  // plane: below the first line no line can have come in ascending input,
  // and above the window's oldest line every line was seen.
  std::string text;
  for (int y = -2; y <= 2; ++y) {
    for (int x = -2; x <= 2; ++x) {
      text += std::to_string(x) + "\t" + std::to_string(y) + "\t0\t" +
              std::to_string(10 + x * x + (y + 2) * 3) + ".000000\n";
    }
  }
  const BestDisplacement piped = search_pipe(text, settings_for(three_axes, 1, 1));
  EXPECT_EQ(piped.lines[0], "0\t-2\t0\t10.000000\n");
  EXPECT_EQ(words(piped, 3), "refined missing missing");
}

TEST(BestDisplacement, UnorderedInputLeavesEarlyNeighboursUnknown) {
  // Descending x: the upper neighbour came before the best, beyond a window
  // of one line, and unordered input proves nothing.
  const std::string text =
      "3\t5.000000\n2\t4.000000\n1\t3.000000\n0\t2.000000\n-1\t1.000000\n-2\t2.000000\n";
  const BestDisplacement piped = search_pipe(text, settings_for(one_axis, 1, 1));
  EXPECT_EQ(piped.lines[0], "-1\t1.000000\n");
  // 0 is the line just before, but an earlier line of 0 may have been
  // dropped: its first line is not known.
  EXPECT_EQ(words(piped, 1), "discarded");
  EXPECT_EQ(words(search_file(text, settings_for(one_axis, 1, 1)), 1), "refined");
  const std::string far = "0\t2.000000\n5\t9.000000\n-1\t1.000000\n-2\t2.000000\n";
  EXPECT_EQ(words(search_pipe(far, settings_for(one_axis, 1, 1)), 1), "discarded");
  EXPECT_EQ(words(search_file(far, settings_for(one_axis, 1, 1)), 1), "refined");
  // Not knowing the upper neighbour hides whether it is missing, which would
  // come before the excluded lower one.
  const std::string hidden = "0\t2.000000\n5\t9.000000\n-1\t1.000000\n-2\tnan\n";
  EXPECT_EQ(words(search_pipe(hidden, settings_for(one_axis, 1, 1)), 1), "discarded");
  EXPECT_EQ(words(search_file(hidden, settings_for(one_axis, 1, 1)), 1), "excluded");
  // Every earlier line still held: nothing is unknown.
  EXPECT_EQ(words(search_pipe(far, settings_for(one_axis, 1, 2)), 1), "refined");
}

TEST(BestDisplacement, AxisReasonsInOrder) {
  // Missing wins over excluded, excluded over an infinite or flat parabola.
  EXPECT_EQ(words(search_file("0\t1.000000\n1\tnan\n", settings_for(one_axis)), 1), "missing");
  EXPECT_EQ(words(search_file("-1\tinf\n0\t1.000000\n1\tnan\n", settings_for(one_axis)), 1),
            "excluded");
  EXPECT_EQ(words(search_file("-1\tinf\n0\t1.000000\n1\t2.000000\n", settings_for(one_axis)), 1),
            "infinite");
  EXPECT_EQ(
      words(search_file("0\t1.000000\n-1\t1.000000\n1\t1.000000\n", settings_for(one_axis)), 1),
      "flat");
  // Infinite deviations take part; the best is the first of them.
  const BestDisplacement all_inf = search_file("4\tinf\n5\tinf\n", settings_for(one_axis));
  EXPECT_EQ(all_inf.lines[0], "4\tinf\n");
  EXPECT_EQ(words(all_inf, 1), "missing");
}

TEST(BestDisplacement, NeighboursAtTheEndsOfThe32BitRange) {
  const std::string text = "2147483647\t1.000000\n2147483646\t2.000000\n";
  const BestDisplacement best = search_pipe(text, settings_for(one_axis, 1, 1));
  EXPECT_EQ(words(best, 1), "missing");
  EXPECT_EQ(best.position[0], 2147483647.0);
}

TEST(BestDisplacement, SubvoxelLine) {
  BestDisplacement best{};
  best.position = {1.25, -3.0, 0.0};
  best.refinement = {AxisRefinement::refined, AxisRefinement::discarded, AxisRefinement::flat};
  std::FILE* stream = std::tmpfile();
  write_subvoxel_line(stream, best, 3);
  write_subvoxel_line(stream, best, 1);
  std::rewind(stream);
  char text[200] = {};
  const std::size_t got = std::fread(text, 1, sizeof text - 1, stream);
  std::fclose(stream);
  EXPECT_EQ(std::string(text, got),
            "subvoxel\t1.250000\t-3.000000\t0.000000\trefined\tdiscarded\tflat\n"
            "subvoxel\t1.250000\trefined\n");
}

TEST(BestDisplacementDeathTest, NothingToChoose) {
  EXPECT_EXIT(search_pipe("", settings_for(one_axis)), ::testing::ExitedWithCode(1),
              "^standard input : no result lines.\n$");
  EXPECT_EXIT(search_pipe("1\tnan\n", settings_for(one_axis)), ::testing::ExitedWithCode(1),
              "^standard input : no line has a deviation.\n$");
  EXPECT_EXIT(search_pipe("1\t2\t3\t1.0\n", settings_for(two_axes_pairs, 1, 4, 64, 4)),
              ::testing::ExitedWithCode(1),
              "^standard input : no line has a deviation and a pair count of at least 4.\n$");
}

}  // namespace
}  // namespace gridshift
