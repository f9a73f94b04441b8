// Allocating working arrays once, at their final size.
#pragma once

#include <cstddef>
#include <new>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "common/fatal.h"

namespace gridshift {

// A vector of count value-initialised elements. When the memory cannot be had
// (or count exceeds what a vector can hold) the program ends through fatal with
// the given message.
template <typename T>
std::vector<T> allocate_or_fatal(std::size_t count, std::string_view message) {
  std::vector<T> values;
  if (count > values.max_size()) fatal(message);
  try {
    values.resize(count);
  } catch (const std::bad_alloc&) {
    fatal(message);
  } catch (const std::length_error&) {
    fatal(message);
  }
  return values;
}

}  // namespace gridshift
