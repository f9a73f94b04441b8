// LZW strips (Compression 5): codes of 9 to 12 bits, most significant bit
// first, a clear code that empties the table and an end-of-information code.
// The decoder of the reader and the encoder of the writer.
//
// Both change the code width one code early: the width grows as soon as the
// next free code reaches the largest code of the current width (511, 1023,
// 2047), not when a code needs the wider width, as the TIFF writers have
// always done; plain LZW would widen one code later.
//
// Decoding.
// Codes come from a 64-bit bit buffer that takes up to eight raw bytes at a
// time straight from the file block, as long as the block and the strip's
// budget hold them; near either end it takes one byte at a time, exactly when
// a code needs it, so that running out fails at the same byte with the same
// message.
//
// Every table entry knows its string's length, its first byte and where the
// string was handed out among the decoded bytes of the strip, and holds the
// first 16 bytes of its string (its head). A string of up to 16 bytes is
// written from its head in one 16-byte store: copying it from the bytes just
// handed out would load what the last stores wrote, at other offsets, which
// the processor cannot forward and waits for. A longer string is copied from
// where it was handed out, in 16-byte blocks, while it is still in the
// caller's bytes; an entry made in an earlier read is written by one walk of
// the table from its last byte back to its first. Only a string that the read
// ends inside (the end of the strip's rows) is expanded into the held buffer
// and handed out from there.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "imagelib/codecs.h"
#include "imagelib/tiff_format.h"

