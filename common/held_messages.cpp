/*
 * A per-thread pointer routes messages: into a HeldMessages while a HoldMessages lives, otherwise
 * straight to standard error. Releasing prints the stored text later and, for an ended task,
 * passes the error to fatal.
 */
#include "common/held_messages.h"

#include <cstdio>

#include "common/fatal.h"
#include "common/progress.h"

namespace gridshift {

namespace {

thread_local HeldMessages* held_here = nullptr;

}  // namespace

// Keeps the previous target so that nested holds restore it in reverse order.
HoldMessages::HoldMessages(HeldMessages& held) : outer_(held_here) { held_here = &held; }

HoldMessages::~HoldMessages() { held_here = outer_; }

HeldMessages* held_messages_of_this_thread() { return held_here; }

void print_message_line(std::string_view line) {
  if (held_here != nullptr) {
    held_here->text.append(line).push_back('\n');
    return;
  }
  const ProgressPause pause;
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
}

void release_held_messages(const HeldMessages& held) {
  if (held.ended) {
    // The warnings before the error, then the error through fatal, which
    // ends the program (or, in the Python module, the call).
    std::string_view text = held.text;
    std::string_view error = memory_allocation_error;
    if (!held.out_of_memory && !text.empty()) {
      // Searching from size - 2 skips the final newline, which fatal writes again: "w\ne\n" gives
      // start 2, error "e" and text "w\n".
      const std::size_t last = text.find_last_of('\n', text.size() - 2);
      const std::size_t start = last == std::string_view::npos ? 0 : last + 1;
      error = text.substr(start, text.size() - 1 - start);
      text = text.substr(0, start);
    }
    progress_end();
    std::fwrite(text.data(), 1, text.size(), stderr);
    fatal(error);
  }
  if (held.text.empty()) return;
  // Each held line already carries its newline.
  const ProgressPause pause;
  std::fwrite(held.text.data(), 1, held.text.size(), stderr);
}

}  // namespace gridshift
