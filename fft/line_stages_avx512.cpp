// The stages of one line with 4 complex values per vector register; this
// file alone is compiled for processors with AVX-512 (see line_stages.h).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fft/fft.h"
#include "fft/line_stages.h"

namespace gridshift {

namespace {
#define LINE_LANES 4
#include "fft/line_stages.inc"
#include "fft/mixed_stages.inc"
#undef LINE_LANES
}  // namespace

void line_stages_four_lanes(std::int32_t length, const Complex* table, Complex* data, int sign) {
  line_stages_of_width(length, table, data, sign);
}

void mixed_stages_four_lanes(const MixedRadix& plan, Complex* data, std::int32_t lines, int sign) {
  mixed_stages_of_width(plan, data, lines, sign);
}

void mixed_line_four_lanes(const MixedRadix& plan, Complex* data, int sign) {
  mixed_line_of_width(plan, data, sign);
}

}  // namespace gridshift
