// Ending a program on an error: one line on standard error, exit status 1.
// In a thread whose messages are held (held_messages.h) the line is held and
// the program ends when the holder reaches the task's turn.
#pragma once

#include <cerrno>
#include <string_view>

namespace gridshift {

// Writes message and a newline to standard error and exits with status 1.
[[noreturn]] void fatal(std::string_view message);

// Writes subject, " : ", message and ".\n" to standard error and exits with
// status 1; the error form of the image lists.
[[noreturn]] void fatal_about(std::string_view subject, std::string_view message);

// After a failed open: when error_number (an errno value) says that memory
// ran out, ends the program with "memory allocation error." like every other
// allocation failure, rather than letting it pass for a missing file or
// directory; returns otherwise.
inline void fatal_if_out_of_memory(int error_number) {
  if (error_number == ENOMEM) fatal("memory allocation error.");
}

}  // namespace gridshift
