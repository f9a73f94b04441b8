// Turning a plane of real values into an image of BPS-bit codes: the mapping
// settled from the command line tail "{base step} BPS", the range of a
// plane's values (in one thread or on all), and the codes of a plane, row by
// row for the TIFF encoder. derived_images.h writes the images with them.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/allocate.h"
#include "common/messages.h"
#include "common/threads.h"
#include "imagelib/value_encoding.h"
#include "imagemath/value_range.h"

namespace gridshift {

// The output mapping of a run: the bits per sample and, when the command
// line gave base and step, the one encoding every image uses.
struct OutputMapping {
  std::int32_t bits = 0;
  bool fixed = false;
  ValueEncoding encoding;  // meaningful only when fixed
};

// Reads BPS ("bad BPS."), then, when base_text is not null, the step and
// the base ("bad step.").
OutputMapping settle_output_mapping(const char* bps_text, const char* base_text,
                                    const char* step_text);

// The fixed encoding, or one derived from the plane's range (which warns
// "no value range (warning)." when the range is a single value).
ValueEncoding encoding_for_plane(const OutputMapping& mapping, const ValueRange& range);

// The one mapping of a run whose images all share it: the fixed one, or one
// derived once from the range of all the run's values (which warns as
// encoding_for_plane does).
OutputMapping mapping_for_run(const OutputMapping& mapping, const ValueRange& values);

// value_at(x, y) is the value of plane position (x, y).
template <typename ValueAt>
ValueRange plane_range(std::int32_t width, std::int32_t height, const ValueAt& value_at) {
  ValueRange range;
  for (std::int32_t y = 0; y < height; ++y) {
    for (std::int32_t x = 0; x < width; ++x) note_value(range, value_at(x, y));
  }
  return range;
}

// What plane_range finds, the plane's rows cut into bands that all threads
// take: each band notes its first value and the range of its values that are
// numbers, and the bands are joined in row order exactly as note_value would
// have met their values (a first value that is not a number fixes the range
// for good; after a number, values that are not numbers change nothing, and
// an equal value never replaces a bound, so the first of 0 and -0 stays).
// REQUIRES: value_at callable from any thread at once.
struct BandRange {
  bool any = false;
  double first = 0.0;
  ValueRange numbers;
};

inline void note_band_value(BandRange& band, double value) {
  if (!band.any) band = {true, value, {}};
  if (!std::isnan(value)) note_value(band.numbers, value);
}

inline void join_band(ValueRange& range, const BandRange& band) {
  if (!band.any) return;
  if (!range.seen) {
    range = std::isnan(band.first) ? ValueRange{true, band.first, band.first} : band.numbers;
    return;
  }
  if (std::isnan(range.smallest) || !band.numbers.seen) return;
  if (band.numbers.smallest < range.smallest) range.smallest = band.numbers.smallest;
  if (band.numbers.largest > range.largest) range.largest = band.numbers.largest;
}

template <typename ValueAt>
ValueRange plane_range_on_all_threads(std::int32_t width, std::int32_t height,
                                      const ValueAt& value_at) {
  const std::size_t bands =
      std::min<std::size_t>(static_cast<std::size_t>(height), 4 * std::size_t(thread_count()));
  if (bands <= 1) return plane_range(width, height, value_at);
  const auto band_first = [&](std::size_t band) {
    return static_cast<std::int32_t>(static_cast<std::int64_t>(band) * height /
                                     static_cast<std::int64_t>(bands));
  };
  std::vector<BandRange> found = allocate_or_fatal<BandRange>(bands, memory_allocation_error);
  parallel_for(bands, [&](std::size_t band, int) {
    BandRange& range = found[band];
    for (std::int32_t y = band_first(band); y < band_first(band + 1); ++y) {
      for (std::int32_t x = 0; x < width; ++x) note_band_value(range, value_at(x, y));
    }
  });
  ValueRange range;
  for (const BandRange& band : found) join_band(range, band);
  return range;
}

// The codes of row y into codes (width samples): the rows a TIFF encoder takes
// from a plane of values (imagelib/tiff_writer.h, RowSource).
template <typename ValueAt>
const std::uint16_t* encode_row(const ValueEncoding& encoding, std::int32_t width, std::int32_t y,
                                const ValueAt& value_at, std::uint16_t* codes) {
  for (std::int32_t x = 0; x < width; ++x) codes[x] = encode_value(encoding, value_at(x, y));
  return codes;
}

}  // namespace gridshift
