// Fuzz-build stand-in for common/fatal.cpp: instead of printing and exiting,
// the error is thrown as FuzzExit so that one process can read many inputs.
#include <string>

#include "common/fatal.h"
#include "tests/fuzz/fuzz_exit.h"

namespace gridshift {

void fatal(std::string_view message) { throw FuzzExit{std::string(message)}; }

void fatal_about(std::string_view subject, std::string_view message) {
  std::string line(subject);
  line += " : ";
  line += message;
  line += '.';
  throw FuzzExit{line};
}

}  // namespace gridshift
