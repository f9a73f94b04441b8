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
// A table entry is where its string lies and its length. The strings of the
// codes are the decoded bytes themselves: the entry made at a code is the
// previous code's string followed by the first byte of this code's string,
// and these bytes follow each other in the output, so the entry points at
// the previous string and is one byte longer. A code's string is copied from
// there in 16-byte blocks (the bytes past its end are rewritten by the next
// strings), as long as the blocks fit in the caller's bytes; the codes at the
// end of a read, the first after a clear code, a code equal to the next free
// code (its string's last byte is not written yet) and any bad code go one at
// a time through the careful path. A read that ends inside a string holds
// the rest of it for the next read; a read after which the codes may go on
// keeps the bytes the table points to in history (only a strip read in
// pieces needs that: the reader asks for a whole strip at once).
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <functional>
#include <vector>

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

// Strings are moved in blocks of this many bytes.
constexpr std::size_t copy_block = 16;

// Every byte value at its own index, and room for a whole block after the last:
// the string of code b (below 256) is byte_values[b].
constexpr std::array<std::uint8_t, 256 + copy_block> make_byte_values() {
  std::array<std::uint8_t, 256 + copy_block> values{};
  for (std::size_t i = 0; i < 256; ++i) values[i] = static_cast<std::uint8_t>(i);
  return values;
}

constexpr std::array<std::uint8_t, 256 + copy_block> byte_values = make_byte_values();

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
  std::uint64_t bit_buffer = 0;   // raw bytes shifted in at the low end
  std::int32_t bit_count = 0;     // unused bits at the low end of bit_buffer
  std::int32_t code_width = 9;    // 9 .. 12
  std::uint32_t code_mask = 511;  // 2^code_width - 1
  // The previous code's string (in held when a read ended inside it) and its
  // length, 0 just after a clear code or at the strip start.
  const std::uint8_t* previous_string = nullptr;
  std::uint32_t previous_length = 0;
  std::uint16_t next_free_code = code_first_free;
  // Per code: where its string's first byte lies (with copy_block readable
  // bytes from there: in the decoded bytes, in history or in byte_values) and
  // its length. Codes 0 .. 255 are the bytes themselves and never change;
  // codes 256 and 257 and every code from made_end on have length 0.
  const std::uint8_t* sources[lzw_table_size] = {};
  std::uint16_t lengths[lzw_table_size] = {};
  std::uint32_t made_end = code_first_free;
  bool byte_codes_made = false;
  std::uint8_t held[lzw_longest_string] = {};  // a string that a read ended inside
  std::uint32_t held_next = 0;                 // its next byte to deliver
  std::uint32_t pending = 0;                   // its bytes not yet delivered
  // The bytes of earlier reads that the table points to; history_used of
  // them are in use, and the rest is room for one more string and a block.
  std::vector<std::uint8_t> history;
  std::size_t history_used = 0;
};

// One strip at a time per thread: the state lives between the reads of a
// strip. A thread's state costs no allocation but for history, which only a
// strip read in several pieces needs.
thread_local LzwState decoder;

// Sets the length of every code made to 0.
void forget_entries(LzwState& lzw) {
  std::fill(lzw.lengths + code_first_free, lzw.lengths + lzw.made_end, std::uint16_t{0});
  lzw.made_end = code_first_free;
}

