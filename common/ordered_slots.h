// Items computed ahead on all threads, each into a slot of working memory of
// its own, and finished one by one in item order: the form of a tool that
// reads, computes and encodes the images of a stack in parallel and writes
// and reports them in order.
//
// As with run_in_order (common/held_messages.h), what reaches the streams is
// what doing the items one after another prints: each item's held warnings,
// then its finish; at the first item that ended, its messages and the end of
// the program. Two things are added for memory:
// - The slots (a group holds one item per slot) are made before the work
//   starts: the first as a one-thread run makes its working memory, ending
//   the program the same way when it cannot be had; the others only while
//   their memory can be had, so a tight machine runs smaller groups.
// - An item that ended while other items ran beside it is not taken at its
//   word, as the memory the others held may be what it lacked: the slots
//   beyond the first are released, and that item and every later one run one
//   at a time in the first slot, as with one thread. An error is printed only
//   when the item fails alone too.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/allocate.h"
#include "common/held_messages.h"
#include "common/messages.h"
#include "common/threads.h"

namespace gridshift {

// Slots wanted for count items of about slot_bytes of working memory each:
// two per thread (so that items of unequal cost share out evenly), one with
// one thread, never more than the items, and no more than half the memory
// the machine has free holds (at least one).
inline std::size_t slots_wanted(std::size_t count, std::uint64_t slot_bytes) {
  const std::size_t threads = static_cast<std::size_t>(thread_count());
  std::size_t wanted = std::min(count, threads > 1 ? 2 * threads : 1);
  const std::optional<std::uint64_t> available = available_memory_bytes();
  if (available && slot_bytes > 0) {
    wanted = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, *available / 2 / slot_bytes));
  }
  return std::max<std::size_t>(1, wanted);
}

// Up to `wanted` slots from make(): the first as the program makes its working
// memory (a failure ends it), the others while make() succeeds; a make() that
// ends (through fatal or a failed allocation) is taken back silently and no
// more slots are made.
// REQUIRES: wanted >= 1; make() prints nothing but its error.
template <typename Slot, typename Make>
std::vector<Slot> make_slots(std::size_t wanted, const Make& make) {
  std::vector<Slot> slots;
  allocate_or_fatal(memory_allocation_error, [&] { slots.reserve(wanted); });
  slots.push_back(make());
  while (slots.size() < wanted) {
    HeldMessages held;
    run_holding_messages(held, 0, 0, [&](std::size_t, int) { slots.push_back(make()); });
    if (held.ended) break;
  }
  return slots;
}

// For items 0 .. count - 1: task(item, slot) for groups of slots.size() items
// on all threads, the item's messages held, then for each item of the group
// in order its messages printed (ending the program at an item that ended)
// and finish(item, slot) in the calling thread.
// REQUIRES: a task computes its item afresh into its slot, reading nothing a
// task of another item left there, and may run again for the same item; it
// is independent of other tasks and of finish, and throws nothing but through
// fatal or a failed allocation; not called inside a task. finish may call
// parallel_for.
template <typename Slot, typename Task, typename Finish>
void run_in_order_in_slots(std::size_t count, std::vector<Slot>& slots, const Task& task,
                           const Finish& finish) {
  std::vector<HeldMessages> held(slots.size());
  std::size_t first = 0;
  while (first < count) {
    const std::size_t in_group = std::min(slots.size(), count - first);
    parallel_for(in_group, [&](std::size_t i, int worker) {
      held[i] = HeldMessages{};
      run_holding_messages(held[i], first + i, worker,
                           [&](std::size_t item, int) { task(item, slots[i]); });
    });
    std::size_t done = 0;
    for (; done < in_group; ++done) {
      if (held[done].ended && in_group > 1) break;
      release_held_messages(held[done]);
      finish(first + done, slots[done]);
    }
    first += done;
    if (done < in_group) slots.erase(slots.begin() + 1, slots.end());
  }
}

}  // namespace gridshift
