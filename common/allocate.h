// Allocating working arrays once, at their final size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <new>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "common/fatal.h"
#include "common/threads.h"

namespace gridshift {

// A vector of count value-initialised elements. When the memory cannot be had
// (or count exceeds what a vector can hold) the program ends through fatal with
// the given message.
// Element count of a product of sizes, or SIZE_MAX when it does not fit in
// std::size_t (allocate_or_fatal then refuses it).
std::size_t checked_count(std::initializer_list<std::int64_t> factors);

// Whether an array of the product of the lengths, element_size bytes each,
// has a byte size that the machine's address arithmetic can express.
bool byte_size_fits(std::initializer_list<std::int64_t> lengths, std::size_t element_size);

// Bytes of memory this process could still take without pushing other
// memory out: the kernel's MemAvailable, less when the cgroup (a container)
// allows less; nothing when neither can be read. An estimate for choosing
// how much work to hold at once, never a limit that anything relies on.
std::optional<std::uint64_t> available_memory_bytes();

// Runs allocate (a resize, reserve or append); when it throws because the
// memory cannot be had (std::bad_alloc) or a size exceeds what a container
// can hold (std::length_error), calls fail, which must not return.
template <typename Allocate, typename Fail>
void allocate_or_else(Allocate&& allocate, Fail&& fail) {
  try {
    allocate();
  } catch (const std::bad_alloc&) {
    fail();
  } catch (const std::length_error&) {
    fail();
  }
}

// allocate_or_else ending the program through fatal with message. Before it
// gives up, it makes room (threads.h: make_room_for_retry, which ends the
// thread pool's workers when it may and gives back the heap's free top) and
// runs allocate once more, with one thread as with many, so that a run with
// many threads ends for want of memory only where one with one thread would.
// REQUIRES: allocate may run again after it threw (a resize or a reserve).
template <typename Allocate>
void allocate_or_fatal(std::string_view message, Allocate&& allocate) {
  allocate_or_else(allocate, [&] {
    make_room_for_retry();
    allocate_or_else(allocate, [message] { fatal(message); });
  });
}

template <typename T>
std::vector<T> allocate_or_fatal(std::size_t count, std::string_view message) {
  std::vector<T> values;
  if (count > values.max_size()) fatal(message);
  allocate_or_fatal(message, [&] { values.resize(count); });
  return values;
}

}  // namespace gridshift
