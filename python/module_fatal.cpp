// The module's stand-in for common/fatal.cpp (module_errors.h): an error
// ends the call with LibraryError instead of ending the process. Linked into
// the module as an object, so the linker never takes common's fatal.cpp (nor
// its terminate handler, which would be the interpreter's) from its archive.
#include <string>

#include "common/fatal.h"
#include "common/held_messages.h"
#include "python/module_errors.h"

namespace gridshift {

namespace {

[[noreturn]] void end_call(std::string line) {
  if (HeldMessages* held = held_messages_of_this_thread()) {
    held->text.append(line).push_back('\n');
    held->ended = true;
    throw HeldEnd{};
  }
  throw LibraryError{std::move(line)};
}

}  // namespace

void fatal(std::string_view message) { end_call(std::string(message)); }

void fatal_about(std::string_view subject, std::string_view message) {
  std::string line(subject);
  line += " : ";
  line += message;
  line += '.';
  end_call(std::move(line));
}

}  // namespace gridshift
