#include "common/threads.h"

#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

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
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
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

// The number of threads the setting or the processors ask for; settled at
// the first call.
int requested_thread_count() {
  static const int count = settle_thread_count();
  return count;
}

struct Pool;

// A worker thread and the stack it runs on: mapped here rather than by the
// thread library, which keeps the stacks of ended threads for reuse instead
// of giving their address space back.
struct Worker {
  Pool* pool = nullptr;
  int number = 0;
  pthread_t thread{};
  void* stack = nullptr;
  std::size_t stack_bytes = 0;
};

// The pool: the workers that sleep between calls; the caller of
// parallel_for is worker 0. A call publishes its job under the mutex and
// bumps the generation; every worker numbered below the job's thread count
// claims indices from one counter until none is left, then reports done.
struct Pool {
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable finished;
  std::uint64_t generation = 0;
  const void* context = nullptr;
  threads_detail::IndexTask task = nullptr;
  std::size_t count = 0;
  int used = 0;  // threads of the current job, the caller included
  int busy = 0;  // workers of the current job not yet done
  std::atomic<std::size_t> next{0};
  std::atomic<bool> task_failed{false};  // a worker's task ran out of memory
  std::atomic<int> threads{1};           // the caller and the workers: thread_count()
  bool job_running = false;              // the calling thread's: inside a parallel call
  bool stopping = false;                 // the workers are asked to end
  std::vector<Worker> workers;           // reserved in full before the first starts
};

// Whether this thread is one of the pool's workers.
thread_local bool on_worker = false;

// Runs the indices left of a job, handing out none after a task that ran out
// of memory: true when every task of this thread returned.
bool claim_indices(Pool& pool, const void* context, threads_detail::IndexTask task,
                   std::size_t count, int worker) {
  try {
    for (std::size_t index = pool.next.fetch_add(1, std::memory_order_relaxed); index < count;
         index = pool.next.fetch_add(1, std::memory_order_relaxed)) {
      task(context, index, worker);
    }
    return true;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  pool.next.store(count, std::memory_order_relaxed);
  return false;
}

void work(Pool& pool, int worker) {
  on_worker = true;
  std::uint64_t seen = 0;
  for (;;) {
    const void* context = nullptr;
    threads_detail::IndexTask task = nullptr;
    std::size_t count = 0;
    {
      std::unique_lock lock(pool.mutex);
      pool.wake.wait(lock, [&] { return pool.generation != seen || pool.stopping; });
      if (pool.stopping) return;
      seen = pool.generation;
      if (worker >= pool.used) continue;
      context = pool.context;
      task = pool.task;
      count = pool.count;
    }
    if (!claim_indices(pool, context, task, count, worker)) pool.task_failed.store(true);
    std::lock_guard lock(pool.mutex);
    if (--pool.busy == 0) pool.finished.notify_one();
  }
}

// The bytes by which this process's address space may still grow under its
// limits (ulimit -v, ulimit -d), or nothing when it has none.
std::optional<std::uint64_t> address_space_room() {
  std::optional<std::uint64_t> room;
  long pages[7] = {};
  {
    std::ifstream statm("/proc/self/statm");
    for (long& value : pages) statm >> value;
  }
  const std::uint64_t page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  // statm: total size first, data and stack sixth.
  const std::pair<int, std::uint64_t> limits[] = {{RLIMIT_AS, page * pages[0]},
                                                  {RLIMIT_DATA, page * pages[5]}};
  for (const auto& [resource, used] : limits) {
    rlimit limit{};
    if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) continue;
    const std::uint64_t left = limit.rlim_cur > used ? limit.rlim_cur - used : 0;
    room = room ? std::min(*room, left) : left;
  }
  return room;
}

