// LZW strips (Compression 5): codes of 9 to 12 bits, most significant bit
// first, a clear code that empties the table and an end-of-information code.
//
// Every table entry knows its string's length and first byte, so a string is
// written straight into the caller's bytes by one walk of the table from its
// last byte back to its first. Only a string that the read ends inside (at a
// row's end) is expanded into the held buffer and handed out from there.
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
  for (std::uint16_t byte = 0; byte < 256; ++byte) {
    lzw.first[byte] = static_cast<std::uint8_t>(byte);
    lzw.length[byte] = 1;
  }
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

// Reads codes until one stands for a string and returns that code; its table
// entry (when it has one) is complete.
std::uint16_t decode_next_code(StripDecoderState& state) {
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
      lzw.next_free_code = code_first_free;
      lzw.previous_code = code;
      return code;
    }
    if (lzw.next_free_code == code_table_full) tiff_error(*state.bytes, "LZW missing clear code.");
    if (code > lzw.next_free_code) tiff_error(*state.bytes, "LZW bad code.");
    // The new entry is the previous string followed by the first byte of this
    // code's string; a code equal to the next free code is that very entry,
    // whose string starts like the previous one.
    const std::uint16_t entry = lzw.next_free_code;
    const std::uint16_t previous = lzw.previous_code;
    const std::uint8_t first = code < entry ? lzw.first[code] : lzw.first[previous];
    lzw.prefix[entry] = previous;
    lzw.suffix[entry] = first;
    lzw.first[entry] = lzw.first[previous];
    lzw.length[entry] = static_cast<std::uint16_t>(lzw.length[previous] + 1);
    ++lzw.next_free_code;
    // The width grows as soon as the next free code reaches the largest code
    // of the current width, one code earlier than plain LZW: the TIFF writers'
    // convention.
    if (lzw.next_free_code == lzw.code_mask && lzw.code_width < widest_code) {
      ++lzw.code_width;
      lzw.code_mask = 2 * lzw.code_mask + 1;
    }
    lzw.previous_code = code;
    return code;
  }
}

// Writes the string of code into out[0 .. length - 1], last byte first.
void write_string(const LzwState& lzw, std::uint16_t code, std::uint8_t* out) {
  for (std::size_t i = lzw.length[code] - 1; i > 0; --i) {
    out[i] = lzw.suffix[code];
    code = lzw.prefix[code];
  }
  out[0] = static_cast<std::uint8_t>(code);
}

// Hands out the next count bytes (at most pending) of the held string.
void take_held(LzwState& lzw, std::uint8_t* out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) out[i] = lzw.held[--lzw.pending];
}

void lzw_read_bytes(StripDecoderState& state, std::uint8_t* out, std::size_t count) {
  LzwState& lzw = state.lzw;
  if (lzw.pending > 0) {
    const std::size_t take = std::min<std::size_t>(count, lzw.pending);
    take_held(lzw, out, take);
    out += take;
    count -= take;
  }
  while (count > 0) {
    const std::uint16_t code = decode_next_code(state);
    const std::size_t length = lzw.length[code];
    if (length <= count) {
      write_string(lzw, code, out);
      out += length;
      count -= length;
      continue;
    }
    // The read ends inside this string: keep it reversed for the next reads.
    std::uint8_t forward[lzw_longest_string];
    write_string(lzw, code, forward);
    std::reverse_copy(forward, forward + length, lzw.held);
    lzw.pending = static_cast<std::uint32_t>(length);
    take_held(lzw, out, count);
    count = 0;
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
