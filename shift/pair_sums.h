// The inner sums of the direct shift-deviation tools: squared differences of
// the values of two rows of stored samples, each row with its own mapping
// value = base + step × sample. The samples are held elements of one type
// (common/sample_kind.h: unsigned 16-bit, float or double), each converted
// to double exactly; the sums are instantiated per element type, so no term
// asks what kind its samples are.
//
// The squares are added into eight independent partial sums ("lanes"), term v
// of a row into lane v mod 8, and the lanes are added together once at the
// end. This breaks the one long chain of dependent additions that would
// otherwise bound the speed, and lets the compiler keep the lanes in vector
// registers. Each term itself is formed exactly as written below.
//
// When every term and every partial sum is an integer below 2^53 — integer
// bases and steps, as in stacks stored with base 0 and step 1, and sums that
// stay below 2^53 — every addition is exact, so the total is bit for bit the
// same as the sum taken one term after the other. Otherwise the two may differ
// by rounding in the last bits of the double, far below the six decimals that
// the tools print.
#pragma once

#include <bit>
#include <cstdint>

#include "common/sample_kind.h"

namespace gridshift {

// The mappings of the two rows being compared.
struct RowMappings {
  double base_difference;  // base of the first row's image − base of the second's
  double step1;
  double step2;
};

inline constexpr int pair_sum_lanes = 8;

// Partial sums of squared value differences and, when zero samples are
// skipped, the number of pairs that entered them.
struct PairSums {
  double lane[pair_sum_lanes] = {};
  std::uint64_t pairs = 0;
};

// The total of the partial sums.
struct PairSum {
  double sum = 0.0;
  std::uint64_t pairs = 0;
};

namespace pair_sums_detail {

// (base_difference + step1 × s1 − step2 × s2)², the square of one pair's value
// difference.
template <typename Element>
inline double squared_difference(Element s1, Element s2, RowMappings mappings) {
  const double difference = mappings.base_difference + mappings.step1 * static_cast<double>(s1) -
                            mappings.step2 * static_cast<double>(s2);
  return difference * difference;
}

// The square when neither sample stands for no data (a stored 0, or a NaN),
// else +0.0 (which leaves a lane as it is): chosen by masking the bits,
// without a branch, so that a left-out pair contributes nothing whatever its
// square would be (a NaN or infinite one included).
template <typename Element>
inline double counted_square(Element s1, Element s2, RowMappings mappings, std::uint64_t& pairs) {
  const int has_data1 = !holds_no_data(s1);
  const int has_data2 = !holds_no_data(s2);
  const std::uint64_t keep = static_cast<std::uint64_t>(has_data1 & has_data2);
  pairs += keep;
  return std::bit_cast<double>(std::bit_cast<std::uint64_t>(squared_difference(s1, s2, mappings)) &
                               (0 - keep));
}

template <bool skip_zero, typename Element>
inline double term(Element s1, Element s2, RowMappings mappings, std::uint64_t& pairs) {
  if constexpr (skip_zero) {
    return counted_square(s1, s2, mappings, pairs);
  } else {
    return squared_difference(s1, s2, mappings);
  }
}

}  // namespace pair_sums_detail

// Adds (base_difference + step1 × s1[v] − step2 × s2[v])² for v in
// [0, length) to the lanes of sums. With skip_zero a pair with a sample of no
// data on either side (holds_no_data: 0, or a NaN) is left out and every
// other pair is counted in sums.pairs; without it sums.pairs is untouched.
template <bool skip_zero, typename Element>
inline void add_row_pairs(const Element* s1, const Element* s2, std::int32_t length,
                          RowMappings mappings, PairSums& sums) {
  double lane[pair_sum_lanes];
  for (int j = 0; j < pair_sum_lanes; ++j) lane[j] = sums.lane[j];
  std::uint64_t pairs = 0;
  std::int32_t v = 0;
  for (; v + pair_sum_lanes <= length; v += pair_sum_lanes) {
    for (int j = 0; j < pair_sum_lanes; ++j) {
      lane[j] += pair_sums_detail::term<skip_zero>(s1[v + j], s2[v + j], mappings, pairs);
    }
  }
  for (int j = 0; v < length; ++v, ++j) {
    lane[j] += pair_sums_detail::term<skip_zero>(s1[v], s2[v], mappings, pairs);
  }
  for (int j = 0; j < pair_sum_lanes; ++j) sums.lane[j] = lane[j];
  sums.pairs += pairs;
}

// The lanes added together, pairwise, and the pair count.
inline PairSum pair_sum_total(const PairSums& sums) {
  const double* l = sums.lane;
  return {((l[0] + l[1]) + (l[2] + l[3])) + ((l[4] + l[5]) + (l[6] + l[7])), sums.pairs};
}

}  // namespace gridshift
