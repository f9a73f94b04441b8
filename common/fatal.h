// Ending a program on an error: one line on standard error, exit status 1.
#pragma once

#include <string_view>

namespace gridshift {

// Writes message and a newline to standard error and exits with status 1.
[[noreturn]] void fatal(std::string_view message);

// Writes subject, " : ", message and ".\n" to standard error and exits with
// status 1; the error form of the image lists.
[[noreturn]] void fatal_about(std::string_view subject, std::string_view message);

}  // namespace gridshift
