// The signals that end a program from its terminal or its caller: SIGINT
// (Ctrl-C), SIGTERM and SIGHUP. Modules that must undo something before the
// program ends (the progress line, a staging file) handle them and then end
// the program as the signal itself would have.
#pragma once

#include <csignal>

namespace gridshift {

inline constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP};

// Makes handler the action of each ending signal, which runs with all of them
// blocked; a signal the program was started with ignored (nohup, background
// jobs) stays ignored, and with keep_handler so does one that has a handler
// already.
void handle_ending_signals(void (*handler)(int), bool keep_handler);

// From a handler: the signal's default action, which ends the program with
// the signal's status. Async-signal-safe.
void end_as_signal_would(int signal_number);

}  // namespace gridshift
