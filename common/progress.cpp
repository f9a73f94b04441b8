#include "common/progress.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>

#include "common/ending_signals.h"

namespace gridshift {

namespace {

using Clock = std::chrono::steady_clock;
using Ticks = Clock::rep;

constexpr Ticks ticks(Clock::duration duration) { return duration.count(); }
constexpr double default_first_draw_seconds = 1.0;
constexpr double longest_first_draw_seconds = 1e6;
constexpr Ticks redraw_interval = ticks(std::chrono::milliseconds(250));

// Room for the drawn line; a line is cut to the terminal's width anyway.
constexpr std::size_t longest_line = 160;
constexpr int assumed_width = 80;

struct ProgressState {
  // Set once before main runs, read-only afterwards.
  bool terminal = false;           // standard error is a terminal
  bool input_terminal = false;     // standard input is one
  bool output_terminal = false;    // standard output is one
  bool erase_with_spaces = false;  // the terminal may not know "\033[K"
  Ticks start = 0;

  // The current phase; written by the thread that sets phases.
  std::atomic<const char*> phase{nullptr};
  std::atomic<std::uint64_t> total{0};
  std::atomic<std::uint64_t> done{0};
  std::atomic<bool> quiet{false};  // the phase draws nothing
  std::atomic<bool> ended{false};  // nothing is drawn any more
  std::atomic<Ticks> next_draw{0};
  long read_start = 0;  // a reading phase's file position at its start

  // Held while the line is drawn or erased and through a ProgressPause.
  std::mutex line_lock;
  // Characters of the line on the screen, 0: none. Written under line_lock,
  // read by the signal handler too.
  std::atomic<std::size_t> shown{0};

