#include "common/allocate.h"

#include <limits>

namespace gridshift {

std::size_t checked_count(std::initializer_list<std::int64_t> factors) {
  constexpr std::size_t no_fit = std::numeric_limits<std::size_t>::max();
  std::size_t product = 1;
  for (const std::int64_t factor : factors) {
    if (factor < 0) return no_fit;
    const std::size_t f = static_cast<std::size_t>(factor);
    if (f != 0 && product > no_fit / f) return no_fit;
    product *= f;
  }
  return product;
}

bool byte_size_fits(std::initializer_list<std::int64_t> lengths, std::size_t element_size) {
  const std::size_t count = checked_count(lengths);
  const std::size_t limit =
      static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max()) / element_size;
  return count <= limit;
}

}  // namespace gridshift
