// Items computed ahead on all threads, each into a slot of working memory of
// its own, and finished one by one in item order: the form of a tool that
// reads, computes and encodes the images of a stack in parallel and writes
// and reports them in order.
//
// As with run_in_order (common/held_messages.h), what reaches the streams is
// what doing the items one after another prints: each item's held warnings,
// then its finish; at the first item that ended, its messages and the end of
// the program. The work is a window sliding over the items: item i is
// computed in slot i mod (number of slots) once item i - slots is finished,
// by whichever thread is free; the calling thread finishes the items in order
// as soon as each is computed (storing a file while the others compute) and
// computes when nothing is ready to finish.
//
// Memory. The first slot is the program's working memory as with one thread
// (the caller allocates it where a one-thread run does, ending the program
// the same way); a task fills in the memory of any other slot itself, on the
// slot's first use. An item that ended while other items ran beside it is not
// taken at its word, as the memory the others held may be what it lacked: the
// slots beyond the first are released, and that item and every later one run
// one at a time in the first slot, as with one thread. An error is printed
// only when the item fails alone too.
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

namespace ordered_slots_detail {

// The window's shared state; every field under `mutex`.
struct Window {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t next_item = 0;  // the next item to compute
  std::size_t finished = 0;   // items finished, all below this
  std::vector<char> done;     // per slot: its item is computed
  bool stopped = false;       // nothing more is computed or finished
};

// Computes and finishes the items while all goes well; returns the first
// item whose task ended (to be run again alone), or count. A finish that
// ends prints its messages and ends the program, after the window has
// stopped.
template <typename Slot, typename Task, typename Finish>
std::size_t run_window(std::size_t count, std::vector<Slot>& slots, const Task& task,
                       const Finish& finish) {
  const std::size_t slot_count = slots.size();
  std::vector<HeldMessages> held(slot_count);
  Window window;
  window.done.assign(slot_count, 0);
  std::size_t run_alone_from = count;
  HeldMessages finish_held;

  const auto compute = [&](std::size_t item, int worker) {
    const std::size_t slot = item % slot_count;
    held[slot] = HeldMessages{};
    run_holding_messages(held[slot], item, worker,
                         [&](std::size_t i, int) { task(i, slots[slot]); });
    const std::lock_guard lock(window.mutex);
    window.done[slot] = 1;
    window.changed.notify_all();
  };
  const auto stop = [&] {
    const std::lock_guard lock(window.mutex);
    window.stopped = true;
    window.changed.notify_all();
  };
  // The calling thread: every computed item in order, while none has ended.
  const auto finish_ready = [&] {
    for (;;) {
      std::size_t item = 0;
      {
        const std::lock_guard lock(window.mutex);
        if (window.stopped || window.finished == count) return;
        item = window.finished;
        if (!window.done[item % slot_count]) return;
      }
      const std::size_t slot = item % slot_count;
      if (held[slot].ended) {
        run_alone_from = item;
        return stop();
      }
      release_held_messages(held[slot]);
      finish_held = HeldMessages{};
      run_holding_messages(finish_held, item, 0,
                           [&](std::size_t i, int) { finish(i, slots[slot]); });
      if (finish_held.ended) return stop();
      release_held_messages(finish_held);
      const std::lock_guard lock(window.mutex);
      window.done[slot] = 0;
      ++window.finished;
      window.changed.notify_all();
    }
  };
  // An item whose slot is free, taken for computing; nothing when none is.
  // REQUIRES: window.mutex held.
  const auto take_item = [&]() -> std::optional<std::size_t> {
    if (window.stopped || window.next_item == count ||
        window.next_item >= window.finished + slot_count) {
      return std::nullopt;
    }
    return window.next_item++;
  };
  // Nothing is left for a worker to take.
  const auto no_more_items = [&] { return window.stopped || window.next_item == count; };

  const std::size_t workers = static_cast<std::size_t>(thread_count()) - 1;
  parallel_for_beside(
      workers,
      [&](std::size_t, int worker) {
        for (;;) {
          std::optional<std::size_t> item;
          {
            std::unique_lock lock(window.mutex);
            window.changed.wait(lock, [&] {
              item = take_item();
              return item.has_value() || no_more_items();
            });
          }
          if (!item) return;
          compute(*item, worker);
        }
      },
      [&] {
        for (;;) {
          finish_ready();
          std::optional<std::size_t> item;
          {
            std::unique_lock lock(window.mutex);
            if (window.stopped || window.finished == count) break;
            item = take_item();
            if (!item) {
              window.changed.wait(lock, [&] {
                return window.stopped || window.done[window.finished % slot_count];
              });
            }
          }
          if (item) compute(*item, 0);
        }
        stop();
      });
  if (finish_held.ended) release_held_messages(finish_held);
  return run_alone_from;
}

}  // namespace ordered_slots_detail

// For items 0 .. count - 1: task(item, slot) on all threads with the item's
// messages held, then, in item order, the item's messages printed (ending
// the program at an item that ended) and finish(item, slot) in the calling
// thread. slots holds at least one slot.
// REQUIRES: a task computes its item afresh into its slot (making the slot's
// memory on first use), reads nothing a task of another item left there, may
// run again for the same item, is independent of other tasks and of finish,
// and throws nothing but through fatal or a failed allocation; finish neither
// waits for tasks nor calls parallel_for; not called inside a task.
template <typename Slot, typename Task, typename Finish>
void run_in_order_in_slots(std::size_t count, std::vector<Slot>& slots, const Task& task,
                           const Finish& finish) {
  std::size_t next = 0;
  if (slots.size() > 1 && thread_count() > 1 && count > 1) {
    next = ordered_slots_detail::run_window(count, slots, task, finish);
    if (next < count) slots.erase(slots.begin() + 1, slots.end());
  }
  // One at a time in the first slot, as with one thread.
  for (; next < count; ++next) {
    HeldMessages held;
    run_holding_messages(held, next, 0, [&](std::size_t item, int) { task(item, slots[0]); });
    release_held_messages(held);
    finish(next, slots[0]);
  }
}

// count default slots. Failures end the program with "memory allocation
// error.".
template <typename Slot>
std::vector<Slot> allocate_slots(std::size_t count) {
  std::vector<Slot> slots;
  allocate_or_fatal(memory_allocation_error, [&] { slots.resize(count); });
  return slots;
}

}  // namespace gridshift