namespace gridshift {

namespace {

constexpr std::uint16_t code_clear = lzw_code_clear;
constexpr std::uint16_t code_end = lzw_code_end;
constexpr std::uint16_t code_first_free = lzw_first_free_code;
constexpr std::uint16_t code_table_full = lzw_table_size;
constexpr std::int32_t widest_code = lzw_widest_code;
constexpr std::string_view lzw_too_few = "LZW too few codes.";

// ---- decoder ----

// Longest string that a table of 12-bit codes can hold: 4096 - 257.
constexpr std::size_t lzw_longest_string = lzw_table_size - lzw_code_end;

// The link of a code of the table, one word: where its string was handed
// out among the decoded bytes of the strip (bits 20 and up), the code whose
// string it extends by one byte (bits 8 .. 19) and that byte (bits 0 .. 7).
using LzwLink = std::uint64_t;

constexpr LzwLink make_link(std::uint64_t start, std::uint16_t prefix, std::uint8_t suffix) {
  return start << 20 | std::uint64_t{prefix} << 8 | suffix;
}
constexpr std::uint64_t link_start(LzwLink link) { return link >> 20; }
constexpr std::uint16_t link_prefix(LzwLink link) {
  return static_cast<std::uint16_t>(link >> 8 & 0xFFF);
}
constexpr std::uint8_t link_suffix(LzwLink link) { return static_cast<std::uint8_t>(link); }

constexpr std::size_t head_bytes = 16;

// The first head_bytes bytes of a string, as one vector.
using StringHead = std::uint8_t __attribute__((vector_size(head_bytes)));

// Every byte of a head set to `byte` (0 .. 255). Broadcast from a 32-bit word,
// so that a byte kept in memory between codes is read back at the width it
// was written (a narrower store that a wider load reads waits for the store).
inline StringHead every_byte(std::uint32_t byte) {
  using Words = std::uint32_t __attribute__((vector_size(head_bytes)));
  const Words words = Words{} + byte * 0x01010101u;
  return reinterpret_cast<const StringHead&>(words);
}

// byte_masks[i]: byte i set, for i below head_bytes; byte_masks[head_bytes]: none.
std::array<StringHead, head_bytes + 1> make_byte_masks() {
  std::array<StringHead, head_bytes + 1> masks{};
  for (std::size_t i = 0; i < head_bytes; ++i) masks[i][i] = 0xFF;
  return masks;
}

const std::array<StringHead, head_bytes + 1> byte_masks = make_byte_masks();

// The decoder's state for the current strip; the table holds codes 258 .. 4095
// beside the bytes 0 .. 255.
//
// Raw bytes are taken into the bit buffer several at a time, as far as the
// file block and the strip's budget allow; bit_count counts the buffered bits
// not yet used. A reader taking raw bytes one at a time, only when a code
// needs them, would have taken bit_count / 8 bytes fewer and hold
// bit_count % 8 unused bits: the end of a strip is judged as that reader
// would judge it.
struct LzwState {
  std::uint64_t bit_buffer = 0;              // raw bytes shifted in at the low end
  std::int32_t bit_count = 0;                // unused bits at the low end of bit_buffer
  std::int32_t code_width = 9;               // 9 .. 12
  std::uint32_t code_mask = 511;             // 2^code_width - 1
  std::uint16_t previous_code = code_clear;  // just after a clear code or at the strip start
  std::uint16_t next_free_code = code_first_free;
  std::uint64_t delivered = 0;       // decoded bytes of the strip handed out so far
  std::uint64_t previous_start = 0;  // where the previous code's string starts among them
  // Per code: its string's length, head and link; codes 0 .. 255 are the
  // bytes themselves (length 1, the byte as head, no link) and never change.
  std::uint16_t lengths[lzw_table_size] = {};
  std::uint8_t firsts[lzw_table_size] = {};
  StringHead heads[lzw_table_size] = {};
  LzwLink links[lzw_table_size] = {};
  bool byte_codes_made = false;
  std::uint8_t held[lzw_longest_string] = {};  // a string that a read ended inside, last byte first
  std::uint32_t pending = 0;  // its bytes not yet delivered: held[pending - 1] is next
};

// One strip at a time per thread: the state lives between the reads of a
// strip, and a thread's state costs no allocation (no read can fail for want
// of memory here).
thread_local LzwState decoder;

void lzw_begin_strip(StripBytes& strip, std::uint64_t offset, std::uint64_t count) {
  begin_raw_strip(strip, offset, count);
  LzwState& lzw = decoder;
  lzw.bit_count = 0;
  lzw.code_width = lzw_narrowest_code;
  lzw.code_mask = (1u << lzw_narrowest_code) - 1;
  lzw.pending = 0;
  lzw.previous_code = code_clear;
  lzw.next_free_code = code_first_free;
  lzw.delivered = 0;
  lzw.previous_start = 0;
  if (!lzw.byte_codes_made) {
    for (std::uint16_t byte = 0; byte < 256; ++byte) {
      lzw.lengths[byte] = 1;
      lzw.firsts[byte] = static_cast<std::uint8_t>(byte);
      lzw.heads[byte] = StringHead{};
      lzw.heads[byte][0] = static_cast<std::uint8_t>(byte);
    }
    lzw.byte_codes_made = true;
  }
}

// The bit buffer and its raw byte source, kept in locals while codes are read.
struct CodeBits {
  std::uint64_t buffer = 0;
  std::int32_t count = 0;  // unused bits at the low end of buffer
  const std::uint8_t* block = nullptr;
  std::size_t next = 0;      // next byte of block
  std::size_t end = 0;       // valid bytes of block
  std::uint64_t budget = 0;  // bytes of the strip not yet taken
};

CodeBits load_code_bits(const StripBytes& strip) {
  CodeBits bits;
  bits.buffer = decoder.bit_buffer;
  bits.count = decoder.bit_count;
  bits.block = strip.bytes->block.data();
  bits.next = strip.bytes->block_next;
  bits.end = strip.bytes->block_end;
  bits.budget = strip.budget;
  return bits;
}

void store_code_bits(StripBytes& strip, const CodeBits& bits) {
  decoder.bit_buffer = bits.buffer;
  decoder.bit_count = bits.count;
  strip.bytes->block_next = bits.next;
  strip.budget = bits.budget;
}

// Every byte of word with its bits in reverse order (FillOrder 2).
std::uint64_t reverse_bits_of_bytes(std::uint64_t word) {
  word = (word >> 4 & 0x0F0F0F0F0F0F0F0Full) | (word & 0x0F0F0F0F0F0F0F0Full) << 4;
  word = (word >> 2 & 0x3333333333333333ull) | (word & 0x3333333333333333ull) << 2;
  return (word >> 1 & 0x5555555555555555ull) | (word & 0x5555555555555555ull) << 1;
}

// Near the end of the block or of the budget: one raw byte at a time, only
// while the code of width bits still lacks bits.
[[gnu::noinline]] void take_bytes_singly(StripBytes& strip, CodeBits& bits, std::int32_t width) {
  store_code_bits(strip, bits);
  while (bits.count < width) {
    bits.buffer = bits.buffer << 8 | fetch_raw_byte(strip, lzw_too_few);
    bits.count += 8;
  }
  decoder.bit_buffer = bits.buffer;
  decoder.bit_count = bits.count;
  bits = load_code_bits(strip);
}

// Makes at least width unused bits available.
inline void fill_bits(StripBytes& strip, CodeBits& bits, std::int32_t width) {
  if (bits.end - bits.next < 8 || bits.budget < 8) {
    take_bytes_singly(strip, bits, width);
    return;
  }
  std::uint64_t word;
  std::memcpy(&word, bits.block + bits.next, sizeof word);
  if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
  if (strip.reverse_bits) word = reverse_bits_of_bytes(word);
  const std::int32_t take = (63 - bits.count) >> 3;  // whole bytes that still fit
  bits.buffer = bits.buffer << (8 * take) | word >> (64 - 8 * take);
  bits.count += 8 * take;
  bits.next += static_cast<std::size_t>(take);
  bits.budget -= static_cast<std::uint64_t>(take);
}

// Writes the string of code into out[0 .. length - 1], last byte first.
void write_string(const LzwState& lzw, std::uint16_t code, std::uint8_t* out) {
  for (std::size_t i = lzw.lengths[code] - 1u; i > 0; --i) {
    out[i] = link_suffix(lzw.links[code]);
    code = link_prefix(lzw.links[code]);
  }
  out[0] = static_cast<std::uint8_t>(code);
}

constexpr std::size_t copy_block = 16;

// Every byte value at its own index, and room for a whole block after the last.
constexpr std::array<std::uint8_t, 256 + copy_block> make_byte_values() {
  std::array<std::uint8_t, 256 + copy_block> values{};
  for (std::size_t i = 0; i < 256; ++i) values[i] = static_cast<std::uint8_t>(i);
  return values;
}

constexpr std::array<std::uint8_t, 256 + copy_block> byte_values = make_byte_values();

// to[0 .. length - 1] = from[0 .. length - 1] in whole 16-byte blocks: the
// bytes written past the string are rewritten by the strings that follow.
// When both lie in the same bytes, from + length - 1 <= to (the source string
// was decoded earlier, but for its last byte when it is the entry being
// added), so every byte that matters but the last is read before it could be
// overwritten; the caller writes the last.
inline void copy_blocks(std::uint8_t* to, const std::uint8_t* from, std::size_t length) {
  std::size_t i = 0;
  do {
    std::uint8_t taken[copy_block];
    std::memcpy(taken, from + i, copy_block);
    std::memcpy(to + i, taken, copy_block);
    i += copy_block;
  } while (i < length);
}

// Hands out the next count bytes (at most pending) of the held string.
void take_held(LzwState& lzw, std::uint8_t* out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) out[i] = lzw.held[--lzw.pending];
}

// The string of code, which does not fit the fast path of lzw_read_bytes,
// into out[done ..]: the part that fits, the rest held for the next read.
// Returns the number of bytes written.
std::size_t write_string_slowly(LzwState& lzw, std::uint16_t code, bool is_new_entry,
                                std::uint64_t read_start, std::uint8_t* out, std::size_t done,
                                std::size_t count) {
  const std::size_t length = lzw.lengths[code];
  const std::uint64_t start = link_start(lzw.links[code]);
  if (length > count - done) {
    // The read ends inside this string: keep it reversed for the next reads.
    std::uint8_t forward[lzw_longest_string];
    write_string(lzw, code, forward);
    std::reverse_copy(forward, forward + length, lzw.held);
    lzw.pending = static_cast<std::uint32_t>(length);
    take_held(lzw, out + done, count - done);
    return count - done;
  }
  if (code < 256) {
    out[done] = static_cast<std::uint8_t>(code);
  } else if (start >= read_start) {
    // Known code or the new entry (the previous string, then its first
    // byte): the string lies earlier in out.
    const std::size_t from = static_cast<std::size_t>(start - read_start);
    const std::size_t copied = is_new_entry ? length - 1 : length;
    for (std::size_t i = 0; i < copied; ++i) out[done + i] = out[from + i];
    if (is_new_entry) out[done + copied] = link_suffix(lzw.links[code]);
  } else {
    write_string(lzw, code, out + done);
  }
  return length;
}

void lzw_read_bytes(StripBytes& strip, std::uint8_t* out, std::size_t count) {
  LzwState& lzw = decoder;
  const std::uint64_t read_start = lzw.delivered;  // out[i] is decoded byte read_start + i
  std::size_t done = 0;
  if (lzw.pending > 0) {
    done = std::min<std::size_t>(count, lzw.pending);
    take_held(lzw, out, done);
  }
  CodeBits bits = load_code_bits(strip);
  std::int32_t width = lzw.code_width;
  std::uint32_t mask = lzw.code_mask;
  std::uint16_t previous = lzw.previous_code;
  std::uint16_t next_free = lzw.next_free_code;
  std::uint64_t previous_start = lzw.previous_start;
  std::size_t previous_length = lzw.lengths[previous];
  std::uint32_t previous_first = lzw.firsts[previous];
  while (done < count) {
    if (bits.count < width) fill_bits(strip, bits, width);
    bits.count -= width;
    const std::uint16_t code = static_cast<std::uint16_t>((bits.buffer >> bits.count) & mask);
    if (code == code_end) tiff_error(*strip.bytes, "LZW unexpected end of code.");
    if (code == code_clear) {
      width = lzw_narrowest_code;
      mask = (1u << lzw_narrowest_code) - 1;
      previous = code_clear;
      continue;
    }
    const std::uint64_t string_start = read_start + done;
    if (previous == code_clear) {
      if (code >= 256) tiff_error(*strip.bytes, "LZW bad code after clear code.");
      next_free = code_first_free;
      previous = code;
      previous_start = string_start;
      previous_length = 1;
      previous_first = code;
      out[done++] = static_cast<std::uint8_t>(code);
      continue;
    }
    if (next_free == code_table_full) tiff_error(*strip.bytes, "LZW missing clear code.");
    if (code > next_free) tiff_error(*strip.bytes, "LZW bad code.");
    // The new entry is the previous string followed by the first byte of this
    // code's string; a code equal to the next free code is that very entry,
    // whose string starts like the previous one.
    const bool is_new_entry = code == next_free;
    const std::uint32_t first = is_new_entry ? previous_first : lzw.firsts[code];
    lzw.links[next_free] = make_link(previous_start, previous, static_cast<std::uint8_t>(first));
    lzw.firsts[next_free] = static_cast<std::uint8_t>(previous_first);
    lzw.lengths[next_free] = static_cast<std::uint16_t>(previous_length + 1);
    // Its head: the previous string's, with the byte after it when that
    // still lies in the head.
    const StringHead& with_byte = byte_masks[std::min(previous_length, head_bytes)];
    lzw.heads[next_free] = (lzw.heads[previous] & ~with_byte) | (every_byte(first) & with_byte);
    ++next_free;
    // The width grows one code early (see the top of this file).
    if (next_free == mask && width < widest_code) {
      ++width;
      mask = 2 * mask + 1;
    }
    // Fast path: a byte value, or a string that lies earlier in out, when its
    // whole blocks end within out. The new entry's string is the previous
    // string and the byte after it: all its bytes but the last lie earlier
    // in out, and the last byte of every string is its entry's suffix.
    const std::size_t length = lzw.lengths[code];
    if (length <= head_bytes && done + head_bytes <= count) {
      std::memcpy(out + done, &lzw.heads[code], head_bytes);
      done += length;
      previous = code;
      previous_start = string_start;
      previous_length = length;
      previous_first = first;
      continue;
    }
    const LzwLink link = lzw.links[code];
    const bool is_byte = code < 256;
    const bool earlier = link_start(link) >= read_start;
    const bool fits = done + ((length + copy_block - 1) & ~(copy_block - 1)) <= count;
    if ((is_byte | earlier) & fits) {
      const std::uint8_t* from =
          is_byte ? byte_values.data() + code
                  : out + static_cast<std::size_t>(link_start(link) - read_start);
      copy_blocks(out + done, from, length);
      out[done + length - 1] = is_byte ? static_cast<std::uint8_t>(code) : link_suffix(link);
      done += length;
    } else {
      done += write_string_slowly(lzw, code, is_new_entry, read_start, out, done, count);
    }
    previous = code;
    previous_start = string_start;
    previous_length = length;
    previous_first = first;
  }
  store_code_bits(strip, bits);
  lzw.code_width = width;
  lzw.code_mask = mask;
  lzw.previous_code = previous;
  lzw.next_free_code = next_free;
  lzw.previous_start = previous_start;
  lzw.delivered = read_start + count;
}

bool is_end_code(std::uint64_t accumulator, std::int32_t position, std::uint32_t mask) {
  if (position >= 0 && ((accumulator >> position) & mask) == code_end) return true;
  // An end code written one bit narrower than the current width is accepted.
  return position >= -1 && ((accumulator >> (position + 1)) & (mask / 2)) == code_end;
}

// The codes after the rows of a strip, read as by a reader that takes a raw
// byte only when a code needs it: that reader has not yet taken the whole
// bytes still in the bit buffer.
struct TrailingCodes {
  std::uint64_t accumulator = 0;
  std::int32_t position = 0;  // bits below the current code (negative: missing)
  std::uint32_t untaken = 0;  // whole bytes of the bit buffer such a reader has not taken
};

// Moves on by one code of width bits, taking bytes while the strip has them.
void take_trailing_code(StripBytes& strip, TrailingCodes& codes, std::int32_t width) {
  codes.position -= width;
  while (codes.position < 0 && strip.budget + codes.untaken != 0) {
    if (codes.untaken > 0) {
      --codes.untaken;
      codes.accumulator = decoder.bit_buffer >> (8 * codes.untaken);
    } else {
      codes.accumulator = codes.accumulator << 8 | fetch_raw_byte(strip, lzw_too_few);
    }
    codes.position += 8;
  }
}

void lzw_end_strip(StripBytes& strip) {
  LzwState& lzw = decoder;
  if (lzw.pending > 0) {
    tiff_warning(*strip.bytes, "LZW too many data");
    return;
  }
  TrailingCodes codes;
  codes.untaken = static_cast<std::uint32_t>(lzw.bit_count >> 3);
  codes.position = lzw.bit_count & 7;
  codes.accumulator = lzw.bit_buffer >> (8 * codes.untaken);
  std::uint32_t mask = lzw.code_mask;
  take_trailing_code(strip, codes, lzw.code_width);
  // Writers whose table fills up with the strip's last string put a clear
  // code before the end code, which then follows at the narrowest width.
  if (codes.position >= 0 && ((codes.accumulator >> codes.position) & mask) == code_clear) {
    mask = (1u << lzw_narrowest_code) - 1;
    take_trailing_code(strip, codes, lzw_narrowest_code);
  }
  if (strip.budget + codes.untaken != 0) {
    tiff_warning(*strip.bytes, "LZW too many code");
    return;
  }
  if (!is_end_code(codes.accumulator, codes.position, mask)) {
    tiff_warning(*strip.bytes, "LZW missing end of code");
  }
}

// ---- encoder ----

// The table is cleared before it would hand out code 4094, so codes never
// need more than 12 bits.
constexpr std::uint32_t clear_at_code = lzw_table_size - 2;
constexpr std::uint32_t no_prefix = lzw_table_size;
constexpr std::uint32_t hash_slots = 9001;  // prime

// The encoder's state for the current strip. The table maps (prefix code,
// byte) to the code of their string through an open-addressing hash.
struct LzwEncoder {
  std::uint32_t accumulator = 0;  // code bits, the newest at the low end
  std::int32_t pending_bits = 0;  // accumulator bits not yet written, 0 .. 7 between codes
  std::int32_t code_width = lzw_narrowest_code;
  std::uint32_t width_limit = 512;  // next free code at which the width grows
  std::uint32_t next_free = lzw_first_free_code;
  std::uint32_t prefix = no_prefix;  // code of the longest string matched so far
  // 0: empty; else prefix << 20 | byte << 12 | code.
  std::array<std::uint32_t, hash_slots> slots{};
};

// One strip at a time per thread.
thread_local LzwEncoder encoder;

// Appends the code's bits; whole bytes go to out.
inline std::uint8_t* put_code(LzwEncoder& e, std::uint32_t code, std::uint8_t* out) {
  e.pending_bits += e.code_width;
  e.accumulator = (e.accumulator << e.code_width) | code;
  while (e.pending_bits >= 8) {
    e.pending_bits -= 8;
    *out++ = static_cast<std::uint8_t>(e.accumulator >> e.pending_bits);
  }
  return out;
}

void empty_table(LzwEncoder& e) {
  e.slots.fill(0);
  e.next_free = lzw_first_free_code;
  e.code_width = lzw_narrowest_code;
  e.width_limit = 512;
}

inline std::uint8_t* add_byte(LzwEncoder& e, std::uint32_t ch, std::uint8_t* out) {
  if (e.prefix == no_prefix) {
    e.prefix = ch;
    return out;
  }
  const std::uint32_t key = (e.prefix << 20) | (ch << 12);
  std::uint32_t h = (ch << 5) ^ e.prefix;  // below 8192
  std::uint32_t slot = e.slots[h];
  if (slot != 0) {
    if ((slot & 0xFFFFF000u) == key) {
      e.prefix = slot & 0xFFFu;
      return out;
    }
    const std::uint32_t step = h == 0 ? hash_slots - 1 : h;
    for (;;) {
      h += step;
      if (h >= hash_slots) h -= hash_slots;
      slot = e.slots[h];
      if (slot == 0) break;
      if ((slot & 0xFFFFF000u) == key) {
        e.prefix = slot & 0xFFFu;
        return out;
      }
    }
  }
  out = put_code(e, e.prefix, out);
  if (e.next_free == clear_at_code) {
    // The string just ended gets no entry; the decoder starts afresh too.
    out = put_code(e, lzw_code_clear, out);
    empty_table(e);
  } else {
    e.slots[h] = key | e.next_free;
    ++e.next_free;
    // Codes grow one code early: the width changes once code 511 (1023,
    // 2047) has been handed out, and the decoder, one entry behind, widens
    // when 511 becomes its next free code.
    if (e.next_free == e.width_limit) {
      ++e.code_width;
      e.width_limit *= 2;
    }
  }
  e.prefix = ch;
  return out;
}

}  // namespace

