// Turning a plane of real values into an image of BPS-bit codes: the mapping
// settled from the command line tail "{base step} BPS", the range of a
// plane's values, and the encoding of the plane into code rows that reuse the
// storage the values came from.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>

#include "common/value_range.h"
#include "imagelib/value_encoding.h"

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

// value_at(x, y) is the value of plane position (x, y).
template <typename ValueAt>
ValueRange plane_range(std::int32_t width, std::int32_t height, const ValueAt& value_at) {
  ValueRange range;
  for (std::int32_t y = 0; y < height; ++y) {
    for (std::int32_t x = 0; x < width; ++x) note_value(range, value_at(x, y));
  }
  return range;
}

// Stores the code of (x, y) as the x-th 16-bit sample of code_rows[y]. The
// positions are visited in row order and each value is taken before its code
// is stored, so code_rows[y] may lie over the storage the values of row y are
// read from, as long as the code of position x only covers values of
// positions up to x (a row of doubles or of cells is wider than its codes).
// The codes are copied in as bytes because that storage holds other types.
template <typename ValueAt>
void encode_plane(const ValueEncoding& encoding, std::int32_t width, std::int32_t height,
                  const ValueAt& value_at, std::span<std::uint16_t* const> code_rows) {
  for (std::int32_t y = 0; y < height; ++y) {
    unsigned char* codes = reinterpret_cast<unsigned char*>(code_rows[y]);
    for (std::int32_t x = 0; x < width; ++x) {
      const std::uint16_t code = encode_value(encoding, value_at(x, y));
      std::memcpy(codes + static_cast<std::size_t>(x) * sizeof code, &code, sizeof code);
    }
  }
}

}  // namespace gridshift
