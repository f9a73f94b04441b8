#include "common/held_messages.h"

#include <cstdio>
#include <cstdlib>

#include "common/progress.h"

namespace gridshift {

namespace {

thread_local HeldMessages* held_here = nullptr;

}  // namespace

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
    progress_end();
    std::fwrite(held.text.data(), 1, held.text.size(), stderr);
    if (held.out_of_memory) {
      std::fwrite(memory_allocation_error.data(), 1, memory_allocation_error.size(), stderr);
      std::fputc('\n', stderr);
    }
    std::exit(1);
  }
  if (held.text.empty()) return;
  const ProgressPause pause;
  std::fwrite(held.text.data(), 1, held.text.size(), stderr);
}

}  // namespace gridshift
