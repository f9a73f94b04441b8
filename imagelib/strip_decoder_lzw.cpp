// LZW strips (Compression 5): codes of 9 to 12 bits, most significant bit
// first, a clear code that empties the table and an end-of-information code.
//
// The current string is kept reversed in a ring (its last byte at ring[start],
// its first byte at ring[start + length - 1]) so that a known code is expanded
// by one walk of the table, and a code equal to the next free code (the string
// being defined by this very code) costs one byte written in front of the
// previous string.
#include <algorithm>

#include "imagelib/strip_decoder.h"

namespace gridshift {

namespace {

constexpr std::uint16_t code_clear = 256;
constexpr std::uint16_t code_end = 257;
constexpr std::uint16_t code_first_free = 258;
constexpr std::uint16_t code_table_full = 4096;
constexpr std::int32_t widest_code = 12;

void lzw_begin_strip(StripDecoderState& state, std::uint32_t offset, std::uint32_t count) {
  begin_raw_strip(state, offset, count);
  LzwState& lzw = state.lzw;
  lzw.bit_position = 0;
  lzw.code_width = 9;
  lzw.code_mask = 511;
  lzw.pending = 0;
  lzw.previous_code = code_clear;
  lzw.next_free_code = code_first_free;
}

std::uint16_t read_code(StripDecoderState& state) {
  LzwState& lzw = state.lzw;
  lzw.bit_position -= lzw.code_width;
  while (lzw.bit_position < 0) {
    lzw.accumulator = (lzw.accumulator << 8) | fetch_raw_byte(state, "LZW too few codes.");
    lzw.bit_position += 8;
  }
  return static_cast<std::uint16_t>((lzw.accumulator >> lzw.bit_position) & lzw.code_mask);
}

// The string of a known code, built last byte first from ring[0] on.
void expand_known_code(LzwState& lzw, std::uint16_t code) {
  std::uint32_t length = 0;
  while (code >= code_first_free && length < lzw_ring_size - 1) {
    lzw.ring[length++] = lzw.suffix[code];
    code = lzw.prefix[code];
  }
  lzw.first_byte = static_cast<std::uint8_t>(code);
  lzw.ring[length++] = lzw.first_byte;
  lzw.start = 0;
  lzw.length = length;
}

// Reads codes until one yields a string; it becomes the current string.
void decode_next_string(StripDecoderState& state) {
  LzwState& lzw = state.lzw;
  for (;;) {
    const std::uint16_t code = read_code(state);
    if (code == code_end) tiff_error(*state.bytes, "LZW unexpected end of code.");
    if (code == code_clear) {
      lzw.code_width = 9;
      lzw.code_mask = 511;
      lzw.previous_code = code_clear;
      continue;
    }
    if (lzw.previous_code == code_clear) {
      if (code >= 256) tiff_error(*state.bytes, "LZW bad code after clear code.");
      lzw.first_byte = static_cast<std::uint8_t>(code);
      lzw.ring[0] = lzw.first_byte;
      lzw.start = 0;
      lzw.length = 1;
      lzw.pending = 1;
      lzw.next_free_code = code_first_free;
      lzw.previous_code = code;
      return;
    }
    if (lzw.next_free_code == code_table_full) tiff_error(*state.bytes, "LZW missing clear code.");
    if (code > lzw.next_free_code) tiff_error(*state.bytes, "LZW bad code.");
    if (code < lzw.next_free_code) {
      expand_known_code(lzw, code);
    } else {
      // The previous string followed by its own first byte: put that byte in
      // front of the reversed previous string.
      lzw.start = (lzw.start + lzw_ring_size - 1) % lzw_ring_size;
      lzw.ring[lzw.start] = lzw.first_byte;
      ++lzw.length;
    }
    lzw.pending = lzw.length;
    lzw.prefix[lzw.next_free_code] = lzw.previous_code;
    lzw.suffix[lzw.next_free_code] = lzw.first_byte;
    ++lzw.next_free_code;
    // The width grows as soon as the next free code reaches the largest code
    // of the current width, one code earlier than plain LZW: the TIFF writers'
    // convention.
    if (lzw.next_free_code == lzw.code_mask && lzw.code_width < widest_code) {
      ++lzw.code_width;
      lzw.code_mask = 2 * lzw.code_mask + 1;
    }
    lzw.previous_code = code;
    return;
  }
}

void lzw_read_bytes(StripDecoderState& state, std::uint8_t* out, std::size_t count) {
  LzwState& lzw = state.lzw;
  while (count > 0) {
    if (lzw.pending == 0) decode_next_string(state);
    const std::size_t take = std::min<std::size_t>(count, lzw.pending);
    // Deliver first byte first: ring index start + pending - 1 downwards.
    std::uint32_t index = (lzw.start + lzw.pending - 1) % lzw_ring_size;
    for (std::size_t i = 0; i < take; ++i) {
      out[i] = lzw.ring[index];
      index = index == 0 ? static_cast<std::uint32_t>(lzw_ring_size - 1) : index - 1;
    }
    lzw.pending -= static_cast<std::uint32_t>(take);
    out += take;
    count -= take;
  }
}

bool is_end_code(const LzwState& lzw) {
  if (lzw.bit_position >= 0 && ((lzw.accumulator >> lzw.bit_position) & lzw.code_mask) == code_end) {
    return true;
  }
  // An end code written one bit narrower than the current width is accepted.
  return lzw.bit_position >= -1 &&
         ((lzw.accumulator >> (lzw.bit_position + 1)) & (lzw.code_mask / 2)) == code_end;
}

void lzw_end_strip(StripDecoderState& state) {
  LzwState& lzw = state.lzw;
  if (lzw.pending > 0) {
    tiff_warning(*state.bytes, "LZW too many data");
    return;
  }
  lzw.bit_position -= lzw.code_width;
  while (lzw.bit_position < 0 && state.budget != 0) {
    lzw.accumulator = (lzw.accumulator << 8) | fetch_raw_byte(state, "LZW too few codes.");
    lzw.bit_position += 8;
  }
  if (state.budget != 0) {
    tiff_warning(*state.bytes, "LZW too many code");
    return;
  }
  if (!is_end_code(lzw)) tiff_warning(*state.bytes, "LZW missing end of code");
}

}  // namespace

const StripDecoder lzw_decoder = {lzw_begin_strip, lzw_read_bytes, lzw_end_strip};

}  // namespace gridshift
