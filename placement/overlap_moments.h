// What a pair of placed tiles' overlap gives brightness equalisation
// (tile_gains.h): the pair by its tiles' numbers and the moments of their
// values over the overlap, which imagemath/overlap_statistics.h measures.
#pragma once

#include <cstdint>

namespace gridshift {

// Two placements by their index.
struct PlacementPair {
  std::int32_t first = 0;
  std::int32_t second = 0;
};

// The moments of the values u of the first placement and v of the second
// over their overlap.
struct OverlapMoments {
  std::int64_t count = 0;       // positions of the overlap
  double mean_first = 0.0;      // mean of u
  double mean_second = 0.0;     // mean of v
  double squares_first = 0.0;   // sum of (u - mean of u)^2
  double squares_second = 0.0;  // sum of (v - mean of v)^2
  double products = 0.0;        // sum of (u - mean of u)(v - mean of v)
};

}  // namespace gridshift
