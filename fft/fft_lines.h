// Transforms of several lines at once. The lines are interleaved: element i of
// line b (0 <= b < lines) is data[i·lines + b], so that the lines of a block of
// neighbouring columns (or z-lines) of a volume are gathered with contiguous
// copies. Every line goes through exactly the butterflies of fft_inplace, with
// the same twiddles, so each line's result is the same as fft_inplace's.
#pragma once

#include <cstdint>

#include "common/bits.h"
#include "fft/fft.h"

namespace gridshift {

// Transforms the interleaved lines of plan.length values in place (the
// permutation into the plan's input order, then butterflies). REQUIRES:
// lines is 1, 2, 4 or 8.
void fft_lines(const FftPlan& plan, Complex* data, std::int32_t lines, int sign);

// The same without the permutation: element i of each line must already sit
// at input_row(plan, i) (the bit reversal of i for a power of two, see
// next_bit_reversed), as a gather can arrange.
void fft_lines_permuted(const FftPlan& plan, Complex* data, std::int32_t lines, int sign);

// The low `bits` bits of v (0 <= v < 2^bits, bits <= 30) in reverse order.
inline std::int32_t reverse_bits(std::int32_t v, std::int32_t bits) {
  if (bits == 0) return 0;
  const auto& rb = reversed_bytes;
  if (bits <= 8) return rb[v] >> (8 - bits);
  const std::uint32_t u = static_cast<std::uint32_t>(v);
  const std::uint32_t r = (std::uint32_t{rb[u & 0xff]} << 24) |
                          (std::uint32_t{rb[(u >> 8) & 0xff]} << 16) |
                          (std::uint32_t{rb[(u >> 16) & 0xff]} << 8) | rb[u >> 24];
  return static_cast<std::int32_t>(r >> (32 - bits));
}

// The bit reversal of i + 1 over log2(length) bits, given r, that of i
// (i + 1 < length): a counter that adds 1 at the top bit.
inline std::int32_t next_bit_reversed(std::int32_t r, std::int32_t length) {
  std::int32_t bit = length >> 1;
  while (r & bit) {
    r ^= bit;
    bit >>= 1;
  }
  return r | bit;
}

}  // namespace gridshift