  // The handshake with a signal that ends the program: `signalled` keeps
  // every later write off the terminal, `writing` is set around each write
  // of the line, so that the handler's erasure comes after any write it
  // interrupted or raced (sequentially consistent, both of them).
  std::atomic<bool> signalled{false};
  std::atomic<bool> writing{false};
};

static_assert(std::atomic<std::size_t>::is_always_lock_free &&
                  std::atomic<bool>::is_always_lock_free,
              "the signal handler reads the line's state without a lock");

ProgressState state;

// Whether this thread is writing the line: a handler that interrupted it
// must not wait for itself.
thread_local bool writing_here = false;

Ticks now() { return Clock::now().time_since_epoch().count(); }

void write_error(const char* text, std::size_t length) {
  writing_here = true;
  state.writing.store(true);
  if (!state.signalled.load()) std::fwrite(text, 1, length, stderr);
  state.writing.store(false);
  writing_here = false;
}

// The bytes that erase a line of `shown` characters ('\r', then "\033[K" or
// as many blanks and another '\r'), at out (room for longest_line + 2);
// returns their count.
std::size_t erasing_bytes(std::size_t shown, char* out) {
  out[0] = '\r';
  if (!state.erase_with_spaces) {
    std::memcpy(out + 1, "\033[K", 3);
    return 4;
  }
  std::memset(out + 1, ' ', shown);
  out[shown + 1] = '\r';
  return shown + 2;
}

// REQUIRES: line_lock held.
void erase_line_held() {
  const std::size_t shown = state.shown.load();
  if (shown == 0) return;
  char bytes[longest_line + 2];
  write_error(bytes, erasing_bytes(shown, bytes));
  state.shown.store(0);
}

// Whether this thread holds line_lock through a ProgressPause: a call made
// inside the pause then neither draws nor locks again.
thread_local bool pausing = false;

// Runs erase_line_held with line_lock held.
void erase_under_lock() {
  if (pausing) {
    erase_line_held();
    return;
  }
  const std::lock_guard<std::mutex> hold(state.line_lock);
  erase_line_held();
}

int terminal_width() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return assumed_width;
}

const char* program_name() {
#if defined(__GLIBC__)
  return program_invocation_short_name;
#else
  return "";
#endif
}

// "0:07", "12:34", "1:02:03".
void format_elapsed(Ticks elapsed, char* out, std::size_t room) {
  const long long seconds =
      std::chrono::duration_cast<std::chrono::seconds>(Clock::duration(elapsed)).count();
  if (seconds >= 3600) {
    std::snprintf(out, room, "%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60, seconds % 60);
  } else {
    std::snprintf(out, room, "%lld:%02lld", seconds / 60, seconds % 60);
  }
}

// The percent of the phase done, rounded down, at most 100.
unsigned percent_done(std::uint64_t done, std::uint64_t total) {
  if (done >= total) return 100;
  return static_cast<unsigned>(static_cast<double>(done) * 100.0 / static_cast<double>(total));
}

// REQUIRES: line_lock held.
void draw_line(Ticks at) {
  const char* phase = state.phase.load(std::memory_order_acquire);
  if (phase == nullptr) return;
  const std::uint64_t total = state.total.load(std::memory_order_relaxed);
  const std::uint64_t done = state.done.load(std::memory_order_relaxed);
  char elapsed[32];
  format_elapsed(at - state.start, elapsed, sizeof elapsed);
  // '\r', the text, and room to cover what is left of a longer line.
  char line[1 + longest_line + 3];
  line[0] = '\r';
  const int length =
      total > 0
          ? std::snprintf(line + 1, longest_line + 1, "%s : %s %3u%% %s", program_name(), phase,
                          percent_done(done, total), elapsed)
          : std::snprintf(line + 1, longest_line + 1, "%s : %s %s", program_name(), phase, elapsed);
  if (length <= 0) return;
  const std::size_t width = static_cast<std::size_t>(std::max(terminal_width() - 1, 1));
  const std::size_t visible = std::min({static_cast<std::size_t>(length), longest_line, width});
  std::size_t end = 1 + visible;
  const std::size_t shown = state.shown.load();
  if (visible < shown) {
    if (state.erase_with_spaces) {
      std::memset(line + end, ' ', shown - visible);
      end += shown - visible;
    } else {
      std::memcpy(line + end, "\033[K", 3);
      end += 3;
    }
  }
  // The characters the screen may show while the line is written, for an
  // erasure that a signal makes meanwhile.
  state.shown.store(std::max(shown, visible));
  write_error(line, end);
  state.shown.store(visible);
}

void maybe_draw() {
  const Ticks at = now();
  if (at < state.next_draw.load(std::memory_order_relaxed) || pausing) return;
  if (!state.line_lock.try_lock()) return;
  if (at >= state.next_draw.load(std::memory_order_relaxed) &&
      !state.ended.load(std::memory_order_relaxed) &&
      !state.quiet.load(std::memory_order_relaxed)) {
    draw_line(at);
    state.next_draw.store(at + redraw_interval, std::memory_order_relaxed);
  }
  state.line_lock.unlock();
}

bool stream_is_terminal(int descriptor) {
  const int saved = errno;  // isatty sets errno on a descriptor that is no terminal
  const bool terminal = isatty(descriptor) == 1;
  errno = saved;
  return terminal;
}

void end_at_exit() { progress_end(); }

extern "C" void erase_and_end_on_signal(int signal_number) {
  progress_erase_for_signal();
  end_as_signal_would(signal_number);
}

Ticks first_draw_delay() {
  const char* setting = std::getenv("GRIDSHIFT_PROGRESS_DELAY");
  const double seconds = setting == nullptr
                             ? default_first_draw_seconds
                             : parse_progress_delay(setting).value_or(default_first_draw_seconds);
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds))
      .count();
}

// Before main, in every program (fatal links this module).
const bool progress_initialised = [] {
  state.terminal = stream_is_terminal(STDERR_FILENO);
  if (!state.terminal) return true;
  state.input_terminal = stream_is_terminal(STDIN_FILENO);
  state.output_terminal = stream_is_terminal(STDOUT_FILENO);
  const char* term = std::getenv("TERM");
  state.erase_with_spaces = term == nullptr || *term == '\0' || std::strcmp(term, "dumb") == 0;
  state.start = now();
  state.next_draw.store(state.start + first_draw_delay(), std::memory_order_relaxed);
  std::atexit(end_at_exit);
  // A module that installs a handler of its own later (common/file_replacement.h)
  // calls progress_erase_for_signal from it.
  handle_ending_signals(erase_and_end_on_signal, true);
  return true;
}();

}  // namespace

