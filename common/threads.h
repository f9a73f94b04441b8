// The one thread control of the suite and the small pool the heavy tools
// share.
//
// GRIDSHIFT_THREADS=N (N from 1 to max_thread_count) sets the number of
// threads; without it a tool uses every processor the process may run on: the
// processors of its affinity mask, fewer when a cgroup CPU quota (v2 cpu.max,
// v1 cpu.cfs_quota_us) allows less. A value that is not such a number is
// ignored with the warning "GRIDSHIFT_THREADS : not a thread count from 1 to
// 1024, all usable processors taken (warning)." on standard error, printed once,
// when the program starts (before anything else it prints).
//
// Same bytes for any count. parallel_for hands out indices in any order to
// any thread; a caller keeps its output independent of that by giving each
// index its own output (a row, a line, a slice, a chunk of text) and by doing
// every reduction and every message in one thread, in index order. The tasks
// never end the program (no fatal inside a task): anything that can fail is
// done or checked before or after the parallel part.
//
// The workers block SIGINT, SIGTERM and SIGHUP, so those signals are handled
// by the program's own thread (common/file_replacement.h relies on it). The
// pool starts at the first call of thread_count() (a parallel call makes
// one) and lives until the process ends (its idle workers need no joining at
// exit); a child made by fork() starts a pool of its own on its first call.
//
// Fewer threads, never another result, when memory is short: when a worker
// cannot be started the pool runs with the workers it has; under an
// address-space limit (ulimit -v or -d) the workers' stacks take at most a
// quarter of the room left when the pool starts; and once memory has run out
// where the workers could be ended (make_room_for_retry: allocate_or_fatal
// and the ordered pipeline do that before they try a failed allocation once
// more), the rest of the run has one thread. thread_count() always says how
// many there are.
//
// Under such a limit the heap also keeps rules of its own from the start,
// the same for any thread count, so that the address space a run takes
// depends on what it holds rather than on the order in which threads took
// and gave back memory: one heap for all threads, blocks from 128 KiB on
// mapped on their own (the C library would otherwise raise that bound to the
// largest such block freed so far), the heap grown by what is asked without
// padding, and its free top given back before a retry. What is left to that
// order is the layout of the smaller blocks in the heap: some KiB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace gridshift {

inline constexpr int max_thread_count = 1024;

// The number of threads the tools use (at least 1): the setting or the usable
// processors, fewer when the workers could not all be started, 1 once they
// were ended. It never grows in a process (a forked child starts afresh).
int thread_count();

// Ends the pool's workers to give their stacks back, when memory ran out:
// every later parallel call runs in the calling thread alone, with the same
// results. False, doing nothing, when there are none to end or when called
// from inside a parallel call (a task, or own() of parallel_for_beside).
bool end_workers_for_memory();

// What every run does before it tries a failed allocation once more, whatever
// its thread count, so that a run with many threads ends for want of memory
// where one with one thread would: the workers ended when they may be
// (end_workers_for_memory), and the free memory at the top of the heap given
// back to the system. Safe on any thread.
void make_room_for_retry();

// For a process that runs one computation after another, each with a thread
// count of its own (the Python module): later parallel calls use at most
// `count` threads (0: all of the pool's), and a pool whose workers were ended
// for memory is started anew at the next parallel call. The pool's size
// itself stays what GRIDSHIFT_THREADS or the processors set when it started.
// REQUIRES: no parallel call running; count >= 0.
void set_call_threads(int count);

// GRIDSHIFT_THREADS's text as a thread count: decimal digits only (no sign,
// no blanks), 1 .. max_thread_count; nothing otherwise.
std::optional<int> parse_thread_count(std::string_view text);

// The processors a CFS quota allows, rounded up: from the text of a cgroup v2
// cpu.max file ("max 100000" or "quota period"), nothing when there is no
// quota or the text cannot be read as one.
std::optional<int> cpu_max_processors(std::string_view cpu_max);

// The same from cgroup v1's cpu.cfs_quota_us and cpu.cfs_period_us texts
// (a quota of -1: none).
std::optional<int> cfs_quota_processors(std::string_view quota, std::string_view period);

// Processors usable by this process: the affinity mask, limited by a cgroup
// quota where one is set; at least 1.
int usable_processors();

namespace threads_detail {

using IndexTask = void (*)(const void* context, std::size_t index, int worker);
using OwnTask = void (*)(const void* context);

void run_parallel(std::size_t count, const void* context, IndexTask task);

void run_parallel_beside(std::size_t count, const void* context, IndexTask task,
                         const void* own_context, OwnTask own);

}  // namespace threads_detail

// Calls task(index, worker) once for every index < count, spread over up to
// thread_count() threads (the calling one among them), and returns when all
// have returned. worker < thread_count() is the calling thread's number for
// this call, for per-thread scratch; each worker runs one task at a time.
// With one thread (or count 1) the calls run in index order in the caller.
// A task that runs out of memory (std::bad_alloc, std::length_error) on any
// thread ends the call with std::bad_alloc in the calling thread, once every
// task has returned; no index is handed out after it.
// REQUIRES: the tasks are independent, end no program and throw nothing but
// a failed allocation; a parallel call inside a task runs in its thread.
template <typename Task>
void parallel_for(std::size_t count, const Task& task) {
  threads_detail::run_parallel(count, &task,
                               [](const void* context, std::size_t index, int worker) {
                                 (*static_cast<const Task*>(context))(index, worker);
                               });
}

// Calls own() in the calling thread while the workers take the indices of
// task as parallel_for hands them out; once own() has returned, the calling
// thread takes the indices left (all of them when there are no workers), and
// returns when every task has returned. For a calling thread with work of its
// own beside the workers' (common/ordered_pipeline.h: the calling thread
// takes its turns too, and is the one that finishes the items when they must
// be finished there); the tasks may wait for own() (through a mutex and
// condition variable of the caller's), as it runs until it returns whatever
// the tasks do.
// REQUIRES: as parallel_for; own() may call neither parallel_for nor
// parallel_for_beside and throws nothing.
template <typename Task, typename Own>
void parallel_for_beside(std::size_t count, const Task& task, const Own& own) {
  threads_detail::run_parallel_beside(
      count, &task,
      [](const void* context, std::size_t index, int worker) {
        (*static_cast<const Task*>(context))(index, worker);
      },
      &own, [](const void* context) { (*static_cast<const Own*>(context))(); });
}

}  // namespace gridshift