// The heap's rules under an address-space limit (threads.h): one heap for
// every thread (a heap of a thread's own reserves 64 MiB of address space,
// which the work would miss); blocks from 128 KiB on always mapped on their
// own, and at most 128 KiB kept free at the top of the heap (setting these
// stops glibc from raising both after the largest mapped block freed, which
// makes what comes from the heap depend on the order of the frees); the heap
// grown by exactly what is asked (glibc pads each growth by 128 KiB).
void settle_heap_under_limit() {
#if defined(__GLIBC__)
  mallopt(M_ARENA_MAX, 1);
  mallopt(M_MMAP_THRESHOLD, 128 << 10);
  mallopt(M_TRIM_THRESHOLD, 128 << 10);
  mallopt(M_TOP_PAD, 0);
#endif
}

// The address space a worker's stack takes: the size the thread library
// gives a thread by default (the stack limit), a guard page included.
std::size_t worker_stack_bytes() {
  std::size_t stack = 8u << 20;
  pthread_attr_t attributes;
  if (pthread_getattr_default_np(&attributes) == 0) {
    pthread_attr_getstacksize(&attributes, &stack);
    pthread_attr_destroy(&attributes);
  }
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return std::max<std::size_t>(stack, 16 * page) / page * page;
}

extern "C" void* run_worker(void* worker) {
  Worker& own = *static_cast<Worker*>(worker);
  work(*own.pool, own.number);
  return nullptr;
}

