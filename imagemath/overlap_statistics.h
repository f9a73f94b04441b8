// The values two placed stacks have where they overlap, summed up: for each
// pair of placements (mosaic.h), over every grid position where both have a
// sample, the count of such positions, the mean of each stack's values there
// and the sums of squared and of multiplied deviations from those means
// (OverlapMoments, placement/overlap_moments.h). What
// brightness equalisation compares the tiles of a mosaic with.
//
// The values are those the compositing tools add up: base + step × sample
// with each image's own base and step. A position belongs to the overlap when
// both stacks have an image in its slice and both images (each with its own
// width and height) cover it.
//
// Exact and the same for any thread count: within a slice every sum is one
// of integer samples, exact in 128 bits; each slice's sums become that
// slice's moments once, and the slices' moments are merged in slice order.
#pragma once

#include <cstdint>
#include <vector>

#include "imagemath/mosaic.h"
#include "placement/overlap_moments.h"

namespace gridshift {

// Adds the moments of a further part of an overlap (the pairwise update of
// means and centred sums), so that the result holds the moments of both
// parts together.
void merge_moments(OverlapMoments& total, const OverlapMoments& part);

// The moments of every pair's overlap, in the order of pairs. The slices are
// read a few per thread at once, every image of a slice that some pair
// needs read whole; image errors end the program as with one thread.
// Progress: the phase "measuring the overlaps", counting slices.
// REQUIRES: every index below placements.size(), first != second.
std::vector<OverlapMoments> measure_overlaps(const std::vector<Placement>& placements,
                                             const std::vector<PlacementPair>& pairs);

}  // namespace gridshift
