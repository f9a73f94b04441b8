// The inner sums of the direct shift-deviation tools: squared differences of
// the values of two rows of stored samples, each row with its own mapping
// value = base + step × sample.
#pragma once

#include <cstdint>

namespace gridshift {

// The mappings of the two rows being compared.
struct RowMappings {
  double base_difference;  // base of the first row's image − base of the second's
  double step1;
  double step2;
};

// A running sum of squared value differences and, when zero samples are
// skipped, the number of pairs that entered it.
struct PairSum {
  double sum = 0.0;
  std::uint64_t pairs = 0;
};

// Adds (base_difference + step1 × s1[v] − step2 × s2[v])² for v in
// [0, length) to total.sum, one term after the other in column order. With
// skip_zero a pair with a zero sample on either side is left out and every
// other pair is counted in total.pairs; without it total.pairs is untouched.
template <bool skip_zero>
inline void add_row_pairs(const std::uint16_t* s1, const std::uint16_t* s2, std::int32_t length,
                          RowMappings mappings, PairSum& total) {
  double sum = total.sum;
  std::uint64_t pairs = total.pairs;
  for (std::int32_t v = 0; v < length; ++v) {
    if constexpr (skip_zero) {
      if (s1[v] == 0 || s2[v] == 0) continue;
      ++pairs;
    }
    const double difference = mappings.base_difference + mappings.step1 * s1[v] -
                              mappings.step2 * s2[v];
    sum += difference * difference;
  }
  total.sum = sum;
  total.pairs = pairs;
}

}  // namespace gridshift
