// Items worked on by all threads ahead of their turn and finished one at a
// time in item order, each item's messages held until its turn: the one form
// of ordered parallel work in the suite. Its entry points:
//   run_in_order           a task per item on any thread, finished on any
//                          thread (slices decoded, planes stored in order);
//   run_in_order_in_slots  each item in a slot of working memory of its own,
//                          finished in the calling thread (the tools that
//                          compute the images of a stack and store them in
//                          order);
//   write_ordered_lines    (common/ordered_lines.h) result text in chunks.
// All three are run_pipeline with a PipelineShape.
//
// Turns. The items are taken in ascending order, at most `window` of them
// between taken and finished, so an item's buffers can be those of its slot
// (item % window) and memory stays independent of the item count. An item
// is finished as soon as it and every item before it are done, one item at a
// time and in item order: by whichever thread completes the turn or, when
// the finish must run in the calling thread, by the calling thread, which
// works on items whenever none is ready to finish. No thread waits for a
// group's slowest item; a thread waits only when the window is full (and the
// calling thread, finishing, for the item whose turn it is).
//
// Messages. Each item's task runs with its messages held (held_messages.h):
// its warnings printed through print_message_line, and an error raised
// through fatal or fatal_about or memory running out ("memory allocation
// error."), which ends the task: the item ended. At the item's turn its held
// messages are printed, then its finish runs, with its messages held and
// printed too. What reaches the streams is what doing the items one after
// another (task, messages, finish) prints, for any thread count.
//
// Failures. An item whose task ended while the items were spread over
// threads is not taken at its word, as the memory the other items held may
// be what it lacked: no more items are taken, those in flight are worked on
// to their end, and then that item and every later one are done one after
// another in the calling thread, in slot 0, as with one thread (go_alone
// runs first: the slot runner releases its slots beyond the first there).
// An item done alone that runs out of memory is done once more after room
// was made (threads.h: make_room_for_retry ends the pool's workers when it
// may and gives back the heap's free top), with one thread as with many.
// A finish runs in its item's turn with every item before it finished, as
// with one thread, and is not done again: the first finish that ends, like
// the first item that ends alone, ends the program there with status 1 after
// its messages, as its fatal would have; nothing after it is printed or
// finished. With one thread (or a window of one) every item is done alone
// from the start: its task, its messages, its finish, then the next item.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "common/allocate.h"
#include "common/held_messages.h"
#include "common/messages.h"
#include "common/threads.h"

