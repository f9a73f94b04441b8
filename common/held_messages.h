// Work done ahead of its turn, with the messages it would have printed held
// back until its turn comes.
//
// A tool that decodes, computes or encodes several items (slices, images,
// planes) on all threads must print exactly what it prints when it does them
// one after another: each item's warnings before the item's own output, and,
// when an item fails, the messages up to and including that item's error and
// nothing after it. run_in_order gives that: the tasks of a group of items run
// at once, each holding its messages (the warnings printed through
// print_message_line, an error raised through fatal or fatal_about, a memory
// error) in its own HeldMessages; then, item by item in order, the held text
// is printed and the item is finished, and the first item that ended ends the
// program there with status 1, as its fatal would have.
#pragma once

#include <algorithm>
#include <cstddef>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/allocate.h"
#include "common/messages.h"
#include "common/threads.h"

namespace gridshift {

// What a task printed while its messages were held.
struct HeldMessages {
  std::string text;    // lines for standard error, each with its newline
  bool ended = false;  // the task ended the program (its last line is the error)
};

// Thrown by fatal and fatal_about in a thread whose messages are held; caught
// by the holder (run_in_order), never seen by the code in between, which only
// needs to free what it holds on the way out (RAII).
struct HeldEnd {};

// While an object lives, the messages of the calling thread go to `held`
// instead of standard error, and fatal throws HeldEnd instead of exiting.
class HoldMessages {
 public:
  explicit HoldMessages(HeldMessages& held);
  ~HoldMessages();
  HoldMessages(const HoldMessages&) = delete;
  HoldMessages& operator=(const HoldMessages&) = delete;

 private:
  HeldMessages* outer_;
};

// The held messages of the calling thread, or null when they are printed.
HeldMessages* held_messages_of_this_thread();

// Writes line and a newline to standard error (inside a ProgressPause), or
// appends them to this thread's held messages: how a warning is printed by
// code that may run ahead of its turn.
void print_message_line(std::string_view line);

// Prints the held text on standard error and, when the task ended, ends the
// program with status 1 like fatal.
void release_held_messages(const HeldMessages& held);

// Runs task(item, worker) with the item's messages held; a HeldEnd, or
// memory running out ("memory allocation error."), marks the item ended.
template <typename Task>
void run_holding_messages(HeldMessages& held, std::size_t item, int worker, const Task& task) {
  const HoldMessages hold(held);
  try {
    task(item, worker);
  } catch (const HeldEnd&) {
  } catch (const std::bad_alloc&) {
    held.text.append(memory_allocation_error).push_back('\n');
    held.ended = true;
  } catch (const std::length_error&) {
    held.text.append(memory_allocation_error).push_back('\n');
    held.ended = true;
  }
}

// For items 0 .. count - 1: task(item, worker) for a group of up to `group`
// items at once on all threads (worker < thread_count(), for per-thread
// scratch), then, for each item of the group in order, its held messages
// printed (ending the program at an item that ended) and finish(item) called
// in the calling thread. group 0 means two items per thread. What reaches the
// streams is what doing the items one after another (task, messages,
// finish) prints, for any thread count; tasks after an item that ended may
// have run, but nothing of theirs is printed or finished.
// REQUIRES: tasks are independent of each other and of finish (a task may
// only read what finish of earlier groups wrote); a task throws nothing but
// through fatal or a failed allocation; run_in_order is not called inside a
// task.
template <typename Task, typename Finish>
void run_in_order(std::size_t count, std::size_t group, const Task& task, const Finish& finish) {
  if (count == 0) return;
  if (group == 0) group = 2 * static_cast<std::size_t>(thread_count());
  group = std::min(group, count);
  std::vector<HeldMessages> held(group);
  for (std::size_t first = 0; first < count; first += group) {
    const std::size_t in_group = std::min(group, count - first);
    parallel_for(in_group, [&](std::size_t i, int worker) {
      held[i] = HeldMessages{};
      run_holding_messages(held[i], first + i, worker, task);
    });
    for (std::size_t i = 0; i < in_group; ++i) {
      release_held_messages(held[i]);
      finish(first + i);
    }
  }
}

}  // namespace gridshift
