// Work done ahead of its turn, with the messages it would have printed held
// back until its turn comes.
//
// A tool that decodes, computes or encodes several items (slices, images,
// planes) on all threads must print exactly what it prints when it does them
// one after another: each item's warnings before the item's own output, and,
// when an item fails, the messages up to and including that item's error and
// nothing after it. run_in_order gives that: the tasks of the items run ahead
// on all threads, each holding its messages (the warnings printed through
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
#include "common/ordered_pipeline.h"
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

// For items 0 .. count - 1: task(item, worker) on all threads, items taken
// in order with at most `window` of them between taken and finished (0: two
// per thread), each with its messages held; then, in item order as soon as
// an item's turn comes, its held messages printed and finish(item) run, its
// messages held and printed too, by whichever thread completes the turn (one
// at a time, ordered_pipeline.h). What reaches the streams is what doing the
// items one after another (task, messages, finish) prints, for any thread
// count. An item that ended (in its task or its finish) while other threads
// were at work stops them; it is then done again alone in the calling
// thread, the items after it likewise one after another, so that memory the
// other threads held makes no run fail that one thread could finish. The
// first item that ends alone ends the program there with status 1, after its
// messages, as its fatal would have; nothing after it is printed or finished.
// `threads` (0: thread_count()) limits the threads, for tasks whose
// per-thread scratch could not be had for every thread.
// REQUIRES: tasks are independent of each other and of finish (a task may
// only read what finish of items a window earlier wrote) and may be run again
// for an item whose finish has not run; task and finish throw nothing but
// through fatal or a failed allocation, are safe on any thread, and call no
// parallel_for; run_in_order is not called inside a task.
template <typename Task, typename Finish>
void run_in_order(std::size_t count, std::size_t window, const Task& task, const Finish& finish,
                  int threads = 0) {
  if (count == 0) return;
  if (threads <= 0 || threads > thread_count()) threads = thread_count();
  if (window == 0) window = 2 * static_cast<std::size_t>(threads);
  window = std::min(window, count);
  std::vector<HeldMessages> held(window);
  // Prints an item's held task messages and runs its finish holding its
  // messages; false when the item ended (its messages are then still held).
  const auto finish_item = [&](HeldMessages& messages, std::size_t item) {
    if (messages.ended) return false;
    release_held_messages(messages);
    messages.text.clear();
    run_holding_messages(messages, item, 0, [&](std::size_t i, int) { finish(i); });
    if (messages.ended) return false;
    release_held_messages(messages);
    return true;
  };
  std::size_t stopped_at = count;
  std::size_t stopped_slot = 0;
  run_pipelined(
      count, window, threads,
      [&](std::size_t item, std::size_t slot, int worker) {
        held[slot] = HeldMessages{};
        run_holding_messages(held[slot], item, worker, task);
      },
      [&](std::size_t item, std::size_t slot) {
        if (finish_item(held[slot], item)) return true;
        stopped_at = item;
        stopped_slot = slot;
        return false;
      });
  if (stopped_at == count) return;
  // One item at a time: it ended alone.
  if (threads == 1 || window == 1) release_held_messages(held[stopped_slot]);
  for (std::size_t item = stopped_at; item < count; ++item) {
    HeldMessages& messages = held[0];
    messages = HeldMessages{};
    run_holding_messages(messages, item, 0, task);
    if (!finish_item(messages, item)) release_held_messages(messages);  // ends the program
  }
}

}  // namespace gridshift
