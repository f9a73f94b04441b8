#include "common/allocate.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <new>
#include <string>

#include "common/threads.h"

namespace gridshift {
namespace {

TEST(CheckedCount, RefusesProductsBeyondTheAddressRange) {
  EXPECT_EQ(checked_count({2, 3, 4}), 24u);
  EXPECT_EQ(checked_count({}), 1u);
  const std::int64_t big = std::int64_t{1} << 30;
  EXPECT_EQ(checked_count({big, big}), std::size_t{1} << 60);
  EXPECT_EQ(checked_count({big, big, big}), std::numeric_limits<std::size_t>::max());
  EXPECT_EQ(checked_count({-1, 2}), std::numeric_limits<std::size_t>::max());
}

// A failed allocation is tried once more, with one thread as with many (the
// pool's workers ended first), and ends the program with its message only
// when that fails too. In a child process of its own, as it ends the workers.
void allocate_failing(int failures) {
  const int threads = thread_count();  // the pool started
  int attempts = 0;
  allocate_or_fatal("no room.", [&] {
    if (attempts++ < failures) throw std::bad_alloc();
  });
  std::fprintf(stderr, "attempts %d, threads %s\n", attempts,
               thread_count() == threads ? "kept"
               : thread_count() == 1     ? "ended"
                                         : "other");
  std::exit(0);
}

TEST(AllocateOrFatalDeathTest, TriesOnceMoreBeforeItGivesUp) {
  const char* const ended = thread_count() > 1 ? "ended" : "kept";
  EXPECT_EXIT(allocate_failing(0), testing::ExitedWithCode(0), "^attempts 1, threads kept\n$");
  EXPECT_EXIT(allocate_failing(1), testing::ExitedWithCode(0),
              std::string("^attempts 2, threads ") + ended + "\n$");
  EXPECT_EXIT(allocate_failing(2), testing::ExitedWithCode(1), "^no room.\n$");
}

}  // namespace
}  // namespace gridshift
