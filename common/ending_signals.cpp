/*
 * Installs one handler for all ending signals, and lets a process die of the signal it caught.
 */
#include "common/ending_signals.h"

#include <csignal>

namespace gridshift {

void handle_ending_signals(void (*handler)(int), bool keep_handler) {
  for (const int signal_number : ending_signals) {
    struct sigaction previous {};
    if (sigaction(signal_number, nullptr, &previous) != 0) continue;
    // A signal that was already being ignored stays ignored.
    if (previous.sa_handler == SIG_IGN) continue;
    if (keep_handler && previous.sa_handler != SIG_DFL) continue;
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    for (const int other : ending_signals) sigaddset(&action.sa_mask, other);
    sigaction(signal_number, &action, nullptr);
  }
}

void end_as_signal_would(int signal_number) {
  // Only async-signal-safe calls: signal, sigprocmask, raise.
  std::signal(signal_number, SIG_DFL);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, signal_number);
  // A signal is normally blocked while its handler runs, so without this the raise would wait for
  // the return.
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  std::raise(signal_number);
}

}  // namespace gridshift
