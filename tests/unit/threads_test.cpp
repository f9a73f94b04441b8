#include "common/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/ordered_lines.h"
#include "common/result_lines.h"

namespace gridshift {
namespace {

TEST(ThreadCount, ParsesOnlyPlainCountsInRange) {
  struct Case {
    std::string_view text;
    std::optional<int> count;
  };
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
      if (worker < 0 || worker >= thread_count()) worker_in_range = false;
    });
    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(runs[i].load(), 1) << i;
    EXPECT_TRUE(worker_in_range.load());
  }
}

// The text of write_ordered_lines equals the lines formatted one by one in
// order, whatever the chunk size (chunks that skip items included).
TEST(OrderedLines, WritesTheLinesInItemOrder) {
  const std::size_t count = 10007;
  std::string expected;
  for (std::size_t i = 0; i < count; ++i) {
    if (i % 7 == 3) continue;  // an item without text
    char line[longest_result_line];
    expected.append(line, put_result_line(line, {static_cast<std::int32_t>(i), -3},
                                          static_cast<double>(i) / 3.0));
  }
  for (const std::size_t chunk : {1u, 5u, 1000u, 20000u}) {
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* stream = open_memstream(&text, &size);
    ASSERT_NE(stream, nullptr);
    write_ordered_lines(stream, count, chunk, longest_result_line, [](std::size_t i, char* out) {
      if (i % 7 == 3) return out;
      return put_result_line(out, {static_cast<std::int32_t>(i), -3}, static_cast<double>(i) / 3.0);
    });
    std::fclose(stream);
    EXPECT_EQ(std::string(text, size), expected) << "chunk " << chunk;
    std::free(text);
  }
}

}  // namespace
}  // namespace gridshift
