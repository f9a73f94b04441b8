#include "common/ordered_pipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/ordered_lines.h"
#include "common/threads.h"

namespace gridshift {
namespace {

// Some items take much longer than their neighbours, so that later items are
// done first and wait for their turn.
void uneven_pause(std::size_t item) {
  if (item % 13 == 5) std::this_thread::sleep_for(std::chrono::microseconds(300));
}

struct PipelineRecord {
  std::vector<std::atomic<int>> worked;
  std::vector<std::size_t> finished;  // in the order finish saw them
  std::atomic<std::size_t> in_flight{0};
  std::atomic<std::size_t> most_in_flight{0};
  std::atomic<bool> slots_right{true};
  std::atomic<bool> finished_after_work{true};
  std::atomic<bool> workers_known{true};
  explicit PipelineRecord(std::size_t count) : worked(count) {}
};

void run_recorded(PipelineRecord& record, std::size_t count, std::size_t window, int threads,
                  std::size_t stop_at) {
  run_pipelined(
      count, window, threads,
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
        record.finished.push_back(item);
        record.in_flight.fetch_sub(1);
        return item != stop_at;
      });
}

// Every item worked on once and finished once, in item order, with never more
// than the window between taken and finished.
TEST(OrderedPipeline, FinishesEveryItemInOrderWithinTheWindow) {
  const std::size_t count = 500;
  for (const int threads : {1, 2, thread_count()}) {
    for (const std::size_t window : {1u, 2u, 3u, 7u, 64u, 1000u}) {
      PipelineRecord record(count);
      run_recorded(record, count, window, threads, count);
      ASSERT_EQ(record.finished.size(), count) << threads << " threads, window " << window;
      for (std::size_t i = 0; i < count; ++i) {
        EXPECT_EQ(record.finished[i], i);
        EXPECT_EQ(record.worked[i].load(), 1);
      }
      EXPECT_LE(record.most_in_flight.load(), window);
      EXPECT_TRUE(record.slots_right.load());
      EXPECT_TRUE(record.finished_after_work.load());
      EXPECT_TRUE(record.workers_known.load());
    }
  }
}

// A finish that says stop is the last one; items taken after it may have been
// worked on, none is finished.
TEST(OrderedPipeline, StopsAtTheItemThatSaysSo) {
  for (const int threads : {1, thread_count()}) {
    PipelineRecord record(300);
    run_recorded(record, 300, 8, threads, 37);
    ASSERT_EQ(record.finished.size(), 38u);
    for (std::size_t i = 0; i < record.finished.size(); ++i) EXPECT_EQ(record.finished[i], i);
    for (std::size_t i = 38 + 8; i < 300; ++i) EXPECT_EQ(record.worked[i].load(), 0) << i;
  }
  PipelineRecord none(0);
  run_recorded(none, 0, 4, thread_count(), 0);
  EXPECT_TRUE(none.finished.empty());
}

// Item i's text: empty for some items, of varying length for the others.
char* put_item(std::size_t i, char* out) {
  uneven_pause(i);
  if (i % 5 == 2) return out;
  return out + std::snprintf(out, 64, "item %zu%s\n", i, std::string(i % 11, '.').c_str());
}

// The pipelined writer's text equals a serial run's: odd chunk sizes, many
// more chunks than the window, chunks without text.
TEST(OrderedLines, PipelineWritesWhatASerialRunWrites) {
  const std::size_t count = 4099;
  std::string expected;
  for (std::size_t i = 0; i < count; ++i) {
    char line[64];
    expected.append(line, put_item(i, line));
  }
  for (const std::size_t chunk : {1u, 3u, 7u, 13u, 250u, 5000u}) {
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* stream = open_memstream(&text, &size);
    ASSERT_NE(stream, nullptr);
    write_ordered_lines(stream, count, chunk, 64, put_item);
    std::fclose(stream);
    EXPECT_EQ(std::string(text, size), expected) << "chunk " << chunk;
    std::free(text);
  }
}

}  // namespace
}  // namespace gridshift
