/*
 * Checks array sizes without overflowing and estimates how much memory can still be taken. The
 * size checks multiply the lengths step by step and use the largest std::size_t as the mark for a
 * product that does not fit. The estimate reads small kernel text files, parses one number from
 * each and takes the smaller of the system's and the container's figure. Any file that is absent
 * or unreadable turns into an empty optional rather than an error.
 */
#include "common/allocate.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>

namespace gridshift {

std::size_t checked_count(std::initializer_list<std::int64_t> factors) {
  constexpr std::size_t no_fit = std::numeric_limits<std::size_t>::max();
  std::size_t product = 1;
  for (const std::int64_t factor : factors) {
    if (factor < 0) return no_fit;
    const std::size_t f = static_cast<std::size_t>(factor);
    // Dividing first keeps the product from wrapping. With 64-bit sizes, 2^32 times 2^32 is
    // refused because 2^32 exceeds no_fit / 2^32 = 2^32 - 1. The test for zero guards the
    // division.
    if (f != 0 && product > no_fit / f) return no_fit;
    product *= f;
  }
  return product;
}

bool byte_size_fits(std::initializer_list<std::int64_t> lengths, std::size_t element_size) {
  const std::size_t count = checked_count(lengths);
  // Dividing the limit avoids a multiplication that could overflow; element_size must not be zero.
  // The no_fit mark is above any such limit, so it fails the comparison too.
  const std::size_t limit =
      static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max()) / element_size;
  return count <= limit;
}

namespace {

std::string file_text(const char* path) {
  std::ifstream file(path);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The number at the start of text (after blanks), or nothing.
std::optional<std::uint64_t> leading_number(std::string_view text) {
  // std::from_chars does not skip blanks itself. It stops at the first non-digit, so a unit after
  // the number is ignored, while a word such as "max" gives nothing.
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data() + first, text.data() + text.size(), value);
  if (error != std::errc()) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> meminfo_available() {
  const std::string text = file_text("/proc/meminfo");
  constexpr std::string_view key = "MemAvailable:";
  const std::size_t at = text.find(key);
  if (at == std::string::npos) return std::nullopt;
  const std::optional<std::uint64_t> kib =
      leading_number(std::string_view(text).substr(at + key.size()));
  if (!kib) return std::nullopt;
  // The kernel's kB here means 1024 bytes: "2048 kB" becomes 2097152.
  return *kib * 1024;
}

// cgroup v2 as a container sees it: memory.max ("max" when unlimited) less
// memory.current.
std::optional<std::uint64_t> cgroup_available() {
  const std::optional<std::uint64_t> limit = leading_number(file_text("/sys/fs/cgroup/memory.max"));
  const std::optional<std::uint64_t> used =
      leading_number(file_text("/sys/fs/cgroup/memory.current"));
  if (!limit || !used) return std::nullopt;
  // Usage can be above the limit, where the unsigned difference would wrap to a huge value.
  return *limit > *used ? *limit - *used : 0;
}

}  // namespace

std::optional<std::uint64_t> available_memory_bytes() {
  const std::optional<std::uint64_t> system = meminfo_available();
  const std::optional<std::uint64_t> group = cgroup_available();
  if (system && group) return std::min(*system, *group);
  return system ? system : group;
}

}  // namespace gridshift
