#include "common/fatal.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include "common/held_messages.h"
#include "common/progress.h"

namespace gridshift {

namespace {

void write_error(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); }

// In a thread whose messages are held (held_messages.h) the error joins them
// and the holder ends the program when the task's turn comes.
[[noreturn]] void hold_error_and_end(HeldMessages& held, std::string_view line) {
  held.text.append(line);
  held.ended = true;
  throw HeldEnd{};
}

}  // namespace

void fatal(std::string_view message) {
  if (HeldMessages* held = held_messages_of_this_thread()) {
    hold_error_and_end(*held, std::string(message) + "\n");
  }
  progress_end();
  write_error(message);
  write_error("\n");
  std::exit(1);
}

void fatal_about(std::string_view subject, std::string_view message) {
  if (HeldMessages* held = held_messages_of_this_thread()) {
    hold_error_and_end(*held, std::string(subject) + " : " + std::string(message) + ".\n");
  }
  progress_end();
  write_error(subject);
  write_error(" : ");
  write_error(message);
  write_error(".\n");
  std::exit(1);
}

namespace {

std::terminate_handler default_terminate = nullptr;

// Whether the heap can still give a block the size of an exception object.
// The block passes through a volatile so that the compiler cannot assume the
// allocation succeeds and drop it.
void* volatile probe_block = nullptr;
bool small_block_available() {
  probe_block = std::malloc(512);
  void* const block = probe_block;
  std::free(block);
  return block != nullptr;
}

// Whether the exception being handled says that memory ran out: a failed
// allocation, or a size beyond what a container can hold. Its type is read
// without rethrowing it, which would need memory again.
bool handling_memory_exhaustion() {
  const std::type_info* type = abi::__cxa_current_exception_type();
  return type != nullptr &&
         (*type == typeid(std::bad_alloc) || *type == typeid(std::bad_array_new_length) ||
          *type == typeid(std::length_error));
}

// Every allocation whose failure has a message of its own is caught where it
// is made; any other allocation that fails (a vector, a string, a buffer of
// the standard library) reaches here uncaught. It ends the program like the
// tools' own allocations do, through fatal, so the exit-time cleanups run,
// instead of aborting. Any other uncaught exception keeps the default report.
[[noreturn]] void end_on_uncaught_exception() {
  const bool exception_active = abi::__cxa_current_exception_type() != nullptr;
  if (handling_memory_exhaustion()) fatal("memory allocation error.");
  // Without an exception: the runtime could not even allocate the exception
  // object.
  if (!exception_active && !small_block_available()) fatal("memory allocation error.");
  if (default_terminate != nullptr) default_terminate();
  std::abort();
}

// Installed before main runs in every program, which all link this module.
const bool terminate_handler_installed = [] {
  default_terminate = std::set_terminate(end_on_uncaught_exception);
  return true;
}();

}  // namespace

}  // namespace gridshift
