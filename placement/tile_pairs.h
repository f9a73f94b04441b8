// Which tiles to compare: every pair of tiles whose boxes overlap at their
// nominal offsets, with the displacements to search around the nominal
// relative offset, and the text line that names one such search.
//
// A tile's box spans, on each axis, its offset up to offset + size - 1 (size:
// the stack's largest width, largest height and image count). For a pair
// (i, j), i < j, the nominal displacement of j relative to i is
// d = offset[j] - offset[i] on each axis: the displacement a shift-deviation
// tool reports with tile i as the first data set and tile j as the second.
// The boxes overlap when 1 - size[j] <= d <= size[i] - 1 on every axis, the
// displacements at which at least one position overlaps.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "displacement/displacement.h"
#include "placement/placement_solve.h"

namespace gridshift {

struct TileBox {
  Offset3 offset{};  // nominal offset x, y, z
  Offset3 size{};    // largest width, largest height, image count; each >= 1
};

struct TilePair {
  std::int32_t first = 0;                    // i
  std::int32_t second = 0;                   // j > i
  std::array<DisplacementRange, 3> range{};  // per axis x, y, z
};

// Whether two boxes overlap at their nominal offsets, and if so the range
// to search on each axis: d - radius .. d + radius, cut to the displacements
// whose overlap on that axis is at least half the nominal one (rounded up),
// so that the edge of a wide range, where a few voxels overlap, cannot win a
// search, and the range is one a shift-deviation tool accepts. REQUIRES:
// radius >= 0.
bool pair_search(const TileBox& first, const TileBox& second, std::int32_t radius, TilePair& pair);

// Calls visit(pair) for every pair of boxes that overlap at their nominal
// offsets, ordered by first then second tile, one at a time: nothing of the
// pairs is kept. REQUIRES: radius >= 0.
template <typename Visit>
void for_each_overlapping_pair(const std::vector<TileBox>& boxes, std::int32_t radius,
                               Visit&& visit) {
  const auto count = static_cast<std::int32_t>(boxes.size());
  for (std::int32_t i = 0; i < count; ++i) {
    for (std::int32_t j = i + 1; j < count; ++j) {
      TilePair pair;
      pair.first = i;
      pair.second = j;
      if (pair_search(boxes[static_cast<std::size_t>(i)], boxes[static_cast<std::size_t>(j)],
                      radius, pair)) {
        visit(static_cast<const TilePair&>(pair));
      }
    }
  }
}

// Appends a field of text to a tab-separated line so that it stays one field:
// a backslash is written as "\\", a tab as "\t", a newline as "\n", and every
// other byte as it is. Since every backslash written starts one of these
// three escapes, bash's printf '%b' reads the field back exactly: that is the
// reader, in the pair form of programs/stitch3, which also writes its folder
// and its own path into GNU parallel's input with these escapes (its
// function `escaped`).
void append_escaped_field(std::string& line, std::string_view text);

// Appends the line of one pair search, twelve tab-separated fields:
//   i j dir_i NBS_i dir_j NBS_j Dx1 Dy1 Dz1 Dx2 Dy2 Dz2
// dir and NBS escaped as above; the last six fields are the range as a
// shift-deviation tool takes it (lower bounds, then upper bounds).
void append_pair_line(std::string& line, const TilePair& pair, std::string_view first_directory,
                      std::string_view first_nbs, std::string_view second_directory,
                      std::string_view second_nbs);

}  // namespace gridshift
