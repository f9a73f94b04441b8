#include "common/ordered_pipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "common/fatal.h"
#include "common/ordered_lines.h"
#include "common/result_lines.h"
#include "common/threads.h"

namespace gridshift {
namespace {

// Some items take much longer than their neighbours, so that later items are
// done first and wait for their turn.
void uneven_pause(std::size_t item) {
  if (item % 13 == 5) std::this_thread::sleep_for(std::chrono::microseconds(300));
}

// ---- The turns ----

struct TurnsRecord {
  std::vector<std::atomic<int>> worked;
  std::vector<std::size_t> finished;  // in the order finish saw them
  std::atomic<std::size_t> in_flight{0};
  std::atomic<std::size_t> most_in_flight{0};
  std::atomic<bool> slots_right{true};
  std::atomic<bool> finished_after_work{true};
  std::atomic<bool> workers_known{true};
  std::atomic<bool> finished_in_caller{true};
  explicit TurnsRecord(std::size_t count) : worked(count) {}
};

// Runs the turns, recording them; finish says stop at item stop_at.
std::size_t run_recorded(TurnsRecord& record, std::size_t count, std::size_t window, int threads,
                         bool finish_in_caller, std::size_t stop_at) {
  const std::thread::id caller = std::this_thread::get_id();
  return pipeline_detail::take_turns(
      count, window, threads, finish_in_caller,
      [&](std::size_t item, std::size_t slot, int worker) {
        const std::size_t now = record.in_flight.fetch_add(1) + 1;
        std::size_t most = record.most_in_flight.load();
        while (now > most && !record.most_in_flight.compare_exchange_weak(most, now)) {
        }
        if (slot != item % window) record.slots_right = false;
        if (worker < 0 || worker >= threads) record.workers_known = false;
        uneven_pause(item);
        record.worked[item].fetch_add(1);
      },
      [&](std::size_t item, std::size_t slot) {
        if (record.worked[item].load() != 1) record.finished_after_work = false;
        if (slot != item % window) record.slots_right = false;
        if (std::this_thread::get_id() != caller) record.finished_in_caller = false;
        record.finished.push_back(item);
        record.in_flight.fetch_sub(1);
        return item != stop_at;
      });
}

// Every item worked on once and finished once, in item order, with never more
// than the window between taken and finished; with finish_in_caller every
// finish in the calling thread.
TEST(PipelineTurns, FinishEveryItemInOrderWithinTheWindow) {
  const std::size_t count = 500;
  for (const bool in_caller : {false, true}) {
    for (const int threads : {1, 2, thread_count()}) {
      for (const std::size_t window : {1u, 2u, 3u, 7u, 64u, 1000u}) {
        TurnsRecord record(count);
        EXPECT_EQ(run_recorded(record, count, window, threads, in_caller, count), count);
        ASSERT_EQ(record.finished.size(), count)
            << threads << " threads, window " << window << ", in caller " << in_caller;
        for (std::size_t i = 0; i < count; ++i) {
          EXPECT_EQ(record.finished[i], i);
          EXPECT_EQ(record.worked[i].load(), 1);
        }
        EXPECT_LE(record.most_in_flight.load(), window);
        EXPECT_TRUE(record.slots_right.load());
        EXPECT_TRUE(record.finished_after_work.load());
        EXPECT_TRUE(record.workers_known.load());
        if (in_caller) {
          EXPECT_TRUE(record.finished_in_caller.load());
        }
      }
    }
  }
}

// A finish that says stop is the last one; items taken after it may have been
// worked on, none is finished.
TEST(PipelineTurns, StopAtTheItemThatSaysSo) {
  for (const bool in_caller : {false, true}) {
    for (const int threads : {1, thread_count()}) {
      TurnsRecord record(300);
      EXPECT_EQ(run_recorded(record, 300, 8, threads, in_caller, 37), 37u);
      ASSERT_EQ(record.finished.size(), 38u);
      for (std::size_t i = 0; i < record.finished.size(); ++i) EXPECT_EQ(record.finished[i], i);
      for (std::size_t i = 38 + 8; i < 300; ++i) EXPECT_EQ(record.worked[i].load(), 0) << i;
    }
    TurnsRecord none(0);
    EXPECT_EQ(run_recorded(none, 0, 4, thread_count(), in_caller, 0), 0u);
    EXPECT_TRUE(none.finished.empty());
  }
}

// ---- Messages and failures, for both runners ----

// Each death test runs in a fresh process, so that its threads start there
// (a forked child has none of its parent's); the style of the other death
// tests is left as it was.
class OrderedPipelineDeathTest : public testing::Test {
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

// run_in_order with a window (finishes on any thread), or
// run_in_order_in_slots with that many slots (finishes in the caller).
enum class Runner { any_thread, in_slots };

// Twelve items that warn; the task of failing_task fails and that of the item
// after it runs out of memory; the finish of failing_finish fails; every other
// finish prints. The streams must read as if the items had run one after
// another, whatever ran ahead.
void run_items(Runner runner, std::size_t window, std::size_t failing_task,
               std::size_t failing_finish) {
  const auto task = [&](std::size_t item) {
    print_message_line("warning " + std::to_string(item));
    if (item == failing_task) fatal_about("item " + std::to_string(item), "bad");
    if (item == failing_task + 1) throw std::bad_alloc();
  };
  const auto finish = [&](std::size_t item) {
    if (item == failing_finish) fatal("finish " + std::to_string(item) + " failed.");
    std::fprintf(stderr, "done %zu\n", item);
  };
  if (runner == Runner::any_thread) {
    run_in_order(
        12, window, [&](std::size_t item, int) { task(item); },
        [&](std::size_t item) { finish(item); });
  } else {
    std::vector<ItemSlot> slots = allocate_slots<ItemSlot>(window);
    run_in_order_in_slots(
        12, slots,
        [&](std::size_t item, ItemSlot& slot) {
          task(item);
          slot.item = item;
        },
        [&](std::size_t item, ItemSlot& slot) {
          if (slot.item != item) std::fputs("wrong slot\n", stderr);
          finish(item);
        });
  }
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

TEST_F(OrderedPipelineDeathTest, MessagesAndTheFirstErrorInItemOrder) {
  struct Case {
    Runner runner;
    std::size_t window;  // 0: two per thread
  };
  const Case cases[] = {
      {Runner::any_thread, 1}, {Runner::any_thread, 3}, {Runner::any_thread, 0},
      {Runner::in_slots, 1},   {Runner::in_slots, 2},   {Runner::in_slots, 3},
      {Runner::in_slots, 8},   {Runner::in_slots, 20},
  };
  for (const Case& c : cases) {
    const std::string which = (c.runner == Runner::any_thread ? "any thread, window " : "slots ") +
                              std::to_string(c.window);
    EXPECT_EXIT(run_items(c.runner, c.window, 5, 99), testing::ExitedWithCode(1),
                lines_up_to(5) + "item 5 : bad.\n$")
        << which;
    EXPECT_EXIT(run_items(c.runner, c.window, 99, 7), testing::ExitedWithCode(1),
                lines_up_to(7) + "finish 7 failed.\n$")
        << which;
    EXPECT_EXIT(run_items(c.runner, c.window, 99, 99), testing::ExitedWithCode(0),
                lines_up_to(11) + "done 11\nall done\n$")
        << which;
    // The task of item 0 runs out of memory.
    EXPECT_EXIT(run_items(c.runner, c.window, std::size_t(-1), 99), testing::ExitedWithCode(1),
                "^warning 0\nmemory allocation error.\n$")
        << which;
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
        if (attempts[item].fetch_add(1) == 0 && item == 4 && slot_count > 1 && thread_count() > 1) {
          throw std::bad_alloc();
        }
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

TEST_F(OrderedPipelineDeathTest, AnItemThatFailedBesideOthersRunsAgainAloneInTheFirstSlot) {
  std::string expected = "^";
  for (int i = 0; i < 12; ++i) expected += "done " + std::to_string(i) + "\n";
  // With one thread nothing runs beside item 4: it does not fail, and the
  // slots stay.
  EXPECT_EXIT(run_with_first_attempt_failing(4), testing::ExitedWithCode(0),
              expected + (thread_count() > 1 ? "slots 1\n$" : "slots 4\n$"));
  // One slot: the failure is the item's own, as with one thread.
  EXPECT_EXIT(run_with_first_attempt_failing(1), testing::ExitedWithCode(0),
              expected + "slots 1\n$");
}

// An item that runs out of memory while other items are at work is done
// again alone: a run that one thread finishes is never ended by the memory
// the other threads held. Item 7 fails on its first attempt once item 8 is
// at work beside it (item 8 stays at work until item 7 has seen it), which
// the turns allow whenever there are two threads or more.
TEST(OrderedPipeline, AnItemThatRanOutBesideOthersIsDoneAgainAlone) {
  const bool threaded = thread_count() > 1;
  std::mutex mutex;
  std::condition_variable changed;
  bool eighth_at_work = false;
  bool seventh_saw_it = false;
  std::atomic<int> attempts[2] = {0, 0};
  std::vector<std::size_t> finished;
  run_in_order(
      40, 0,
      [&](std::size_t item, int) {
        if (!threaded || (item != 7 && item != 8)) return;
        const bool first_attempt = attempts[item - 7].fetch_add(1) == 0;
        if (!first_attempt) return;
        std::unique_lock lock(mutex);
        if (item == 8) {
          eighth_at_work = true;
          changed.notify_all();
          changed.wait(lock, [&] { return seventh_saw_it; });
          return;
        }
        changed.wait(lock, [&] { return eighth_at_work; });
        seventh_saw_it = true;
        changed.notify_all();
        throw std::bad_alloc();
      },
      [&](std::size_t item) { finished.push_back(item); });
  ASSERT_EQ(finished.size(), 40u);
  for (std::size_t i = 0; i < finished.size(); ++i) EXPECT_EQ(finished[i], i);
  if (threaded) {
    EXPECT_EQ(attempts[0].load(), 2);  // failed beside item 8, then done alone
  }
}

// An item done alone whose task runs out of memory is done once more after
// room was made (threads.h), with one thread as with many: a run that needs
// the heap's free top given back ends as with one thread. In a child process
// of its own, as making room ends the workers.
void run_alone_with_first_attempt_failing() {
  std::vector<int> attempts(6);
  std::vector<std::size_t> finished;
  run_in_order(
      6, 1,
      [&](std::size_t item, int) {
        if (attempts[item]++ == 0 && item == 3) throw std::bad_alloc();
      },
      [&](std::size_t item) { finished.push_back(item); });
  const bool in_order = finished == std::vector<std::size_t>{0, 1, 2, 3, 4, 5};
  std::exit(in_order && attempts[3] == 2 && attempts[4] == 1 ? 0 : 3);
}

TEST_F(OrderedPipelineDeathTest, AnItemAloneThatRanOutIsDoneOnceMore) {
  EXPECT_EXIT(run_alone_with_first_attempt_failing(), testing::ExitedWithCode(0), "^$");
}

TEST(OrderedPipeline, SlotsEveryItemComputedOnceAndFinishedInOrderInTheCaller) {
  const std::thread::id caller = std::this_thread::get_id();
  for (const std::size_t slot_count : {1u, 2u, 5u, 16u}) {
    for (const std::size_t count : {0u, 1u, 2u, 7u, 100u}) {
      std::vector<ItemSlot> slots = allocate_slots<ItemSlot>(slot_count);
      std::vector<std::atomic<int>> computed(count);
      std::vector<std::size_t> finished;
      bool finished_in_caller = true;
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
            if (std::this_thread::get_id() != caller) finished_in_caller = false;
            finished.push_back(item);
          });
      ASSERT_EQ(finished.size(), count);
      for (std::size_t i = 0; i < count; ++i) {
        EXPECT_EQ(finished[i], i);
        EXPECT_EQ(computed[i].load(), 1) << i;
      }
      EXPECT_TRUE(finished_in_caller);
      EXPECT_EQ(slots.size(), slot_count);
    }
  }
}

TEST(OrderedPipeline, SlotsWantedStayWithinItemsAndMemory) {
  EXPECT_EQ(slots_wanted(0, 100), 1u);
  EXPECT_EQ(slots_wanted(1, 100), 1u);
  EXPECT_LE(slots_wanted(1000, 100), 2u * static_cast<std::size_t>(thread_count()));
  EXPECT_GE(slots_wanted(1000, 100), thread_count() > 1 ? 2u : 1u);
  // More memory per slot than any machine has: one slot.
  EXPECT_EQ(slots_wanted(1000, std::uint64_t{1} << 62), 1u);
}

// ---- Ordered lines ----

// Item i's text: empty for some items, of varying length for the others.
char* put_item(std::size_t i, char* out) {
  uneven_pause(i);
  if (i % 5 == 2) return out;
  return out + std::snprintf(out, 64, "item %zu%s\n", i, std::string(i % 11, '.').c_str());
}

// A result line for most items, none for every seventh.
char* put_result_item(std::size_t i, char* out) {
  if (i % 7 == 3) return out;
  return put_result_line(out, {static_cast<std::int32_t>(i), -3}, static_cast<double>(i) / 3.0);
}

// The text of write_ordered_lines equals the items formatted one by one in
// order, whatever the chunk size: odd sizes, many more chunks than the
// window, one chunk, chunks without text.
TEST(OrderedLines, WriteWhatASerialRunWrites) {
  struct Case {
    std::size_t count;
    std::size_t room;
    char* (*format)(std::size_t, char*);
    std::vector<std::size_t> chunks;
  };
  const Case cases[] = {
      {4099, 64, put_item, {1, 3, 7, 13, 250, 5000}},
      {10007, longest_result_line, put_result_item, {1, 5, 1000, 20000}},
  };
  for (const Case& c : cases) {
    std::string expected;
    std::vector<char> line(c.room);
    for (std::size_t i = 0; i < c.count; ++i) {
      expected.append(line.data(), c.format(i, line.data()));
    }
    for (const std::size_t chunk : c.chunks) {
      char* text = nullptr;
      std::size_t size = 0;
      std::FILE* stream = open_memstream(&text, &size);
      ASSERT_NE(stream, nullptr);
      write_ordered_lines(stream, c.count, chunk, c.room, c.format);
      std::fclose(stream);
      EXPECT_EQ(std::string(text, size), expected) << c.count << " items, chunk " << chunk;
      std::free(text);
    }
  }
}

}  // namespace
}  // namespace gridshift
