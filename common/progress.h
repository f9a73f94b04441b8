// A progress line for long runs: "<program> : <phase> <percent>% <elapsed>"
// on standard error, drawn only for a person watching a terminal.
//
// The promises:
// - When standard error is not a terminal (isatty(2), looked at once before
//   main runs) nothing here writes anything: a program's streams are byte for
//   byte what they are without this module.
// - The line is first drawn once the program has run for a second (or for
//   the seconds GRIDSHIFT_PROGRESS_DELAY sets: parse_progress_delay), so a
//   short run never shows one, and then redrawn at most four times a second,
//   from the calls below; the percent is left out while a phase's total is
//   unknown (0). The line is kept shorter than the terminal is wide, so that
//   erasing it never leaves a wrapped part behind. It is erased with
//   "\r\033[K", or with blanks when TERM is unset, empty or "dumb".
// - The line is erased before anything else appears on standard error:
//   fatal and fatal_about erase it for good before their message, every
//   warning is printed inside a ProgressPause, and finish_output and an exit
//   hook erase it before the program ends. SIGINT, SIGTERM and SIGHUP erase
//   it too before the program ends as the signal ends it (a handler installed
//   here when standard error is a terminal, or one of another module that
//   calls progress_erase_for_signal).
// - A phase that prints on standard output draws nothing while standard
//   output is a terminal (the lines it prints would run into the drawn line),
//   and a phase that reads standard input nothing while standard input is
//   one (the user types there); the line is erased when such a phase starts.
//
// progress_advance and progress_reach are safe to call from any thread at
// once: they add to an atomic counter and read the clock, and at most one
// thread draws at a time (a thread that finds another one drawing skips).
// They are meant for coarse points of a computation (a slice, a plane, a row
// of displacements, a block of lines or points), never for a sample in a hot
// loop. Phases are set by one thread between such loops.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>

namespace gridshift {

// GRIDSHIFT_PROGRESS_DELAY's text as the seconds before the line is first
// drawn: decimal digits with an optional fraction ("0", "2.5"), at most
// 1000000; nothing otherwise (the program then keeps one second).
std::optional<double> parse_progress_delay(std::string_view text);

// Erases the drawn line with write(2) and draws it no more: for a handler of
// a signal that ends the program. Async-signal-safe; meant for the program's
// own thread (the pool's workers block the ending signals).
void progress_erase_for_signal();

// Which standard stream a phase uses, besides standard error.
enum class PhaseStream { none, reads_input, writes_output };

// Starts a phase of `total` units of work (0: not known ahead) with nothing
// done yet. REQUIRES: name lives as long as the program (a string literal).
void progress_phase(const char* name, std::uint64_t total, PhaseStream stream = PhaseStream::none);

// Adds `units` to the work done in the current phase.
void progress_advance(std::uint64_t units = 1);

// Sets the work done in the current phase to `done` (for a position, such as
// the bytes of a file read so far).
void progress_reach(std::uint64_t done);

// Starts a phase that reads `file` from its current position, its total the
// bytes up to the end when the file is a regular file, not known otherwise.
void progress_reading_phase(const char* name, std::FILE* file);

// Sets the work done in a reading phase to the bytes of the file read since
// the phase started.
void progress_reach_position(std::FILE* file);

// Erases the line and draws it no more; fatal, fatal_about and finish_output
// call it, and so does the exit hook.
void progress_end();

// Erases the line and keeps it from being drawn while the object lives: the
// scope in which a message is written on standard error, or, with
// writes_output, a line on standard output (the line is then erased only
// when standard output is a terminal). Progress calls of the same thread
// inside the scope draw nothing; fatal there still erases and ends.
class ProgressPause {
 public:
  explicit ProgressPause(PhaseStream stream = PhaseStream::none);
  ~ProgressPause();
  ProgressPause(const ProgressPause&) = delete;
  ProgressPause& operator=(const ProgressPause&) = delete;

 private:
  bool held_;
};

}  // namespace gridshift
