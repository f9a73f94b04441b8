// The module's stand-in for common/progress.cpp (module_errors.h): no line
// is drawn (the caller is a Python program, not a person at the terminal),
// and every progress call is a point where a requested interruption ends the
// computation. Linked into the module as an object, so the linker never
// takes common's progress.cpp, nor the signal handlers it installs, from its
// archive: the interpreter keeps its own.
#include <optional>

#include "common/progress.h"
#include "python/module_errors.h"

namespace gridshift {

std::atomic<bool> interruption_requested{false};

namespace {

void stop_when_asked() {
  if (interruption_requested.load(std::memory_order_relaxed)) throw CallInterrupted{};
}

}  // namespace

std::optional<double> parse_progress_delay(std::string_view) { return std::nullopt; }

void progress_erase_for_signal() {}

void progress_phase(const char*, std::uint64_t, PhaseStream) { stop_when_asked(); }

void progress_advance(std::uint64_t) { stop_when_asked(); }

void progress_reach(std::uint64_t) { stop_when_asked(); }

void progress_reading_phase(const char*, std::FILE*) { stop_when_asked(); }

void progress_reach_position(std::FILE*) { stop_when_asked(); }

void progress_end() {}

ProgressPause::ProgressPause(PhaseStream) : held_(false) {}

// Nothing is drawn here, so a pause holds nothing back.
ProgressPause::~ProgressPause() { static_cast<void>(held_); }

}  // namespace gridshift
