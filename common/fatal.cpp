#include "common/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace gridshift {

namespace {

void write_error(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace

void fatal(std::string_view message) {
  write_error(message);
  write_error("\n");
  std::exit(1);
}

void fatal_about(std::string_view subject, std::string_view message) {
  write_error(subject);
  write_error(" : ");
  write_error(message);
  write_error(".\n");
  std::exit(1);
}

}  // namespace gridshift
