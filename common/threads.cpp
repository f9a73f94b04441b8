#include "common/threads.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace gridshift {

namespace {

std::optional<std::int64_t> whole_number(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\n");
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t\n");
  return text.substr(first, last - first + 1);
}

std::optional<int> quota_processors(std::int64_t quota, std::int64_t period) {
  if (quota <= 0 || period <= 0) return std::nullopt;
  const std::int64_t processors = (quota + period - 1) / period;
  return static_cast<int>(std::min<std::int64_t>(processors, max_thread_count));
}

// The whole text of a small file; empty when it cannot be read.
std::string file_text(const std::string& path) {
  std::ifstream file(path);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The cgroup v2 path of this process ("0::/path" in /proc/self/cgroup).
std::string cgroup_v2_path() {
  const std::string text = file_text("/proc/self/cgroup");
  const std::size_t at = text.find("0::");
  if (at == std::string::npos || (at != 0 && text[at - 1] != '\n')) return {};
  const std::size_t end = text.find('\n', at);
  std::string path = text.substr(at + 3, end == std::string::npos ? end : end - at - 3);
  return path == "/" ? std::string() : path;
}

std::optional<int> cgroup_processors() {
  const std::string own = cgroup_v2_path();
  for (const std::string& folder : {"/sys/fs/cgroup" + own, std::string("/sys/fs/cgroup")}) {
    const std::string text = file_text(folder + "/cpu.max");
    if (!text.empty()) return cpu_max_processors(text);
  }
  return cfs_quota_processors(file_text("/sys/fs/cgroup/cpu/cpu.cfs_quota_us"),
                              file_text("/sys/fs/cgroup/cpu/cpu.cfs_period_us"));
}

int affinity_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

int settle_thread_count() {
  const char* setting = std::getenv("GRIDSHIFT_THREADS");
  if (setting != nullptr) {
    if (const std::optional<int> count = parse_thread_count(setting)) return *count;
    std::fputs(
        "GRIDSHIFT_THREADS : not a thread count from 1 to 1024, all usable processors "
        "taken (warning).\n",
        stderr);
  }
  return std::min(usable_processors(), max_thread_count);
}

// The pool: thread_count() - 1 workers that sleep between calls; the caller
// of parallel_for is worker 0. A call publishes its job under the mutex and
// bumps the generation; every worker numbered below the job's thread count
// claims indices from one counter until none is left, then reports done.
struct Pool {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::condition_variable finished;
  std::uint64_t generation = 0;
  const void* context = nullptr;
  threads_detail::IndexTask task = nullptr;
  std::size_t count = 0;
  int used = 0;  // threads of the current job, the caller included
  int busy = 0;  // workers of the current job not yet done
  std::atomic<std::size_t> next{0};
  std::vector<std::jthread> workers;
};

void claim_indices(Pool& pool, const void* context, threads_detail::IndexTask task,
                   std::size_t count, int worker) {
  for (std::size_t index = pool.next.fetch_add(1, std::memory_order_relaxed); index < count;
       index = pool.next.fetch_add(1, std::memory_order_relaxed)) {
    task(context, index, worker);
  }
}

void work(Pool& pool, int worker, std::stop_token stop) {
  std::uint64_t seen = 0;
  for (;;) {
    const void* context = nullptr;
    threads_detail::IndexTask task = nullptr;
    std::size_t count = 0;
    {
      std::unique_lock lock(pool.mutex);
      if (!pool.wake.wait(lock, stop, [&] { return pool.generation != seen; })) return;
      seen = pool.generation;
      if (worker >= pool.used) continue;
      context = pool.context;
      task = pool.task;
      count = pool.count;
    }
    claim_indices(pool, context, task, count, worker);
    std::lock_guard lock(pool.mutex);
    if (--pool.busy == 0) pool.finished.notify_one();
  }
}

// The pool of this process, made at the first parallel call. It is never
// destroyed: at exit its workers wait on their condition, hold nothing and
// need no joining. A child made by fork() has none of its parent's threads,
// so it forgets the parent's pool (never touching it: its mutex may have been
// held at the fork) and makes its own when it needs one.
Pool* process_pool = nullptr;

void forget_pool_in_child() { process_pool = nullptr; }

// The workers start with SIGINT, SIGTERM and SIGHUP blocked, so that those
// signals reach the calling thread only: the handlers that remove a staging
// file (common/file_replacement.h) then run where the signal mask guards the
// file's creation. A worker that cannot be started (no memory or address space
// for its stack) leaves the pool smaller; the work is the same, only slower.
Pool& pool_of(int threads) {
  static const bool fork_handler_registered =
      pthread_atfork(nullptr, nullptr, forget_pool_in_child) == 0;
  (void)fork_handler_registered;
  if (process_pool == nullptr) {
    Pool* const pool = new Pool;
    sigset_t blocked;
    sigset_t previous;
    sigemptyset(&blocked);
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&blocked, signal_number);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    try {
      pool->workers.reserve(static_cast<std::size_t>(threads - 1));
      for (int worker = 1; worker < threads; ++worker) {
        pool->workers.emplace_back(
            [pool, worker](std::stop_token stop) { work(*pool, worker, stop); });
      }
    } catch (...) {
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    process_pool = pool;
  }
  return *process_pool;
}

}  // namespace

std::optional<int> parse_thread_count(std::string_view text) {
  if (text.empty() || text.size() > 4) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  const std::optional<std::int64_t> value = whole_number(text);
  if (!value || *value < 1 || *value > max_thread_count) return std::nullopt;
  return static_cast<int>(*value);
}

std::optional<int> cpu_max_processors(std::string_view cpu_max) {
  const std::string_view text = trimmed(cpu_max);
  const std::size_t blank = text.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  const std::optional<std::int64_t> quota = whole_number(text.substr(0, blank));
  const std::optional<std::int64_t> period = whole_number(trimmed(text.substr(blank + 1)));
  if (!quota || !period) return std::nullopt;  // "max": no quota
  return quota_processors(*quota, *period);
}

std::optional<int> cfs_quota_processors(std::string_view quota, std::string_view period) {
  const std::optional<std::int64_t> q = whole_number(trimmed(quota));
  const std::optional<std::int64_t> p = whole_number(trimmed(period));
  if (!q || !p) return std::nullopt;
  return quota_processors(*q, *p);
}

int usable_processors() {
  const int affinity = affinity_processors();
  const std::optional<int> quota = cgroup_processors();
  return quota ? std::max(1, std::min(affinity, *quota)) : affinity;
}

int thread_count() {
  static const int count = settle_thread_count();
  return count;
}

namespace {

// Settled when the program starts, so that a warning about the setting comes
// first on standard error whatever the program does next.
[[maybe_unused]] const int settled_at_start = thread_count();

}  // namespace

namespace threads_detail {

namespace {

// Hands the job to up to `engaged` workers and returns the pool, or null when
// no worker takes part (one thread, nothing to do, no worker started).
Pool* start_job(std::size_t count, const void* context, IndexTask task, std::size_t engaged) {
  const int threads = thread_count();
  if (threads <= 1 || count == 0 || engaged == 0) return nullptr;
  Pool& pool = pool_of(threads);
  const int used = static_cast<int>(std::min(pool.workers.size(), engaged)) + 1;
  if (used <= 1) return nullptr;
  {
    std::lock_guard lock(pool.mutex);
    pool.context = context;
    pool.task = task;
    pool.count = count;
    pool.used = used;
    pool.busy = used - 1;
    pool.next.store(0, std::memory_order_relaxed);
    ++pool.generation;
  }
  pool.wake.notify_all();
  return &pool;
}

// The calling thread's part: the indices left, then waiting for the workers.
void finish_job(Pool* pool, std::size_t count, const void* context, IndexTask task) {
  if (pool == nullptr) {
    for (std::size_t index = 0; index < count; ++index) task(context, index, 0);
    return;
  }
  claim_indices(*pool, context, task, count, 0);
  std::unique_lock lock(pool->mutex);
  pool->finished.wait(lock, [&] { return pool->busy == 0; });
}

}  // namespace

void run_parallel(std::size_t count, const void* context, IndexTask task) {
  // The calling thread is one of the threads: count - 1 workers at most.
  Pool* const pool = count > 1 ? start_job(count, context, task, count - 1) : nullptr;
  finish_job(pool, count, context, task);
}

void run_parallel_beside(std::size_t count, const void* context, IndexTask task,
                         const void* own_context, OwnTask own) {
  Pool* const pool = start_job(count, context, task, count);
  own(own_context);
  finish_job(pool, count, context, task);
}

}  // namespace threads_detail

}  // namespace gridshift