namespace gridshift {

// How the items of a run are taken and finished.
struct PipelineShape {
  std::size_t window = 0;         // items between taken and finished at most; 0: two per thread
  int threads = 0;                // threads working on items at most; 0: thread_count()
  bool finish_in_caller = false;  // every finish in the calling thread (it stores files)
};

namespace pipeline_detail {

// The turns of a run: its fixed shape, then its state under `mutex`.
struct Turns {
  std::size_t count = 0;
  std::size_t window = 1;
  bool finish_in_caller = false;
  std::mutex mutex;
  std::condition_variable changed;  // an item finished (or done, for the caller), or a stop
  std::size_t next_taken = 0;       // the next item to work on
  std::size_t next_finished = 0;    // the next item to finish
  std::size_t stopped_at = 0;       // the item whose finish stopped the run, or count
  bool finishing = false;           // a thread is finishing items
  bool stopped = false;             // a finish asked to stop: nothing more is taken
  std::vector<char> done;           // per slot: its item is worked on, not yet finished
};

// REQUIRES (both): turns.mutex held.
inline bool turn_is_ready(const Turns& turns) {
  return !turns.stopped && !turns.finishing && turns.next_finished < turns.next_taken &&
         turns.done[turns.next_finished % turns.window] != 0;
}
inline bool may_take(const Turns& turns) {
  return !turns.stopped && turns.next_taken < turns.count &&
         turns.next_taken < turns.next_finished + turns.window;
}

// Finishes every done item whose turn has come, in order, until one is not
// done or a finish says stop. REQUIRES: lock holds turns.mutex.
template <typename Finish>
void finish_done_items(Turns& turns, std::unique_lock<std::mutex>& lock, const Finish& finish) {
  turns.finishing = true;
  while (!turns.stopped && turns.next_finished < turns.next_taken &&
         turns.done[turns.next_finished % turns.window] != 0) {
    const std::size_t turn = turns.next_finished;
    const std::size_t slot = turn % turns.window;
    lock.unlock();
    const bool go_on = finish(turn, slot);
    lock.lock();
    if (go_on) {
      turns.done[slot] = 0;
      ++turns.next_finished;
    } else {
      turns.stopped = true;
      turns.stopped_at = turn;
    }
    turns.changed.notify_all();
  }
  turns.finishing = false;
}

// One thread's share (worker 0: the calling thread): finish the items whose
// turn has come when this thread may finish and no other thread is
// finishing; otherwise take the next item while the window has room; wait
// when neither can be done. A thread leaves once nothing is left to take,
// the calling thread of finish_in_caller once everything is finished.
template <typename Work, typename Finish>
void take_turns_here(Turns& turns, int worker, const Work& work, const Finish& finish) {
  const bool finishes = !turns.finish_in_caller || worker == 0;
  const bool stays_to_the_end = turns.finish_in_caller && worker == 0;
  std::unique_lock lock(turns.mutex);
  for (;;) {
    if (finishes && turn_is_ready(turns)) {
      finish_done_items(turns, lock, finish);
      continue;
    }
    if (turns.stopped) return;
    if (stays_to_the_end ? turns.next_finished == turns.count : turns.next_taken == turns.count) {
      return;
    }
    if (!may_take(turns)) {
      turns.changed.wait(lock);
      continue;
    }
    const std::size_t item = turns.next_taken++;
    lock.unlock();
    work(item, item % turns.window, worker);
    lock.lock();
    turns.done[item % turns.window] = 1;
    // Only the calling thread waits for an item to be done.
    if (turns.finish_in_caller) turns.changed.notify_all();
  }
}

// The turns alone, without messages: for items 0 .. count - 1,
// work(item, slot, worker) on up to `threads` threads (worker < threads, 0
// the calling thread; slot = item % window) and finish(item, slot) once per
// item in item order after its work, on any of them or, with
// finish_in_caller, in the calling thread. finish returns false to stop the
// run: no item is finished after it, items already taken are worked on to
// their end. Returns the item whose finish stopped the run, or count, once
// every thread is done.
// REQUIRES: window >= 1; threads from 1 to thread_count(); work and finish
// throw nothing and end no program; work of one item independent of the
// others' (it may read what finish of items a window earlier wrote); not
// called inside a parallel_for task.
template <typename Work, typename Finish>
std::size_t take_turns(std::size_t count, std::size_t window, int threads, bool finish_in_caller,
                       const Work& work, const Finish& finish) {
  if (count == 0) return 0;
  Turns turns;
  turns.count = count;
  turns.window = window;
  turns.finish_in_caller = finish_in_caller;
  turns.stopped_at = count;
  turns.done.assign(window, 0);
  // More threads than items in flight find nothing to take; with finishes in
  // the calling thread, one more works while it finishes.
  const std::size_t in_flight = std::min(count, window);
  const std::size_t used = std::min<std::size_t>(static_cast<std::size_t>(std::max(threads, 1)),
                                                 in_flight + (finish_in_caller ? 1 : 0));
  parallel_for_beside(
      used - 1, [&](std::size_t, int worker) { take_turns_here(turns, worker, work, finish); },
      [&] { take_turns_here(turns, 0, work, finish); });
  return turns.stopped_at;
}

// Prints the held task messages of an item whose task did not end, then
// runs its finish holding its messages; true when the finish did not end
// either (its messages are then printed too), false with them still held.
template <typename Finish>
bool print_and_finish(HeldMessages& held, std::size_t item, std::size_t slot,
                      const Finish& finish) {
  release_held_messages(held);
  held.text.clear();
  run_holding_messages(held, item, 0, [&](std::size_t i, int) { finish(i, slot); });
  if (held.ended) return false;
  release_held_messages(held);
  return true;
}

// Runs the task of an item done alone, in slot 0, holding its messages; when
// it runs out of memory, makes room (the workers' stacks, which a one-thread
// run would not have had, and the heap's free top) and runs it once more.
template <typename Task>
void run_task_alone(HeldMessages& held, std::size_t item, const Task& task) {
  run_holding_messages(held, item, 0, [&](std::size_t i, int w) { task(i, 0, w); });
  if (held.out_of_memory) {
    make_room_for_retry();
    held = HeldMessages{};
    run_holding_messages(held, item, 0, [&](std::size_t i, int w) { task(i, 0, w); });
  }
}

}  // namespace pipeline_detail

// For items 0 .. count - 1: task(item, slot, worker) with the item's
// messages held, on up to shape.threads threads (worker < threads, for
// per-thread scratch; slot < window, for per-item buffers: item % window,
// or 0 for an item done alone), then, in item order, its messages printed
// and finish(item, slot) run with its messages held, as the top of this
// file says. go_alone() runs once before items are done alone after a task
// ended beside others.
// REQUIRES: shape.threads from 0 to thread_count(); a task computes its item
// afresh (into its slot), may be run again for an item whose finish has not
// run, and is independent of the other tasks and of finish (it may read what
// finish of items a window earlier wrote); task and finish throw nothing but
// through fatal or a failed allocation, call no parallel_for, and are safe on
// any thread (task) and on any thread unless shape.finish_in_caller
// (finish); finish waits for no task; not called inside a task.
template <typename Task, typename Finish, typename GoAlone>
void run_pipeline(std::size_t count, const PipelineShape& shape, const Task& task,
                  const Finish& finish, const GoAlone& go_alone) {
  if (count == 0) return;
  const int threads =
      shape.threads <= 0 || shape.threads > thread_count() ? thread_count() : shape.threads;
  const std::size_t window =
      std::min(count, shape.window == 0 ? 2 * static_cast<std::size_t>(threads) : shape.window);
  std::size_t alone_from = 0;
  if (threads > 1 && window > 1) {
    std::vector<HeldMessages> held(window);
    bool finish_ended = false;
    const std::size_t stopped_at = pipeline_detail::take_turns(
        count, window, threads, shape.finish_in_caller,
        [&](std::size_t item, std::size_t slot, int worker) {
          held[slot] = HeldMessages{};
          run_holding_messages(held[slot], item, worker,
                               [&](std::size_t i, int w) { task(i, slot, w); });
        },
        [&](std::size_t item, std::size_t slot) {
          if (held[slot].ended) return false;  // done again alone
          if (pipeline_detail::print_and_finish(held[slot], item, slot, finish)) return true;
          finish_ended = true;
          return false;
        });
    if (stopped_at == count) return;
    if (finish_ended) release_held_messages(held[stopped_at % window]);  // ends the program
    go_alone();
    alone_from = stopped_at;
  }
  for (std::size_t item = alone_from; item < count; ++item) {
    HeldMessages held;
    pipeline_detail::run_task_alone(held, item, task);
    if (held.ended || !pipeline_detail::print_and_finish(held, item, 0, finish)) {
      release_held_messages(held);  // ends the program
    }
  }
}

// run_pipeline with tasks task(item, worker) and finishes finish(item) on
// any thread, at most `window` items in flight (0: two per thread) on at most
// `threads` threads (0: thread_count()), for tasks whose per-thread scratch
// could not be had for every thread.
// REQUIRES: as run_pipeline; a task only knows its item by number (its
// buffers, when it needs some per item in flight, are those of item % window).
template <typename Task, typename Finish>
void run_in_order(std::size_t count, std::size_t window, const Task& task, const Finish& finish,
                  int threads = 0) {
  run_pipeline(
      count, {window, threads, false},
      [&](std::size_t item, std::size_t, int worker) { task(item, worker); },
      [&](std::size_t item, std::size_t) { finish(item); }, [] {});
}

// Slots wanted for count items of about slot_bytes of working memory each:
// two per thread (so that the threads run ahead while an item is finished),
// one with one thread, never more than the items, and no more than half the
// memory the machine has free holds (at least one).
inline std::size_t slots_wanted(std::size_t count, std::uint64_t slot_bytes) {
  const std::size_t threads = static_cast<std::size_t>(thread_count());
  std::size_t wanted = std::min(count, threads > 1 ? 2 * threads : 1);
  const std::optional<std::uint64_t> available = available_memory_bytes();
  if (available && slot_bytes > 0) {
    wanted = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, *available / 2 / slot_bytes));
  }
  return std::max<std::size_t>(1, wanted);
}

