// Messages held back: while a task runs ahead of its turn (on any thread),
// the warnings it prints and the error that ends it are kept with the task
// instead of reaching standard error, to be printed when its turn comes.
//
// A tool that decodes, computes or encodes several items on all threads must
// print exactly what it prints when it does them one after another: each
// item's warnings before the item's own output, and, when an item fails, the
// messages up to and including that item's error and nothing after it. The
// holder (common/ordered_pipeline.h) runs each task through
// run_holding_messages into a HeldMessages of the item's own, and at the
// item's turn prints them with release_held_messages, which ends the program
// with status 1 after the text of a task that ended, as its fatal would have.
#pragma once

#include <cstddef>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/messages.h"

namespace gridshift {

// What a task printed while its messages were held.
struct HeldMessages {
  std::string text;    // lines for standard error, each with its newline
  bool ended = false;  // the task ended the program (its last line is the error)
  // The task ran out of memory: its error, "memory allocation error.", is
  // printed after the text without having been kept in it (keeping it would
  // need memory too).
  bool out_of_memory = false;
};

// Thrown by fatal and fatal_about in a thread whose messages are held; caught
// by run_holding_messages, never seen by the code in between, which only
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

// Prints the held text on standard error (and "memory allocation error."
// after it when the task ran out of memory) and, when the task ended, ends
// the program with status 1 like fatal.
// REQUIRES: for a task that ended, no other thread at work.
void release_held_messages(const HeldMessages& held);

// Runs task(item, worker) with the item's messages held; a HeldEnd, or
// memory running out ("memory allocation error.", also when holding a
// message or the error needed memory that was not there), marks the item
// ended. Allocates nothing itself.
// REQUIRES: task throws nothing but through fatal or a failed allocation.
template <typename Task>
void run_holding_messages(HeldMessages& held, std::size_t item, int worker, const Task& task) {
  const HoldMessages hold(held);
  try {
    task(item, worker);
  } catch (const HeldEnd&) {
  } catch (const std::bad_alloc&) {
    held.ended = true;
    held.out_of_memory = true;
  } catch (const std::length_error&) {
    held.ended = true;
    held.out_of_memory = true;
  }
}

}  // namespace gridshift
