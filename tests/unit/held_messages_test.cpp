#include "common/held_messages.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <new>
#include <vector>

#include "common/fatal.h"

namespace gridshift {
namespace {

TEST(HeldMessages, HoldingNestsAndRestores) {
  HeldMessages outer;
  HeldMessages inner;
  {
    const HoldMessages hold_outer(outer);
    print_message_line("a");
    {
      const HoldMessages hold_inner(inner);
      print_message_line("b");
    }
    print_message_line("c");
  }
  EXPECT_EQ(outer.text, "a\nc\n");
  EXPECT_EQ(inner.text, "b\n");
  EXPECT_EQ(held_messages_of_this_thread(), nullptr);
}

TEST(HeldMessages, FatalInAHeldTaskEndsOnlyTheTask) {
  HeldMessages held;
  run_holding_messages(held, 7, 0, [](std::size_t item, int) {
    std::vector<int> kept(100, static_cast<int>(item));
    fatal("stopped.");
  });
  // Reaching these checks already shows that the process survived fatal.
  EXPECT_TRUE(held.ended);
  EXPECT_EQ(held.text, "stopped.\n");
}

// Memory running out ends the task without holding anything more: the text
// held so far stays, the error follows it when the messages are released.
TEST(HeldMessages, RunningOutOfMemoryEndsTheTaskAndPrintsTheErrorLast) {
  HeldMessages held;
  run_holding_messages(held, 3, 0, [](std::size_t, int) {
    print_message_line("kept (warning).");
    throw std::bad_alloc();
  });
  EXPECT_TRUE(held.ended);
  EXPECT_TRUE(held.out_of_memory);
  EXPECT_EQ(held.text, "kept (warning).\n");
  EXPECT_EXIT(release_held_messages(held), testing::ExitedWithCode(1),
              "^kept \\(warning\\)\\.\nmemory allocation error\\.\n$");
}

}  // namespace
}  // namespace gridshift
