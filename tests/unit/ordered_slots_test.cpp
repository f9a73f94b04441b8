#include "common/ordered_slots.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "common/fatal.h"

namespace gridshift {
namespace {

// Each death test runs in a fresh process, so that its threads start there
// (a forked child has none of its parent's); the style of the other death
// tests is left as it was.
class OrderedSlotsDeathTest : public testing::Test {
 protected:
  void SetUp() override {
    style_ = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
  void TearDown() override { GTEST_FLAG_SET(death_test_style, style_); }

 private:
  std::string style_;
};

struct ItemSlot {
  std::size_t item = 0;
};

// Items that warn, a task that fails at failing_task, a finish that fails at
// failing_finish, and a finish that prints: the streams must read as if the
// items had run one after another, whatever ran ahead.
void run_items(std::size_t slot_count, std::size_t failing_task, std::size_t failing_finish) {
  std::vector<ItemSlot> slots = allocate_slots<ItemSlot>(slot_count);
  run_in_order_in_slots(
      12, slots,
      [&](std::size_t item, ItemSlot& slot) {
        print_message_line("warning " + std::to_string(item));
        if (item == failing_task) fatal_about("item " + std::to_string(item), "bad");
        slot.item = item;
      },
      [&](std::size_t item, ItemSlot& slot) {
        if (slot.item != item) std::fputs("wrong slot\n", stderr);
        if (item == failing_finish) fatal("finish " + std::to_string(item) + " failed.");
        std::fprintf(stderr, "done %zu\n", item);
      });
  std::fputs("all done\n", stderr);
  std::exit(0);
}

std::string lines_up_to(std::size_t last) {
  std::string text = "^";
  for (std::size_t i = 0; i < last; ++i) {
    text += "warning " + std::to_string(i) + "\ndone " + std::to_string(i) + "\n";
  }
  return text + "warning " + std::to_string(last) + "\n";
}

TEST_F(OrderedSlotsDeathTest, MessagesAndTheFirstErrorInItemOrder) {
  for (const std::size_t slots : {1u, 2u, 3u, 8u, 20u}) {
    EXPECT_EXIT(run_items(slots, 5, 99), testing::ExitedWithCode(1),
                lines_up_to(5) + "item 5 : bad.\n$")
        << slots;
    EXPECT_EXIT(run_items(slots, 99, 7), testing::ExitedWithCode(1),
                lines_up_to(7) + "finish 7 failed.\n$")
        << slots;
    EXPECT_EXIT(run_items(slots, 99, 99), testing::ExitedWithCode(0),
                lines_up_to(11) + "done 11\nall done\n$")
        << slots;
  }
}

// A task that fails only while other items are in flight (its memory taken
// by theirs) is run again alone, and the run goes on one item at a time in
// the first slot.
void run_with_first_attempt_failing(std::size_t slot_count) {
  std::vector<ItemSlot> slots = allocate_slots<ItemSlot>(slot_count);
  std::vector<std::atomic<int>> attempts(12);
  std::atomic<bool> later_in_first_slot{true};
  run_in_order_in_slots(
      12, slots,
      [&](std::size_t item, ItemSlot& slot) {
        if (attempts[item].fetch_add(1) == 0 && item == 4 && slot_count > 1) throw std::bad_alloc();
        if (item > 4 && attempts[4].load() > 1 && &slot != &slots[0]) later_in_first_slot = false;
        slot.item = item;
      },
      [&](std::size_t item, ItemSlot& slot) {
        if (slot.item != item) std::fputs("wrong slot\n", stderr);
        std::fprintf(stderr, "done %zu\n", item);
      });
  if (!later_in_first_slot.load()) std::fputs("a later item ran beside others\n", stderr);
  std::fprintf(stderr, "slots %zu\n", slots.size());
  std::exit(0);
}

TEST_F(OrderedSlotsDeathTest, AnItemThatFailedBesideOthersRunsAgainAlone) {
  std::string expected = "^";
  for (int i = 0; i < 12; ++i) expected += "done " + std::to_string(i) + "\n";
  EXPECT_EXIT(run_with_first_attempt_failing(4), testing::ExitedWithCode(0),
              expected + "slots 1\n$");
  // One slot: the failure is the item's own, as with one thread.
  EXPECT_EXIT(run_with_first_attempt_failing(1), testing::ExitedWithCode(0),
              expected + "slots 1\n$");
}

TEST(OrderedSlots, EveryItemComputedAndFinishedOnceInOrder) {
  for (const std::size_t slot_count : {1u, 2u, 5u, 16u}) {
    for (const std::size_t count : {0u, 1u, 2u, 7u, 100u}) {
      std::vector<ItemSlot> slots = allocate_slots<ItemSlot>(slot_count);
      std::vector<std::atomic<int>> computed(count);
      std::vector<std::size_t> finished;
      run_in_order_in_slots(
          count, slots,
          [&](std::size_t item, ItemSlot& slot) {
            computed[item].fetch_add(1);
            // Items of unequal cost, so that they finish computing out of order.
            if (item % 3 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
            slot.item = item;
          },
          [&](std::size_t item, ItemSlot& slot) {
            EXPECT_EQ(slot.item, item);
            finished.push_back(item);
          });
      ASSERT_EQ(finished.size(), count);
      for (std::size_t i = 0; i < count; ++i) {
        EXPECT_EQ(finished[i], i);
        EXPECT_EQ(computed[i].load(), 1) << i;
      }
      EXPECT_EQ(slots.size(), slot_count);
    }
  }
}

TEST(OrderedSlots, SlotsWantedStayWithinItemsAndMemory) {
  EXPECT_EQ(slots_wanted(0, 100), 1u);
  EXPECT_EQ(slots_wanted(1, 100), 1u);
  EXPECT_LE(slots_wanted(1000, 100), 2u * static_cast<std::size_t>(thread_count()));
  EXPECT_GE(slots_wanted(1000, 100), thread_count() > 1 ? 2u : 1u);
  // More memory per slot than any machine has: one slot.
  EXPECT_EQ(slots_wanted(1000, std::uint64_t{1} << 62), 1u);
}

TEST(ParallelForBeside, OwnRunsInTheCallerWhileTheWorkersTakeTheIndices) {
  for (const std::size_t count : {0u, 1u, 3u, 64u}) {
    std::vector<std::atomic<int>> runs(count);
    std::atomic<bool> own_ran{false};
    const std::thread::id caller = std::this_thread::get_id();
    bool own_in_caller = false;
    parallel_for_beside(
        count, [&](std::size_t index, int) { runs[index].fetch_add(1); },
        [&] {
          own_in_caller = std::this_thread::get_id() == caller;
          own_ran = true;
        });
    EXPECT_TRUE(own_ran.load());
    EXPECT_TRUE(own_in_caller);
    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(runs[i].load(), 1) << i;
  }
}

// Tasks that wait for own(): own runs however long the tasks take.
TEST(ParallelForBeside, TasksMayWaitForOwn) {
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  std::atomic<int> runs{0};
  parallel_for_beside(
      8,
      [&](std::size_t, int) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return released; });
        runs.fetch_add(1);
      },
      [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
      });
  EXPECT_EQ(runs.load(), 8);
}

}  // namespace
}  // namespace gridshift
