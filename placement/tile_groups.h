// Groups of tiles joined by pairs: a disjoint-set forest over the tile
// indices, parent[t] leading towards the root of t's group, in which every
// root is the lowest-numbered tile of its group.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace gridshift {

// Every tile a group of its own.
inline std::vector<std::int32_t> single_groups(std::size_t tiles) {
  std::vector<std::int32_t> parent(tiles);
  for (std::size_t t = 0; t < tiles; ++t) parent[t] = static_cast<std::int32_t>(t);
  return parent;
}

// The root of the group of `tile`, halving the path on the way.
inline std::int32_t find_root(std::vector<std::int32_t>& parent, std::int32_t tile) {
  while (parent[static_cast<std::size_t>(tile)] != tile) {
    std::int32_t& up = parent[static_cast<std::size_t>(tile)];
    up = parent[static_cast<std::size_t>(up)];
    tile = up;
  }
  return tile;
}

// Joins the groups of two tiles; the lower root stays root. False when they
// were one group already.
inline bool join(std::vector<std::int32_t>& parent, std::int32_t a, std::int32_t b) {
  a = find_root(parent, a);
  b = find_root(parent, b);
  if (a == b) return false;
  parent[static_cast<std::size_t>(std::max(a, b))] = std::min(a, b);
  return true;
}

// Per tile, the lowest-numbered tile of its group of tiles joined by the
// pairs (any records with the tile indices `first` and `second`).
// REQUIRES: every index below tiles.
template <typename Pair>
std::vector<std::int32_t> group_anchors(std::size_t tiles, const std::vector<Pair>& pairs) {
  std::vector<std::int32_t> parent = single_groups(tiles);
  for (const Pair& pair : pairs) join(parent, pair.first, pair.second);
  for (std::size_t t = 0; t < tiles; ++t)
    parent[t] = find_root(parent, static_cast<std::int32_t>(t));
  return parent;
}

}  // namespace gridshift
