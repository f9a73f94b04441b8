// PackBits strips (Compression 32773): a header byte h below 128 is followed
// by h + 1 literal bytes, a header above 128 by one byte repeated 257 - h
// times; the header 128 does nothing. Runs may go on from one row into the
// next but never into the next strip.
#include <algorithm>
#include <cstring>

#include "imagelib/strip_decoder.h"

namespace gridshift {

namespace {

constexpr std::string_view packbits_too_few = "MPB too few codes.";

void packbits_begin_strip(StripDecoderState& state, std::uint32_t offset, std::uint32_t count) {
  begin_raw_strip(state, offset, count);
  state.packbits.run = 0;
}

// Starts the run of the next header and returns its first byte.
std::uint8_t start_run(StripDecoderState& state) {
  PackBitsState& packbits = state.packbits;
  std::uint8_t header = fetch_raw_byte(state, packbits_too_few);
  while (header == 128) header = fetch_raw_byte(state, packbits_too_few);
  if (header > 128) {
    packbits.run = static_cast<std::int32_t>(header) - 256;
    packbits.repeated = fetch_raw_byte(state, packbits_too_few);
    return packbits.repeated;
  }
  packbits.run = header;
  return fetch_raw_byte(state, packbits_too_few);
}

void packbits_read_bytes(StripDecoderState& state, std::uint8_t* out, std::size_t count) {
  PackBitsState& packbits = state.packbits;
  while (count > 0) {
    std::size_t take = 1;
    if (packbits.run == 0) {
      *out = start_run(state);
    } else if (packbits.run < 0) {
      take = std::min<std::size_t>(count, static_cast<std::size_t>(-packbits.run));
      std::memset(out, packbits.repeated, take);
      packbits.run += static_cast<std::int32_t>(take);
    } else {
      take = std::min<std::size_t>(count, static_cast<std::size_t>(packbits.run));
      fetch_raw_bytes(state, out, take, packbits_too_few);
      packbits.run -= static_cast<std::int32_t>(take);
    }
    out += take;
    count -= take;
  }
}

void packbits_end_strip(StripDecoderState& state) {
  if (state.packbits.run != 0) {
    tiff_warning(*state.bytes, "MPB too many data");
  } else if (state.budget != 0) {
    tiff_warning(*state.bytes, "MPB too many code");
  }
}

}  // namespace

const StripDecoder packbits_decoder = {packbits_begin_strip, packbits_read_bytes,
                                       packbits_end_strip};

}  // namespace gridshift
