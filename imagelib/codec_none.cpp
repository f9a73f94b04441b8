// Uncompressed strips (Compression 1), and the raw strip bytes that every
// decoder takes: within the strip's budget, through the fill order.
#include <algorithm>

#include "imagelib/codecs.h"

namespace gridshift {

namespace {

void uncompressed_read_bytes(StripBytes& strip, std::uint8_t* out, std::size_t count) {
  fetch_raw_bytes(strip, out, count, "too few codes.");
}

// Budget left here means the strip holds more bytes than were read; that only warns, and decoding
// goes on.
void uncompressed_end_strip(StripBytes& strip) {
  if (strip.budget != 0) tiff_warning(*strip.bytes, "too many codes");
}

}  // namespace

void begin_raw_strip(StripBytes& strip, std::uint64_t offset, std::uint64_t count) {
  seek_to(*strip.bytes, offset);
  strip.budget = count;
}

void fetch_raw_bytes(StripBytes& strip, std::uint8_t* out, std::size_t count,
                     std::string_view too_few) {
  // The minimum is taken in 64 bits and never exceeds count, so the cast loses nothing: count 10
  // with budget 4 gives 4.
  const std::size_t available =
      static_cast<std::size_t>(std::min<std::uint64_t>(count, strip.budget));
  // Checked before the budget error, since single-byte reads would meet the file's end first.
  if (copy_file_bytes(*strip.bytes, out, available) != available) {
    tiff_error(*strip.bytes, unexpected_end_of_file);
  }
  strip.budget -= available;
  if (strip.reverse_bits) {
    for (std::size_t i = 0; i < available; ++i) out[i] = reversed_byte(out[i]);
  }
  if (available != count) tiff_error(*strip.bytes, too_few);
}

// Needs no begin function of its own, as nothing but the budget carries over between reads.
const StripDecoder uncompressed_decoder = {begin_raw_strip, uncompressed_read_bytes,
                                           uncompressed_end_strip};

}  // namespace gridshift