const StripDecoder lzw_decoder = {lzw_begin_strip, lzw_read_bytes, lzw_end_strip};

std::size_t lzw_start_strip(std::uint8_t* out) {
  LzwEncoder& e = encoder;
  e.pending_bits = 0;
  e.code_width = lzw_narrowest_code;
  std::uint8_t* end = put_code(e, lzw_code_clear, out);
  empty_table(e);
  e.prefix = no_prefix;
  return static_cast<std::size_t>(end - out);
}

std::size_t lzw_encode(const std::uint8_t* bytes, std::size_t count, std::uint8_t* out) {
  LzwEncoder& e = encoder;
  std::uint8_t* end = out;
  for (std::size_t i = 0; i < count; ++i) end = add_byte(e, bytes[i], end);
  return static_cast<std::size_t>(end - out);
}

std::size_t lzw_finish_strip(std::uint8_t* out) {
  LzwEncoder& e = encoder;
  std::uint8_t* end = out;
  if (e.prefix != no_prefix) {
    end = put_code(e, e.prefix, end);
    ++e.next_free;  // the decoder adds an entry for this code before the end code
    if (e.next_free == e.width_limit) ++e.code_width;
  }
  end = put_code(e, lzw_code_end, end);
  if (e.pending_bits > 0) {
    *end++ = static_cast<std::uint8_t>(e.accumulator << (8 - e.pending_bits));
    e.pending_bits = 0;
  }
  return static_cast<std::size_t>(end - out);
}

}  // namespace gridshift
