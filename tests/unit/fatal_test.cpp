#include "common/fatal.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <new>
#include <stdexcept>
#include <vector>

namespace gridshift {
namespace {

// An exception that no code catches, as when an allocation deep in a library
// fails: leaving a noexcept function ends the program through std::terminate.
template <typename Exception>
[[noreturn]] void throw_exception() {
  throw Exception();
}
template <typename Exception>
void escape_uncaught() noexcept {
  throw_exception<Exception>();
}

void reserve_beyond_any_vector() noexcept {
  std::vector<char> values;
  values.reserve(values.max_size() + 1);  // std::length_error
}

TEST(UncaughtExceptionDeathTest, MemoryExhaustionEndsWithTheProgramsMessage) {
  EXPECT_EXIT(escape_uncaught<std::bad_alloc>(), testing::ExitedWithCode(1),
              "^memory allocation error.\n$");
  EXPECT_EXIT(escape_uncaught<std::bad_array_new_length>(), testing::ExitedWithCode(1),
              "^memory allocation error.\n$");
  EXPECT_EXIT(reserve_beyond_any_vector(), testing::ExitedWithCode(1),
              "^memory allocation error.\n$");
}

TEST(UncaughtExceptionDeathTest, OtherExceptionsStillAbort) {
  EXPECT_DEATH(escape_uncaught<std::bad_exception>(), "terminate called");
}

TEST(FatalIfOutOfMemoryDeathTest, EndsOnlyWhenMemoryRanOut) {
  EXPECT_EXIT(fatal_if_out_of_memory(ENOMEM), testing::ExitedWithCode(1),
              "^memory allocation error.\n$");
  fatal_if_out_of_memory(ENOENT);
  fatal_if_out_of_memory(EACCES);
}

}  // namespace
}  // namespace gridshift
