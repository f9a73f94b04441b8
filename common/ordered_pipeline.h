// Items worked on by all threads ahead of their turn and finished one at a
// time in item order, without a barrier between groups of items.
//
// The threads take the items in ascending order. At most `window` items are
// between taken and finished at any time, so an item's buffers can be those
// of its slot (item % window), and memory stays independent of the item count.
// An item is finished as soon as it and every item before it are done, by
// whichever thread completes the turn, one item at a time and in item order;
// a thread waits only when the window is full. With one thread every item is
// worked on and finished before the next is taken.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

#include "common/threads.h"

namespace gridshift {

namespace pipeline_detail {

// The turns of a run, guarded by its mutex.
struct Turns {
  std::mutex mutex;
  std::condition_variable room;   // an item finished, or the run stopped
  std::size_t next_taken = 0;     // the next item to work on
  std::size_t next_finished = 0;  // the next item to finish
  bool finishing = false;         // a thread is finishing items
  bool stopped = false;           // a finish asked to stop: nothing more is taken
  std::vector<char> done;         // per slot: its item is worked on, not yet finished
};

// One thread's share: take items while there are any and the window has
// room; finish every done item whose turn has come unless another thread is
// finishing.
template <typename Work, typename Finish>
void take_and_finish(Turns& turns, std::size_t count, std::size_t window, int worker,
                     const Work& work, const Finish& finish) {
  std::unique_lock lock(turns.mutex);
  for (;;) {
    turns.room.wait(lock, [&] {
      return turns.stopped || turns.next_taken >= count ||
             turns.next_taken < turns.next_finished + window;
    });
    if (turns.stopped || turns.next_taken >= count) return;
    const std::size_t item = turns.next_taken++;
    lock.unlock();
    work(item, item % window, worker);
    lock.lock();
    turns.done[item % window] = 1;
    if (turns.finishing) continue;  // that thread reaches this item in its turn
    turns.finishing = true;
    while (!turns.stopped && turns.next_finished < turns.next_taken &&
           turns.done[turns.next_finished % window] != 0) {
      const std::size_t turn = turns.next_finished;
      lock.unlock();
      const bool go_on = finish(turn, turn % window);
      lock.lock();
      turns.done[turn % window] = 0;
      ++turns.next_finished;
      if (!go_on) turns.stopped = true;
      turns.room.notify_all();
    }
    turns.finishing = false;
  }
}

}  // namespace pipeline_detail

// For items 0 .. count - 1: work(item, slot, worker) on up to `threads`
// threads (worker < threads, for per-thread scratch; slot = item % window,
// for per-item buffers), and finish(item, slot) once per item in item order,
// after its work; finish returns false to stop the run (no item is finished
// after it; items already taken are worked on to their end). Returns when
// every thread is done.
// REQUIRES: window >= 1; threads from 1 to thread_count(); work and finish
// throw nothing and end no program (threads.h); work of one item independent
// of the others' (it may read what finish of items a window earlier wrote);
// finish safe on any thread; not called inside a parallel_for task.
template <typename Work, typename Finish>
void run_pipelined(std::size_t count, std::size_t window, int threads, const Work& work,
                   const Finish& finish) {
  if (count == 0) return;
  pipeline_detail::Turns turns;
  turns.done.assign(window, 0);
  const std::size_t used = std::min<std::size_t>(static_cast<std::size_t>(std::max(threads, 1)),
                                                 std::min(count, window));
  parallel_for(used, [&](std::size_t, int worker) {
    pipeline_detail::take_and_finish(turns, count, window, worker, work, finish);
  });
}

}  // namespace gridshift