void lzw_begin_strip(StripBytes& strip, std::uint64_t offset, std::uint64_t count) {
  begin_raw_strip(strip, offset, count);
  LzwState& lzw = decoder;
  lzw.bit_count = 0;
  lzw.code_width = lzw_narrowest_code;
  lzw.code_mask = (1u << lzw_narrowest_code) - 1;
  lzw.pending = 0;
  lzw.previous_length = 0;
  lzw.next_free_code = code_first_free;
  lzw.history_used = 0;
  forget_entries(lzw);
  if (!lzw.byte_codes_made) {
    for (std::uint16_t byte = 0; byte < 256; ++byte) {
      lzw.sources[byte] = byte_values.data() + byte;
      lzw.lengths[byte] = 1;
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

// Whether eight raw bytes can be taken at once.
inline bool can_take_word(const CodeBits& bits) {
  return bits.end - bits.next >= 8 && bits.budget >= 8;
}

// Takes as many whole raw bytes as the buffer has room for (at least one).
// REQUIRES: can_take_word(bits).
inline void take_word(bool reverse_bits, CodeBits& bits) {
  std::uint64_t word;
  std::memcpy(&word, bits.block + bits.next, sizeof word);
  if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
  if (reverse_bits) word = reverse_bits_of_bytes(word);
  const std::int32_t take = (63 - bits.count) >> 3;  // whole bytes that still fit
  bits.buffer = bits.buffer << (8 * take) | word >> (64 - 8 * take);
  bits.count += 8 * take;
  bits.next += static_cast<std::size_t>(take);
  bits.budget -= static_cast<std::uint64_t>(take);
}

// Makes at least width unused bits available.
inline void fill_bits(StripBytes& strip, CodeBits& bits, std::int32_t width) {
  if (can_take_word(bits)) {
    take_word(strip.reverse_bits, bits);
  } else {
    take_bytes_singly(strip, bits, width);
  }
}

// What lzw_read_bytes keeps in locals: the bits, the output and the codes.
struct LzwCursor {
  CodeBits bits;
  std::uint8_t* out = nullptr;
  std::size_t done = 0;  // bytes of out written
  std::size_t count = 0;
  std::int32_t width = 9;
  std::uint32_t mask = 511;
  std::uint32_t next_free = code_first_free;
  // Where the previous code's string lies, so that the next byte follows it
  // (null at the start of a read: the string is copied to history then).
  std::uint8_t* previous_string = nullptr;
  std::uint32_t previous_length = 0;  // 0: just after a clear code
};

// The width grows one code early (see the top of this file).
inline void widen_codes(LzwCursor& c) {
  if (c.next_free == c.mask && c.width < widest_code) {
    ++c.width;
    c.mask = 2 * c.mask + 1;
  }
}

// Writes the string of length bytes at from (all but its last byte, which is
// last) to out, or the part of it that fits, holding the rest for the next
// read. The bytes read from from lie before out + done.
void write_string_carefully(LzwState& lzw, LzwCursor& c, const std::uint8_t* from,
                            std::size_t length, std::uint8_t last) {
  std::uint8_t* to = c.out + c.done;
  if (length <= c.count - c.done) {
    std::memcpy(to, from, length - 1);
    to[length - 1] = last;
    c.done += length;
    return;
  }
  std::memcpy(lzw.held, from, length - 1);
  lzw.held[length - 1] = last;
  const std::size_t taken = c.count - c.done;
  std::memcpy(to, lzw.held, taken);
  lzw.held_next = static_cast<std::uint32_t>(taken);
  lzw.pending = static_cast<std::uint32_t>(length - taken);
  c.done = c.count;
}

// The previous string of an earlier read, copied to history with room for
// the byte that follows it.
std::uint8_t* previous_string_in_history(LzwState& lzw, const LzwCursor& c) {
  std::uint8_t* string = lzw.history.data() + lzw.history_used;
  std::memcpy(string, lzw.previous_string, c.previous_length);
  lzw.history_used += c.previous_length + 1;
  return string;
}

// One code (after any clear codes) with every check, any output room and any
// source of the previous string.
[[gnu::noinline]] void decode_code_slowly(StripBytes& strip, LzwState& lzw, LzwCursor& c) {
  std::uint32_t code;
  for (;;) {
    if (c.bits.count < c.width) fill_bits(strip, c.bits, c.width);
    c.bits.count -= c.width;
    code = static_cast<std::uint32_t>(c.bits.buffer >> c.bits.count) & c.mask;
    if (code == code_end) tiff_error(*strip.bytes, "LZW unexpected end of code.");
    if (code != code_clear) break;
    c.width = lzw_narrowest_code;
    c.mask = (1u << lzw_narrowest_code) - 1;
    c.previous_length = 0;
    forget_entries(lzw);
  }
  if (c.previous_length == 0) {
    if (code >= 256) tiff_error(*strip.bytes, "LZW bad code after clear code.");
    c.next_free = code_first_free;
    c.previous_string = c.out + c.done;
    c.previous_length = 1;
    c.out[c.done++] = static_cast<std::uint8_t>(code);
    return;
  }
  if (c.next_free == code_table_full) tiff_error(*strip.bytes, "LZW missing clear code.");
  if (code > c.next_free) tiff_error(*strip.bytes, "LZW bad code.");
  // The new entry is the previous string followed by the first byte of this
  // code's string; a code equal to the next free code is that very entry,
  // whose string starts like the previous one.
  const bool is_new_entry = code == c.next_free;
  std::uint8_t* previous_string = c.previous_string;
  const std::uint8_t* from = is_new_entry ? previous_string : lzw.sources[code];
  if (previous_string == nullptr) {
    previous_string = previous_string_in_history(lzw, c);
    previous_string[c.previous_length] = is_new_entry ? previous_string[0] : from[0];
    if (is_new_entry) from = previous_string;
  }
  lzw.made_end = std::max(lzw.made_end, c.next_free + 1);
  lzw.sources[c.next_free] = previous_string;
  lzw.lengths[c.next_free] = static_cast<std::uint16_t>(c.previous_length + 1);
  ++c.next_free;
  widen_codes(c);
  const std::size_t length = lzw.lengths[code];
  // The last byte of the new entry's string, when it is this one, is not
  // written yet if the string lies in out: it is the first byte.
  const std::uint8_t last = is_new_entry ? from[0] : from[length - 1];
  c.previous_string = c.out + c.done;
  c.previous_length = static_cast<std::uint32_t>(length);
  write_string_carefully(lzw, c, from, length, last);
}

// The fast loop's values, as plain scalars so that the compiler keeps them
// in registers across the stores of decoded bytes. The bits are held
// left-aligned: the unused bits are the top left of buffer, and a raw word is
// put in below them before a code (or four), advancing by the whole bytes
// that fit. The bits below those bytes come from the next raw bytes in place,
// so putting them in again changes nothing.
enum class QuickStep { next, stop, wider };

// Puts the next raw word in below the unused bits: at least 56 of them then.
template <bool reverse_bits>
[[gnu::always_inline]] inline void take_raw_word(std::uint64_t& buffer, std::int32_t& left,
                                                 const std::uint8_t*& in) {
  std::uint64_t word;
  std::memcpy(&word, in, sizeof word);
  if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
  if constexpr (reverse_bits) word = reverse_bits_of_bytes(word);
  buffer |= word >> left;
  in += (63 - left) >> 3;
  left |= 56;
}

// One code of width bits: next, or stop before a code left for
// decode_code_slowly (the clear or end code, the next free code or beyond, a
// string whose blocks do not fit) or after the code that fills the table, or
// wider after the code at which the width grows. The previous string ends
// at to.
// REQUIRES: out_end - to >= copy_block, left >= width.
template <std::int32_t width>
[[gnu::always_inline]] inline QuickStep decode_quick_code(std::uint64_t& buffer, std::int32_t& left,
                                                          std::uint8_t*& to, std::uint8_t* out_end,
                                                          std::uint32_t& next_free,
                                                          std::uint32_t& previous_length,
                                                          const std::uint8_t** sources,
                                                          std::uint16_t* lengths) {
  constexpr std::uint32_t limit = width < widest_code ? (1u << width) - 1 : code_table_full;
  const std::uint32_t code = static_cast<std::uint32_t>(buffer >> (64 - width));
  const std::uint8_t* from = sources[code];
  const std::size_t length = lengths[code];
  // Length 0: the clear or end code, the next free code or beyond.
  if (length - 1 >= copy_block) {
    const std::size_t blocks = (length + copy_block - 1) & ~(copy_block - 1);
    if (length == 0 || static_cast<std::size_t>(out_end - to) < blocks) return QuickStep::stop;
    // The string ends before to: every byte that matters is read before any
    // block could overwrite it.
    std::size_t i = copy_block;
    do {
      std::uint8_t block[copy_block];
      std::memcpy(block, from + i, copy_block);
      std::memcpy(to + i, block, copy_block);
      i += copy_block;
    } while (i < length);
  }
  std::uint8_t block[copy_block];
  std::memcpy(block, from, copy_block);
  std::memcpy(to, block, copy_block);
  buffer <<= width;
  left -= width;
  sources[next_free] = to - previous_length;
  lengths[next_free] = static_cast<std::uint16_t>(previous_length + 1);
  previous_length = static_cast<std::uint32_t>(length);
  to += length;
  if (++next_free == limit) return width < widest_code ? QuickStep::wider : QuickStep::stop;
  return QuickStep::next;
}

// The fast loop's values between the widths.
struct QuickCodes {
  std::uint64_t buffer = 0;
  std::int32_t left = 0;  // unused bits
  const std::uint8_t* in = nullptr;
  std::uint8_t* to = nullptr;
  std::uint32_t next_free = code_first_free;
  std::uint32_t previous_length = 0;  // the previous string ends at to
};

// Codes of width bits, four per raw word (at most 48 bits) while four blocks
// fit, then one per raw word; stop when a raw word or a block no longer fits.
template <bool reverse_bits, std::int32_t width>
[[gnu::noinline]] QuickStep decode_quick_codes(LzwState& lzw, QuickCodes& codes,
                                               const std::uint8_t* in_last, std::uint8_t* out_end) {
  constexpr std::uint32_t limit = width < widest_code ? (1u << width) - 1 : code_table_full;
  lzw.made_end = std::max(lzw.made_end, limit);
  std::uint64_t buffer = codes.buffer;
  std::int32_t left = codes.left;
  const std::uint8_t* in = codes.in;
  std::uint8_t* to = codes.to;
  std::uint32_t next_free = codes.next_free;
  std::uint32_t previous_length = codes.previous_length;
  const std::uint8_t** sources = lzw.sources;
  std::uint16_t* lengths = lzw.lengths;
  // The compiler knows the table lies in this thread's state, recomputes its
  // address at every code and then keeps the bit buffer in memory: hidden
  // behind an empty asm, the addresses stay in registers (a third faster).
  asm("" : "+r"(sources), "+r"(lengths));
  QuickStep step = QuickStep::stop;
  const auto decode = [&] {
    return decode_quick_code<width>(buffer, left, to, out_end, next_free, previous_length, sources,
                                    lengths);
  };
  while (in <= in_last) {
    const std::size_t room = static_cast<std::size_t>(out_end - to);
    if (room < copy_block) break;
    take_raw_word<reverse_bits>(buffer, left, in);
    step = decode();
    if (step != QuickStep::next) break;
    if (room < 4 * copy_block) continue;
    step = decode();
    if (step != QuickStep::next) break;
    step = decode();
    if (step != QuickStep::next) break;
    step = decode();
    if (step != QuickStep::next) break;
  }
  codes = {buffer, left, in, to, next_free, previous_length};
  return step == QuickStep::next ? QuickStep::stop : step;
}

// Codes as long as they are known codes, their strings' whole blocks fit in
// out and whole raw words are at hand, through the width changes up to a
// full table; stops before any other code.
// REQUIRES: a code after the clear code came, and c.previous_string is set.
template <bool reverse_bits>
void decode_codes_quickly(LzwState& lzw, LzwCursor& c) {
  if (c.next_free == code_table_full) return;
  const std::uint64_t available = std::min<std::uint64_t>(c.bits.end - c.bits.next, c.bits.budget);
  if (available < 8) return;
  QuickCodes q;
  const std::uint8_t* const in_start = c.bits.block + c.bits.next;
  q.in = in_start;
  const std::uint8_t* const in_last = in_start + (available - 8);  // last place of a raw word
  q.left = c.bits.count;
  q.buffer = q.left == 0 ? 0 : c.bits.buffer << (64 - q.left);
  q.to = c.out + c.done;
  std::uint8_t* const out_end = c.out + c.count;
  q.next_free = c.next_free;
  q.previous_length = c.previous_length;
  std::int32_t width = c.width;
  QuickStep step = QuickStep::wider;
  while (step == QuickStep::wider) {
    switch (width) {
      case 9: step = decode_quick_codes<reverse_bits, 9>(lzw, q, in_last, out_end); break;
      case 10: step = decode_quick_codes<reverse_bits, 10>(lzw, q, in_last, out_end); break;
      case 11: step = decode_quick_codes<reverse_bits, 11>(lzw, q, in_last, out_end); break;
      default: step = decode_quick_codes<reverse_bits, 12>(lzw, q, in_last, out_end); break;
    }
    // The width grows one code early (see the top of this file).
    if (step == QuickStep::wider) ++width;
  }
  const std::size_t taken = static_cast<std::size_t>(q.in - in_start);
  c.bits.buffer = q.left == 0 ? 0 : q.buffer >> (64 - q.left);
  c.bits.count = q.left;
  c.bits.next += taken;
  c.bits.budget -= taken;
  c.done = static_cast<std::size_t>(q.to - c.out);
  c.width = width;
  c.mask = (1u << width) - 1;
  c.next_free = q.next_free;
  c.previous_string = q.to - q.previous_length;
  c.previous_length = q.previous_length;
}

// Hands out the next count bytes (at most pending) of the held string.
void take_held(LzwState& lzw, std::uint8_t* out, std::size_t count) {
  std::memcpy(out, lzw.held + lzw.held_next, count);
  lzw.held_next += static_cast<std::uint32_t>(count);
  lzw.pending -= static_cast<std::uint32_t>(count);
}

// Whether the table may be used by a later read of the strip: not when the
// next code is a clear or an end code, or cannot be had. Raw bytes are taken
// for it only from the file block (taking them is what the next read or the
// end of the strip does first).
bool table_used_later(StripBytes& strip, const LzwState& lzw, LzwCursor& c) {
  if (lzw.pending > 0) return true;
  if (c.previous_length == 0) return false;
  if (c.bits.count < c.width && can_take_word(c.bits)) take_word(strip.reverse_bits, c.bits);
  while (c.bits.count < c.width && c.bits.budget > 0 && c.bits.next < c.bits.end) {
    const std::uint8_t byte = c.bits.block[c.bits.next++];
    c.bits.buffer = c.bits.buffer << 8 | (strip.reverse_bits ? reversed_byte(byte) : byte);
    c.bits.count += 8;
    --c.bits.budget;
  }
  if (c.bits.count < c.width) return c.bits.budget > 0;
  const std::uint32_t code =
      static_cast<std::uint32_t>(c.bits.buffer >> (c.bits.count - c.width)) & c.mask;
  return code != code_clear && code != code_end;
}

// Calls visit with each pointer of the state into decoded bytes: the table's
// entries and the previous string.
template <typename Visit>
void visit_string_pointers(LzwState& lzw, Visit visit) {
  for (std::uint32_t code = code_first_free; code < lzw.next_free_code; ++code) {
    visit(lzw.sources[code]);
  }
  visit(lzw.previous_string);
}

// Copies the bytes that the state points to in out[0 .. count - 1] and in
// history into a new history, and points the state there.
void keep_table(LzwState& lzw, const std::uint8_t* out, std::size_t count) {
  const auto in = [](const std::uint8_t* p, const std::uint8_t* begin, std::size_t size) {
    return std::less_equal<>()(begin, p) && std::less<>()(p, begin + size);
  };
  const std::uint8_t* old = lzw.history.data();
  const std::size_t old_used = lzw.history_used;
  std::size_t old_first = old_used;
  std::size_t out_first = count;
  visit_string_pointers(lzw, [&](const std::uint8_t*& p) {
    if (in(p, old, old_used)) {
      old_first = std::min(old_first, static_cast<std::size_t>(p - old));
    } else if (in(p, out, count)) {
      out_first = std::min(out_first, static_cast<std::size_t>(p - out));
    }
  });
  const std::size_t old_kept = old_used - old_first;
  const std::size_t used = old_kept + (count - out_first);
  std::vector<std::uint8_t> kept(used + lzw_longest_string + 1 + copy_block);
  if (old_kept > 0) std::memcpy(kept.data(), old + old_first, old_kept);
  if (count > out_first) std::memcpy(kept.data() + old_kept, out + out_first, count - out_first);
  visit_string_pointers(lzw, [&](const std::uint8_t*& p) {
    if (in(p, old, old_used)) {
      p = kept.data() + (p - old - old_first);
    } else if (in(p, out, count)) {
      p = kept.data() + old_kept + (p - out - out_first);
    }
  });
  lzw.history.swap(kept);
  lzw.history_used = used;
}

void lzw_read_bytes(StripBytes& strip, std::uint8_t* out, std::size_t count) {
  LzwState& lzw = decoder;
  LzwCursor c;
  c.out = out;
  c.count = count;
  if (lzw.pending > 0) {
    c.done = std::min<std::size_t>(count, lzw.pending);
    take_held(lzw, out, c.done);
  }
  c.bits = load_code_bits(strip);
  c.width = lzw.code_width;
  c.mask = lzw.code_mask;
  c.next_free = lzw.next_free_code;
  c.previous_length = lzw.previous_length;
  while (c.done < c.count) {
    decode_code_slowly(strip, lzw, c);
    if (strip.reverse_bits) {
      decode_codes_quickly<true>(lzw, c);
    } else {
      decode_codes_quickly<false>(lzw, c);
    }
  }
  lzw.next_free_code = static_cast<std::uint16_t>(c.next_free);
  if (lzw.pending > 0) {
    lzw.previous_string = lzw.held;
  } else if (c.previous_string != nullptr) {
    lzw.previous_string = c.previous_string;
  }
  lzw.previous_length = c.previous_length;
  if (table_used_later(strip, lzw, c)) keep_table(lzw, out, count);
  store_code_bits(strip, c.bits);
  lzw.code_width = c.width;
  lzw.code_mask = c.mask;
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
