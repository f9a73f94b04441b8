// PackBits strips (Compression 32773): a header byte h below 128 is followed
// by h + 1 literal bytes, a header above 128 by one byte repeated 257 - h
// times; the header 128 does nothing. Runs may go on from one row into the
// next but never into the next strip.
#include <algorithm>
#include <cstring>

#include "imagelib/codecs.h"

namespace gridshift {

namespace {

constexpr std::string_view packbits_too_few = "MPB too few codes.";

// The run of the strip being decoded.
struct PackBitsState {
  std::int32_t run = 0;       // > 0: literal bytes still to copy; < 0: minus repeats still due;
                              // 0: a header is next
  std::uint8_t repeated = 0;  // the byte of the current repeat run
};

// One strip at a time per thread (the decoder of a strip keeps its run
// between reads).
thread_local PackBitsState packbits;

void packbits_begin_strip(StripBytes& strip, std::uint64_t offset, std::uint64_t count) {
  begin_raw_strip(strip, offset, count);
  packbits = PackBitsState{};
}

// Starts the run of the next header and returns its first byte.
std::uint8_t start_run(StripBytes& strip) {
  std::uint8_t header = fetch_raw_byte(strip, packbits_too_few);
  while (header == 128) header = fetch_raw_byte(strip, packbits_too_few);
  if (header > 128) {
    packbits.run = static_cast<std::int32_t>(header) - 256;
    packbits.repeated = fetch_raw_byte(strip, packbits_too_few);
    return packbits.repeated;
  }
  packbits.run = header;
  return fetch_raw_byte(strip, packbits_too_few);
}

void packbits_read_bytes(StripBytes& strip, std::uint8_t* out, std::size_t count) {
  while (count > 0) {
    std::size_t take = 1;
    if (packbits.run == 0) {
      *out = start_run(strip);
    } else if (packbits.run < 0) {
      take = std::min<std::size_t>(count, static_cast<std::size_t>(-packbits.run));
      std::memset(out, packbits.repeated, take);
      packbits.run += static_cast<std::int32_t>(take);
    } else {
      take = std::min<std::size_t>(count, static_cast<std::size_t>(packbits.run));
      fetch_raw_bytes(strip, out, take, packbits_too_few);
      packbits.run -= static_cast<std::int32_t>(take);
    }
    out += take;
    count -= take;
  }
}

void packbits_end_strip(StripBytes& strip) {
  if (packbits.run != 0) {
    tiff_warning(*strip.bytes, "MPB too many data");
  } else if (strip.budget != 0) {
    tiff_warning(*strip.bytes, "MPB too many code");
  }
}

}  // namespace

const StripDecoder packbits_decoder = {packbits_begin_strip, packbits_read_bytes,
                                       packbits_end_strip};

}  // namespace gridshift
