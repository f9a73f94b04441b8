#include "common/threads.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

namespace gridshift {
namespace {

TEST(ThreadCount, ParsesOnlyPlainCountsInRange) {
  struct Case {
    std::string_view text;
    std::optional<int> count;
  };
  // An empty optional marks a refused text. Leading zeros pass in "0008" but not in "00000001".
  const Case cases[] = {
      {"1", 1},    {"2", 2},    {"8", 8},     {"0008", 8},      {"1024", 1024},
      {"", {}},    {"0", {}},   {"-1", {}},   {"+2", {}},       {" 2", {}},
      {"2 ", {}},  {"2x", {}},  {"1025", {}}, {"99999", {}},    {"abc", {}},
      {"1e1", {}}, {"0x4", {}}, {"4.0", {}},  {"00000001", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_thread_count(c.text), c.count) << '"' << c.text << '"';
  }
}

TEST(ThreadCount, ReadsCgroupQuotas) {
  EXPECT_EQ(cpu_max_processors("max 100000\n"), std::nullopt);
  // Quota divided by period, rounded up: 200000 / 100000 gives 2, and 50000 / 100000 gives 1
  // rather than 0.
  EXPECT_EQ(cpu_max_processors("200000 100000\n"), 2);
  EXPECT_EQ(cpu_max_processors("150000 100000"), 2);  // a part of a processor counts whole
  EXPECT_EQ(cpu_max_processors("50000 100000\n"), 1);
  EXPECT_EQ(cpu_max_processors(""), std::nullopt);
  EXPECT_EQ(cpu_max_processors("garbage"), std::nullopt);
  EXPECT_EQ(cfs_quota_processors("-1\n", "100000\n"), std::nullopt);
  EXPECT_EQ(cfs_quota_processors("400000\n", "100000\n"), 4);
  EXPECT_EQ(cfs_quota_processors("", ""), std::nullopt);
}

TEST(ThreadCount, IsAtLeastOneAndWithinTheLimit) {
  EXPECT_GE(thread_count(), 1);
  EXPECT_LE(thread_count(), max_thread_count);
  EXPECT_GE(usable_processors(), 1);
}

TEST(ParallelFor, RunsEveryIndexOnceOnAKnownWorker) {
  for (const std::size_t count : {0u, 1u, 2u, 3u, 1000u}) {
    std::vector<std::atomic<int>> runs(count);
    std::atomic<bool> worker_in_range{true};
    parallel_for(count, [&](std::size_t index, int worker) {
      runs[index].fetch_add(1);
      // Several workers may write this at once, hence the atomic. It only goes from true to false,
      // so later good numbers cannot hide a bad one.
      if (worker < 0 || worker >= thread_count()) worker_in_range = false;
    });
    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(runs[i].load(), 1) << i;
    EXPECT_TRUE(worker_in_range.load());
  }
}

TEST(ParallelFor, AForkedChildRunsOnAPoolOfItsOwnAndEnds) {
  // The parent's pool has started; the child of a fork has none of its
  // threads, yet its parallel calls run every index and it ends normally.
  std::atomic<int> ran{0};
  parallel_for(64, [&](std::size_t, int) { ran.fetch_add(1); });
  ASSERT_EQ(ran.load(), 64);
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // SIGALRM kills a stuck child, so waitpid returns and the WIFEXITED check fails instead of the
    // whole run blocking.
    alarm(20);  // a child waiting on its parent's workers would hang
    std::atomic<int> in_child{0};
    parallel_for(64, [&](std::size_t, int) { in_child.fetch_add(1); });
    // exit, unlike _exit, runs static destructors, so teardown in the child is tested too. It also
    // keeps the child from going on with the remaining tests.
    std::exit(in_child.load() == 64 ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child did not end by itself";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A task that runs out of memory ends the call with std::bad_alloc in the
// calling thread, after every task that started has returned.
TEST(ParallelFor, ATaskOutOfMemoryEndsTheCallInTheCaller) {
  for (const std::size_t failing : {0u, 1u, 37u, 199u}) {
    std::atomic<int> running{0};
    std::atomic<int> still_running_at_the_end{0};
    bool thrown = false;
    try {
      parallel_for(200, [&](std::size_t index, int) {
        running.fetch_add(1);
        if (index == failing) {
          running.fetch_sub(1);
          throw std::bad_alloc();
        }
        std::this_thread::yield();
        running.fetch_sub(1);
      });
    } catch (const std::bad_alloc&) {
      thrown = true;
      still_running_at_the_end = running.load();
    }
    EXPECT_TRUE(thrown) << failing;
    EXPECT_EQ(still_running_at_the_end.load(), 0) << failing;
  }
  // The pool goes on serving calls.
  std::atomic<int> ran{0};
  parallel_for(100, [&](std::size_t, int) { ran.fetch_add(1); });
  EXPECT_EQ(ran.load(), 100);
}

// Ending the workers for memory leaves one thread: every later call runs
// in the calling thread, all its indices. Not from inside a call. In a
// forked child, whose pool is its own.
void end_workers_and_run_alone() {
  const bool had_workers = thread_count() > 1;
  bool refused_inside = true;
  parallel_for_beside(
      4, [&](std::size_t, int) {}, [&] { refused_inside = !end_workers_for_memory(); });
  const bool ended = end_workers_for_memory();
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<int> ran{0};
  std::atomic<bool> in_caller{true};
  parallel_for(64, [&](std::size_t, int worker) {
    ran.fetch_add(1);
    if (worker != 0 || std::this_thread::get_id() != caller) in_caller = false;
  });
  const bool ok = refused_inside && ended == had_workers && thread_count() == 1 &&
                  ran.load() == 64 && in_caller.load() && !end_workers_for_memory();
  std::exit(ok ? 0 : 3);
}

TEST(ThreadsDeathTest, EndingTheWorkersForMemoryLeavesOneThread) {
  EXPECT_EXIT(end_workers_and_run_alone(), testing::ExitedWithCode(0), "");
}

// Making room for a retry ends the workers where it may, and only there;
// with one thread left it does what it can and the calls go on.
void make_room_and_run() {
  const int threads = thread_count();
  int inside = 0;
  parallel_for_beside(
      4, [&](std::size_t, int) {},
      [&] {
        make_room_for_retry();
        inside = thread_count();
      });
  make_room_for_retry();
  const int after = thread_count();
  make_room_for_retry();
  std::atomic<int> ran{0};
  parallel_for(16, [&](std::size_t, int) { ran.fetch_add(1); });
  std::exit(inside == threads && after == 1 && thread_count() == 1 && ran.load() == 16 ? 0 : 3);
}

TEST(ThreadsDeathTest, MakingRoomForARetryEndsTheWorkersOutsideCalls) {
  EXPECT_EXIT(make_room_and_run(), testing::ExitedWithCode(0), "");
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
        // The predicate lets a task that starts after the notification pass without sleeping. If
        // own ran only after the tasks, this wait would never end.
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
