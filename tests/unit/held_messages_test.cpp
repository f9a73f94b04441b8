#include "common/held_messages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "common/fatal.h"
#include "common/threads.h"

namespace gridshift {
namespace {

// Items that warn, one that fails, and a finish that prints: the streams must
// read as if the items had run one after another, whatever ran ahead.
void run_items_failing_at(std::size_t failing, std::size_t group) {
  run_in_order(
      10, group,
      [&](std::size_t item, int) {
        print_message_line("warning " + std::to_string(item));
        if (item == failing) fatal_about("item " + std::to_string(item), "bad");
        if (item == failing + 1) throw std::bad_alloc();
      },
      [](std::size_t item) { std::fprintf(stderr, "done %zu\n", item); });
  std::fputs("all done\n", stderr);
  std::exit(0);
}

TEST(HeldMessagesDeathTest, MessagesAndTheFirstErrorInItemOrder) {
  for (const std::size_t group : {std::size_t{1}, std::size_t{3}, std::size_t{0}}) {
    EXPECT_EXIT(run_items_failing_at(4, group), testing::ExitedWithCode(1),
                "^warning 0\ndone 0\nwarning 1\ndone 1\nwarning 2\ndone 2\nwarning 3\ndone 3\n"
                "warning 4\nitem 4 : bad.\n$");
    EXPECT_EXIT(run_items_failing_at(99, group), testing::ExitedWithCode(0),
                "^warning 0\ndone 0\n(.|\n)*warning 9\ndone 9\nall done\n$");
  }
}

TEST(HeldMessagesDeathTest, MemoryRunningOutInATaskIsTheProgramsMessage) {
  EXPECT_EXIT(run_items_failing_at(std::size_t(-1), 2), testing::ExitedWithCode(1),
              "^warning 0\nmemory allocation error.\n$");
}

// An item that runs out of memory while other items are at work is done
// again alone: a run that one thread finishes is never ended by the memory
// the other threads held.
TEST(HeldMessages, AnItemThatRanOutBesideOthersIsDoneAgainAlone) {
  std::atomic<int> running{0};
  std::atomic<int> failed{0};
  std::vector<std::size_t> finished;
  run_in_order(
      40, 0,
      [&](std::size_t item, int) {
        ++running;
        if (item == 7) {
          // Waits for another item to be at work beside this one.
          const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
          while (running.load() < 2 && thread_count() > 1 &&
                 std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
          }
          if (running.load() > 1) {
            ++failed;
            --running;
            throw std::bad_alloc();
          }
        } else {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        --running;
      },
      [&](std::size_t item) { finished.push_back(item); });
  ASSERT_EQ(finished.size(), 40u);
  for (std::size_t i = 0; i < finished.size(); ++i) EXPECT_EQ(finished[i], i);
  if (thread_count() > 1) {
    EXPECT_EQ(failed.load(), 1);
  }
}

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
  EXPECT_TRUE(held.ended);
  EXPECT_EQ(held.text, "stopped.\n");
}

}  // namespace
}  // namespace gridshift
