// How the libraries end a computation inside the Python module.
//
// The programs end on an error (common/fatal.h: a line on standard error,
// exit status 1). The module links module_fatal.cpp in place of common's
// fatal.cpp: fatal and fatal_about throw LibraryError with the line the
// program would print (without its newline), and the module turns it into a
// Python exception at the boundary of the call. In a thread whose messages
// are held (common/held_messages.h) they hold the line and end the task as
// in the programs; the holder then ends the computation through fatal, so
// the exception is raised in the thread that made the call.
//
// Interruption. The module links module_progress.cpp in place of common's
// progress.cpp: no progress line is drawn, and every progress call (the
// coarse points of a computation: a plane, a unit of columns, a row of
// displacements, an image stored) is a point where a requested interruption
// ends the computation. It throws CallInterrupted, a std::bad_alloc: failed
// allocations are the one failure that the libraries' parallel parts carry
// from a task to the calling thread (common/threads.h, the held tasks of
// common/ordered_pipeline.h), so the computation unwinds as it does when
// memory runs out, with every task returned and every buffer freed. Whatever
// the calling thread then receives (CallInterrupted, std::bad_alloc or the
// memory message), the module raises KeyboardInterrupt when it had asked for
// the interruption.
#pragma once

#include <atomic>
#include <new>
#include <string>

namespace gridshift {

struct LibraryError {
  std::string message;  // the program's line, without its newline
};

struct CallInterrupted : std::bad_alloc {
  const char* what() const noexcept override { return "interrupted"; }
};

// Set by the module while a computation is to end; progress calls throw
// CallInterrupted while it is set.
extern std::atomic<bool> interruption_requested;

}  // namespace gridshift