// count default slots. Failures end the program with "memory allocation
// error.".
template <typename Slot>
std::vector<Slot> allocate_slots(std::size_t count) {
  std::vector<Slot> slots;
  allocate_or_fatal(memory_allocation_error, [&] { slots.resize(count); });
  return slots;
}

// run_pipeline on all threads with one item in flight per slot:
// task(item, slot) computes the item into a slot of working memory of its
// own, finish(item, slot) runs in the calling thread (which stores files
// there: the pool's workers block SIGINT, SIGTERM and SIGHUP, so that
// file_replacement's signal cleanup runs where its signal mask guards the
// staging file). The first slot is the program's working memory as with one
// thread (the caller allocates it where a one-thread run does, ending the
// program the same way); a task makes the memory of any other slot itself,
// on the slot's first use. Before items are done alone after a task ended
// beside others, the slots beyond the first are released; they all run in
// the first slot then.
// REQUIRES: slots holds at least one slot; as run_pipeline, and a task reads
// nothing that a task of another item left in its slot.
template <typename Slot, typename Task, typename Finish>
void run_in_order_in_slots(std::size_t count, std::vector<Slot>& slots, const Task& task,
                           const Finish& finish) {
  run_pipeline(
      count, {slots.size(), 0, true},
      [&](std::size_t item, std::size_t slot, int) { task(item, slots[slot]); },
      [&](std::size_t item, std::size_t slot) { finish(item, slots[slot]); },
      [&] { slots.erase(slots.begin() + 1, slots.end()); });
}

}  // namespace gridshift