std::optional<double> parse_progress_delay(std::string_view text) {
  if (text.empty() || text.size() > 16 || text.front() == '.' || text.back() == '.') {
    return std::nullopt;
  }
  if (text.find_first_not_of("0123456789.") != std::string_view::npos) return std::nullopt;
  if (text.find('.') != text.rfind('.')) return std::nullopt;
  double seconds = 0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), seconds, std::chars_format::fixed);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (seconds > longest_first_draw_seconds) return std::nullopt;
  return seconds;
}

void progress_erase_for_signal() {
  if (!state.terminal) return;
  state.signalled.store(true);
  // A write of the line on another thread ends before the erasure; one this
  // handler interrupted is cut off by it.
  if (!writing_here) {
    while (state.writing.load()) {
    }
  }
  const std::size_t shown = state.shown.load();
  if (shown == 0) return;
  const int saved = errno;
  char bytes[longest_line + 2];
  const std::size_t length = erasing_bytes(shown, bytes);
  for (std::size_t at = 0; at < length;) {
    const ssize_t written = ::write(STDERR_FILENO, bytes + at, length - at);
    if (written > 0) {
      at += static_cast<std::size_t>(written);
    } else if (written == 0 || errno != EINTR) {
      break;
    }
  }
  errno = saved;
}

void progress_phase(const char* name, std::uint64_t total, PhaseStream stream) {
  if (!state.terminal) return;
  const bool quiet = (stream == PhaseStream::reads_input && state.input_terminal) ||
                     (stream == PhaseStream::writes_output && state.output_terminal);
  if (quiet) {
    state.quiet.store(true, std::memory_order_relaxed);
    erase_under_lock();
  }
  state.total.store(total, std::memory_order_relaxed);
  state.done.store(0, std::memory_order_relaxed);
  state.phase.store(name, std::memory_order_release);
  state.quiet.store(quiet, std::memory_order_relaxed);
  maybe_draw();
}

void progress_advance(std::uint64_t units) {
  if (!state.terminal) return;
  state.done.fetch_add(units, std::memory_order_relaxed);
  maybe_draw();
}

void progress_reach(std::uint64_t done) {
  if (!state.terminal) return;
  state.done.store(done, std::memory_order_relaxed);
  maybe_draw();
}

void progress_reading_phase(const char* name, std::FILE* file) {
  if (!state.terminal) return;
  std::uint64_t total = 0;
  struct stat status {};
  const int saved = errno;  // ftell sets it on a pipe
  state.read_start = std::ftell(file);
  errno = saved;
  if (state.read_start >= 0 && ::fstat(::fileno(file), &status) == 0 && S_ISREG(status.st_mode) &&
      status.st_size > state.read_start) {
    total = static_cast<std::uint64_t>(status.st_size - state.read_start);
  }
  progress_phase(name, total, PhaseStream::reads_input);
}

void progress_reach_position(std::FILE* file) {
  if (!state.terminal) return;
  const int saved = errno;  // ftell sets it on a pipe
  const long position = std::ftell(file);
  errno = saved;
  // A pipe has no position: the line then shows the phase and the time.
  if (position > state.read_start) {
    state.done.store(static_cast<std::uint64_t>(position - state.read_start),
                     std::memory_order_relaxed);
  }
  maybe_draw();
}

void progress_end() {
  if (!state.terminal) return;
  state.ended.store(true, std::memory_order_relaxed);
  erase_under_lock();
}

ProgressPause::ProgressPause(PhaseStream stream)
    : held_(state.terminal && !pausing &&
            (stream != PhaseStream::writes_output || state.output_terminal)) {
  if (!held_) return;
  state.line_lock.lock();
  pausing = true;
  erase_line_held();
}

ProgressPause::~ProgressPause() {
  if (!held_) return;
  pausing = false;
  state.line_lock.unlock();
}

}  // namespace gridshift
