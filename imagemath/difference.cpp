/*
 * Accepts a displacement only while the axes share a position: sizes 4 and 3 allow -2 to 3.
 */
#include "imagemath/difference.h"

#include "common/fatal.h"
#include "common/numbers.h"

namespace gridshift {

std::int32_t read_displacement(const char* text, AxisSizes sizes) {
  const std::int32_t d = read_int(text);
  if (!(-sizes.n2 < d && d < sizes.n1)) fatal("bad distance.");
  return d;
}

}  // namespace gridshift
