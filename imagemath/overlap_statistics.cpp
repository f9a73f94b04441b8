#include "imagemath/overlap_statistics.h"

#include <algorithm>
#include <cstddef>

#include "common/ordered_pipeline.h"
#include "common/progress.h"
#include "imagelib/tiff_reader.h"

namespace gridshift {

namespace {

// The sums of one slice's overlap, exact: a row's sums fit 64 bits (at most
// 2^31 samples below 2^16, so squares and products below 2^63), and a
// slice's sums, and the centred sums formed from them, 128 bits for every
// slice below 2^48 positions.
__extension__ typedef unsigned __int128 WideSum;
__extension__ typedef __int128 SignedWideSum;

struct SampleSums {
  std::uint64_t count = 0;
  WideSum first = 0;
  WideSum second = 0;
  WideSum first_squares = 0;
  WideSum second_squares = 0;
  WideSum products = 0;
};

// The part of the grid where two images of one slice overlap: width × height
// positions from column first_x, row first_y of the first image and
// second_x, second_y of the second.
struct ImageOverlap {
  std::int64_t first_x = 0, first_y = 0;
  std::int64_t second_x = 0, second_y = 0;
  std::int64_t width = 0, height = 0;
};

// Along one axis: images at offsets a and b, of sizes na and nb.
void axis_overlap(std::int64_t a, std::int64_t na, std::int64_t b, std::int64_t nb,
                  std::int64_t& from_a, std::int64_t& from_b, std::int64_t& length) {
  const std::int64_t low = std::max(a, b);
  const std::int64_t high = std::min(a + na, b + nb);
  from_a = low - a;
  from_b = low - b;
  length = std::max<std::int64_t>(high - low, 0);
}

ImageOverlap image_overlap(const Placement& first, const SampleImage& first_image,
                           const Placement& second, const SampleImage& second_image) {
  ImageOverlap part;
  axis_overlap(first.dx, first_image.width, second.dx, second_image.width, part.first_x,
               part.second_x, part.width);
  axis_overlap(first.dy, first_image.height, second.dy, second_image.height, part.first_y,
               part.second_y, part.height);
  return part;
}

void add_overlap(SampleSums& sums, const SampleImage& first, const SampleImage& second,
                 const ImageOverlap& part) {
  for (std::int64_t r = 0; r < part.height; ++r) {
    const std::uint16_t* a = first.row(static_cast<std::int32_t>(part.first_y + r)) + part.first_x;
    const std::uint16_t* b =
        second.row(static_cast<std::int32_t>(part.second_y + r)) + part.second_x;
    std::uint64_t sum_a = 0, sum_b = 0, squares_a = 0, squares_b = 0, products = 0;
    for (std::int64_t c = 0; c < part.width; ++c) {
      // Samples below 2^16: every square and product fits 32 bits.
      const std::uint32_t u = a[c];
      const std::uint32_t v = b[c];
      sum_a += u;
      sum_b += v;
      squares_a += u * u;
      squares_b += v * v;
      products += u * v;
    }
    sums.first += sum_a;
    sums.second += sum_b;
    sums.first_squares += squares_a;
    sums.second_squares += squares_b;
    sums.products += products;
  }
  sums.count += static_cast<std::uint64_t>(part.width * part.height);
}

// The moments of one slice's overlap in values, from its exact sums: the
// centred sums n·Σs² − (Σs)² and n·Σst − Σs·Σt are formed in integers, so
// that no cancellation loses digits.
OverlapMoments slice_moments(const SampleSums& sums, const ImageEntry& first,
                             const ImageEntry& second) {
  const WideSum n = sums.count;
  const double count = static_cast<double>(sums.count);
  const auto centred = [&](WideSum squares, WideSum sum) {
    return static_cast<double>(n * squares - sum * sum) / count;
  };
  const SignedWideSum cross = static_cast<SignedWideSum>(n * sums.products) -
                              static_cast<SignedWideSum>(sums.first * sums.second);
  OverlapMoments moments;
  moments.count = static_cast<std::int64_t>(sums.count);
  moments.mean_first = first.base + first.step * (static_cast<double>(sums.first) / count);
  moments.mean_second = second.base + second.step * (static_cast<double>(sums.second) / count);
  moments.squares_first = first.step * first.step * centred(sums.first_squares, sums.first);
  moments.squares_second = second.step * second.step * centred(sums.second_squares, sums.second);
  moments.products = first.step * second.step * (static_cast<double>(cross) / count);
  return moments;
}

// The slices some pair overlaps in: first .. end - 1.
struct SliceSpan {
  std::int64_t first = 0;
  std::int64_t end = 0;
};

SliceSpan overlapped_slices(const std::vector<Placement>& placements,
                            const std::vector<PlacementPair>& pairs) {
  SliceSpan span;
  bool any = false;
  for (const PlacementPair& pair : pairs) {
    const Placement& a = placements[static_cast<std::size_t>(pair.first)];
    const Placement& b = placements[static_cast<std::size_t>(pair.second)];
    const std::int64_t low = std::max<std::int64_t>(a.dz, b.dz);
    const std::int64_t high = std::min(a.dz + static_cast<std::int64_t>(a.images.size()),
                                       b.dz + static_cast<std::int64_t>(b.images.size()));
    if (low >= high) continue;
    span.first = any ? std::min(span.first, low) : low;
    span.end = any ? std::max(span.end, high) : high;
    any = true;
  }
  return span;
}

bool pair_in_slice(const std::vector<Placement>& placements, const PlacementPair& pair,
                   std::int64_t z) {
  return entry_in_slice(placements[static_cast<std::size_t>(pair.first)], z) != nullptr &&
         entry_in_slice(placements[static_cast<std::size_t>(pair.second)], z) != nullptr;
}

// The working memory of one slice: the images it reads, the sums per pair.
struct SliceSlot {
  std::vector<SampleImage> images;  // per placement; empty unless read for the slice
  std::vector<SampleSums> sums;     // per pair
};

// Reads the images of slice z that a pair needs and sums every pair's
// overlap there; the images are released before it returns.
void sum_slice(const std::vector<Placement>& placements, const std::vector<PlacementPair>& pairs,
               std::int64_t z, SliceSlot& slot) {
  slot.images.resize(placements.size());
  slot.sums.assign(pairs.size(), SampleSums{});
  std::vector<char> needed(placements.size(), 0);
  for (const PlacementPair& pair : pairs) {
    if (!pair_in_slice(placements, pair, z)) continue;
    needed[static_cast<std::size_t>(pair.first)] = 1;
    needed[static_cast<std::size_t>(pair.second)] = 1;
  }
  for (std::size_t t = 0; t < placements.size(); ++t) {
    if (needed[t] != 0) slot.images[t] = read_tiff(*entry_in_slice(placements[t], z));
  }
  for (std::size_t p = 0; p < pairs.size(); ++p) {
    if (!pair_in_slice(placements, pairs[p], z)) continue;
    const auto first = static_cast<std::size_t>(pairs[p].first);
    const auto second = static_cast<std::size_t>(pairs[p].second);
    const ImageOverlap part = image_overlap(placements[first], slot.images[first],
                                            placements[second], slot.images[second]);
    add_overlap(slot.sums[p], slot.images[first], slot.images[second], part);
  }
  for (SampleImage& image : slot.images) image = SampleImage{};
}

// The bytes of one slice's images, the most a slot holds at once.
std::uint64_t slice_bytes(const std::vector<Placement>& placements) {
  std::uint64_t bytes = 0;
  for (const Placement& placement : placements) {
    bytes +=
        std::uint64_t(placement.width) * std::uint64_t(placement.height) * sizeof(std::uint16_t);
  }
  return bytes;
}

}  // namespace

void merge_moments(OverlapMoments& total, const OverlapMoments& part) {
  if (part.count == 0) return;
  if (total.count == 0) {
    total = part;
    return;
  }
  const double before = static_cast<double>(total.count);
  const double added = static_cast<double>(part.count);
  const double count = before + added;
  const double delta_first = part.mean_first - total.mean_first;
  const double delta_second = part.mean_second - total.mean_second;
  const double spread = before * added / count;
  total.mean_first += delta_first * (added / count);
  total.mean_second += delta_second * (added / count);
  total.squares_first += part.squares_first + delta_first * delta_first * spread;
  total.squares_second += part.squares_second + delta_second * delta_second * spread;
  total.products += part.products + delta_first * delta_second * spread;
  total.count += part.count;
}

std::vector<OverlapMoments> measure_overlaps(const std::vector<Placement>& placements,
                                             const std::vector<PlacementPair>& pairs) {
  std::vector<OverlapMoments> moments(pairs.size());
  const SliceSpan span = overlapped_slices(placements, pairs);
  const auto slices = static_cast<std::size_t>(span.end - span.first);
  progress_phase("measuring the overlaps", slices);
  if (slices == 0) return moments;
  std::vector<SliceSlot> slots =
      allocate_slots<SliceSlot>(slots_wanted(slices, slice_bytes(placements)));
  run_in_order_in_slots(
      slices, slots,
      [&](std::size_t a, SliceSlot& slot) {
        progress_advance(1);
        sum_slice(placements, pairs, span.first + static_cast<std::int64_t>(a), slot);
      },
      [&](std::size_t a, SliceSlot& slot) {
        const std::int64_t z = span.first + static_cast<std::int64_t>(a);
        for (std::size_t p = 0; p < pairs.size(); ++p) {
          if (slot.sums[p].count == 0) continue;
          const ImageEntry& first =
              *entry_in_slice(placements[static_cast<std::size_t>(pairs[p].first)], z);
          const ImageEntry& second =
              *entry_in_slice(placements[static_cast<std::size_t>(pairs[p].second)], z);
          merge_moments(moments[p], slice_moments(slot.sums[p], first, second));
        }
      });
  return moments;
}

}  // namespace gridshift