// Starts worker `number` on a stack of its own (its lowest page a guard);
// false when the stack or the thread cannot be had.
bool start_worker(Pool& pool, int number, std::size_t stack_bytes) {
  Worker& worker = pool.workers.emplace_back();
  worker.pool = &pool;
  worker.number = number;
  void* const stack = mmap(nullptr, stack_bytes, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  bool started = stack != MAP_FAILED;
  pthread_attr_t attributes;
  started =
      started && mprotect(stack, static_cast<std::size_t>(sysconf(_SC_PAGESIZE)), PROT_NONE) == 0;
  started = started && pthread_attr_init(&attributes) == 0;
  if (started) {
    started = pthread_attr_setstack(&attributes, stack, stack_bytes) == 0 &&
              pthread_create(&worker.thread, &attributes, run_worker, &worker) == 0;
    pthread_attr_destroy(&attributes);
  }
  if (!started) {
    if (stack != MAP_FAILED) munmap(stack, stack_bytes);
    pool.workers.pop_back();
    return false;
  }
  worker.stack = stack;
  worker.stack_bytes = stack_bytes;
  return true;
}

// The workers a pool of `threads` threads starts: all but the caller, fewer
// under an address-space limit, where their stacks take at most a quarter of
// the room left, so that the work keeps the rest.
int workers_to_start(int threads) {
  const std::optional<std::uint64_t> room = address_space_room();
  if (!room) return threads - 1;
  settle_heap_under_limit();
  const std::uint64_t affordable = *room / 4 / std::uint64_t{worker_stack_bytes()};
  return static_cast<int>(std::min<std::uint64_t>(affordable, threads - 1));
}

// The pool of this process, made at the first call of thread_count() (a
// parallel call makes one). It is never destroyed: at exit its workers wait
// on their condition, hold nothing and need no joining. A child made by
// fork() has none of its parent's threads, so it forgets the parent's pool
// (never touching it: its mutex may have been held at the fork) and makes its
// own when it needs one.
Pool* process_pool = nullptr;

void forget_pool_in_child() { process_pool = nullptr; }

// The workers start with SIGINT, SIGTERM and SIGHUP blocked, so that those
// signals reach the calling thread only: the handlers that remove a staging
// file (common/file_replacement.h) then run where the signal mask guards the
// file's creation. A worker that cannot be started (no memory or address space
// for its stack) leaves the pool smaller; the work is the same, only slower.
// Null when the pool itself cannot be had: every call then runs in the
// calling thread.
Pool* start_pool(int threads) {
  Pool* const pool = new (std::nothrow) Pool;
  if (pool == nullptr) return nullptr;
  sigset_t blocked;
  sigset_t previous;
  sigemptyset(&blocked);
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&blocked, signal_number);
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  try {
    const int workers = workers_to_start(threads);
    const std::size_t stack_bytes = worker_stack_bytes();
    pool->workers.reserve(static_cast<std::size_t>(workers));
    for (int worker = 1; worker <= workers && start_worker(*pool, worker, stack_bytes); ++worker) {
    }
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  pool->threads.store(static_cast<int>(pool->workers.size()) + 1);
  return pool;
}

// The pool, made on the first call when more than one thread is wanted;
// null with one thread.
Pool* pool_of_process() {
  static const bool fork_handler_registered =
      pthread_atfork(nullptr, nullptr, forget_pool_in_child) == 0;
  (void)fork_handler_registered;
  if (process_pool == nullptr && !on_worker && requested_thread_count() > 1) {
    process_pool = start_pool(requested_thread_count());
  }
  return process_pool;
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

namespace {

// The threads a computation may use at most (set_call_threads), 0 for all.
std::atomic<int> call_threads{0};

int limited(int threads) {
  const int limit = call_threads.load(std::memory_order_relaxed);
  return limit > 0 && limit < threads ? limit : threads;
}

}  // namespace

int thread_count() {
  const Pool* const pool = pool_of_process();
  return pool == nullptr ? 1 : limited(pool->threads.load(std::memory_order_relaxed));
}

void set_call_threads(int count) {
  call_threads.store(count, std::memory_order_relaxed);
  if (process_pool != nullptr && process_pool->workers.empty() && requested_thread_count() > 1) {
    delete process_pool;
    process_pool = nullptr;
  }
}

void make_room_for_retry() {
  end_workers_for_memory();
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

bool end_workers_for_memory() {
  Pool* const pool = on_worker ? nullptr : process_pool;
  if (pool == nullptr || pool->job_running || pool->workers.empty()) return false;
  pool->threads.store(1, std::memory_order_relaxed);
  {
    const std::lock_guard lock(pool->mutex);
    pool->stopping = true;
  }
  pool->wake.notify_all();
  for (const Worker& worker : pool->workers) {
    pthread_join(worker.thread, nullptr);
    munmap(worker.stack, worker.stack_bytes);
  }
  pool->workers.clear();
  return true;
}

namespace {

// Settled when the program starts, so that a warning about the setting comes
// first on standard error whatever the program does next.
[[maybe_unused]] const int settled_at_start = requested_thread_count();

// The heap's rules under a limit, from the start, whatever the thread count.
[[maybe_unused]] const bool heap_settled_at_start = [] {
  if (address_space_room()) settle_heap_under_limit();
  return true;
}();

}  // namespace

namespace threads_detail {

namespace {

// Hands the job to up to `engaged` workers and returns the pool, or null when
// no worker takes part (one thread, nothing to do, no worker started).
Pool* start_job(std::size_t count, const void* context, IndexTask task, std::size_t engaged) {
  if (count == 0 || engaged == 0 || on_worker) return nullptr;
  Pool* const pool = pool_of_process();
  if (pool == nullptr || pool->job_running) return nullptr;
  const int used = limited(static_cast<int>(std::min(pool->workers.size(), engaged)) + 1);
  if (used <= 1) return nullptr;
  {
    std::lock_guard lock(pool->mutex);
    pool->context = context;
    pool->task = task;
    pool->count = count;
    pool->used = used;
    pool->busy = used - 1;
    pool->next.store(0, std::memory_order_relaxed);
    pool->task_failed.store(false);
    pool->job_running = true;
    ++pool->generation;
  }
  pool->wake.notify_all();
  return pool;
}

// The calling thread's part: the indices left, then waiting for the workers.
// A task that ran out of memory, on any thread, ends the call with
// std::bad_alloc in the calling thread once every task has returned, as the
// task itself would end it with one thread.
void finish_job(Pool* pool, std::size_t count, const void* context, IndexTask task) {
  if (pool == nullptr) {
    for (std::size_t index = 0; index < count; ++index) task(context, index, 0);
    return;
  }
  const bool returned = claim_indices(*pool, context, task, count, 0);
  {
    std::unique_lock lock(pool->mutex);
    pool->finished.wait(lock, [&] { return pool->busy == 0; });
    pool->job_running = false;
  }
  if (!returned || pool->task_failed.load()) throw std::bad_alloc();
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
