#include "imagelib/tiff_writer.h"

#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "common/allocate.h"
#include "common/fatal.h"
#include "common/file_replacement.h"

namespace gridshift {

namespace {

// Field types of the directory entries.
constexpr std::uint16_t kTypeAscii = 2;
constexpr std::uint16_t kTypeShort = 3;
constexpr std::uint16_t kTypeLong = 4;

// Tags, in the order the directory lists them.
constexpr std::uint16_t kTagImageWidth = 256;
constexpr std::uint16_t kTagImageLength = 257;
constexpr std::uint16_t kTagBitsPerSample = 258;
constexpr std::uint16_t kTagCompression = 259;
constexpr std::uint16_t kTagPhotometric = 262;
constexpr std::uint16_t kTagImageDescription = 270;
constexpr std::uint16_t kTagStripOffsets = 273;
constexpr std::uint16_t kTagSamplesPerPixel = 277;
constexpr std::uint16_t kTagRowsPerStrip = 278;
constexpr std::uint16_t kTagStripByteCounts = 279;
constexpr std::uint16_t kTagPlanarConfiguration = 284;

constexpr std::uint16_t kCompressionLzw = 5;
constexpr std::int64_t kStripDataLimit = 8192;  // packed row bytes per strip, at most

// LZW codes. The table is cleared before it would hand out code 4094, so codes
// never need more than 12 bits.
constexpr std::uint32_t kCodeClear = 256;
constexpr std::uint32_t kCodeEnd = 257;
constexpr std::uint32_t kFirstFreeCode = 258;
constexpr std::uint32_t kClearAtCode = 4094;
constexpr std::uint32_t kNoPrefix = 4096;
constexpr std::uint32_t kHashSlots = 9001;  // prime

constexpr std::size_t kBlockSize = 1 << 16;

// Working state of the writer: the file, its output block and the LZW encoder
// of the current strip. One file is written at a time.
struct WriterState {
  const char* path = nullptr;
  std::FILE* file = nullptr;
  std::array<unsigned char, kBlockSize> block{};  // bytes not yet handed to the file
  std::size_t block_used = 0;
  std::uint64_t position = 0;  // file offset of the next byte written

  // LZW encoder of the current strip.
  std::uint32_t accumulator = 0;    // code bits, the newest at the low end
  std::int32_t pending_bits = 0;    // accumulator bits not yet written, 0 .. 7 between codes
  std::int32_t code_width = 9;      // 9 .. 12
  std::uint32_t width_limit = 512;  // next free code at which the width grows
  std::uint32_t next_free = kFirstFreeCode;
  std::uint32_t prefix = kNoPrefix;  // code of the longest string matched so far
  std::uint64_t strip_bytes = 0;     // bytes written for the current strip
  // 0: empty; else prefix << 20 | byte << 12 | code.
  std::array<std::uint32_t, kHashSlots> slots{};
};

WriterState state;

// The file being written is given up (its staging file removed, the final
// name untouched) before the program ends.
[[noreturn]] void not_stored() {
  if (state.file != nullptr) abandon_replacement(state.file);
  state.file = nullptr;
  fatal(std::string(state.path) + " : file not stored.");
}

// ---- buffered output ----

void flush_block() {
  if (state.block_used == 0) return;
  if (std::fwrite(state.block.data(), 1, state.block_used, state.file) != state.block_used) {
    not_stored();
  }
  state.block_used = 0;
}

inline void put_byte(unsigned char byte) {
  state.block[state.block_used++] = byte;
  ++state.position;
  if (state.block_used == kBlockSize) flush_block();
}

void put_bytes(const void* data, std::size_t count) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < count; ++i) put_byte(bytes[i]);
}

// Multi-byte values go out in the host's byte order, which the header names.
void put_u16(std::uint16_t value) { put_bytes(&value, sizeof value); }
void put_u32(std::uint32_t value) { put_bytes(&value, sizeof value); }

void pad_to_even() {
  if (state.position % 2 != 0) put_byte(0);
}

// ---- LZW encoder ----

inline void put_code(std::uint32_t code) {
  state.pending_bits += state.code_width;
  state.accumulator = (state.accumulator << state.code_width) | code;
  while (state.pending_bits >= 8) {
    state.pending_bits -= 8;
    put_byte(static_cast<unsigned char>(state.accumulator >> state.pending_bits));
    ++state.strip_bytes;
  }
}

void empty_table() {
  state.slots.fill(0);
  state.next_free = kFirstFreeCode;
  state.code_width = 9;
  state.width_limit = 512;
}

void start_strip() {
  state.strip_bytes = 0;
  state.pending_bits = 0;
  state.code_width = 9;
  put_code(kCodeClear);
  empty_table();
  state.prefix = kNoPrefix;
}

inline void add_byte(std::uint32_t ch) {
  if (state.prefix == kNoPrefix) {
    state.prefix = ch;
    return;
  }
  const std::uint32_t key = (state.prefix << 20) | (ch << 12);
  std::uint32_t h = (ch << 5) ^ state.prefix;  // below 8192
  std::uint32_t slot = state.slots[h];
  if (slot != 0) {
    if ((slot & 0xFFFFF000u) == key) {
      state.prefix = slot & 0xFFFu;
      return;
    }
    const std::uint32_t step = h == 0 ? kHashSlots - 1 : h;
    for (;;) {
      h += step;
      if (h >= kHashSlots) h -= kHashSlots;
      slot = state.slots[h];
      if (slot == 0) break;
      if ((slot & 0xFFFFF000u) == key) {
        state.prefix = slot & 0xFFFu;
        return;
      }
    }
  }
  put_code(state.prefix);
  if (state.next_free == kClearAtCode) {
    // The string just ended gets no entry; the decoder starts afresh too.
    put_code(kCodeClear);
    empty_table();
  } else {
    state.slots[h] = key | state.next_free;
    ++state.next_free;
    // Codes grow one code early: the width changes once code 511 (1023,
    // 2047) has been handed out, and the decoder, one entry behind, widens
    // when 511 becomes its next free code.
    if (state.next_free == state.width_limit) {
      ++state.code_width;
      state.width_limit *= 2;
    }
  }
  state.prefix = ch;
}

std::uint64_t finish_strip() {
  if (state.prefix != kNoPrefix) {
    put_code(state.prefix);
    ++state.next_free;  // the decoder adds an entry for this code before the end code
    if (state.next_free == state.width_limit) ++state.code_width;
  }
  put_code(kCodeEnd);
  if (state.pending_bits > 0) {
    put_byte(static_cast<unsigned char>(state.accumulator << (8 - state.pending_bits)));
    ++state.strip_bytes;
    state.pending_bits = 0;
  }
  return state.strip_bytes;
}

// One row as packed bytes: 8 bits one byte per sample, 16 bits two bytes in
// host order, other widths a bit string most significant bit first, the last
// byte completed with zero bits.
void encode_row(const std::uint16_t* samples, std::int32_t width, std::int32_t bits) {
  if (bits == 8) {
    for (std::int32_t c = 0; c < width; ++c) add_byte(samples[c] & 0xFFu);
  } else if (bits == 16) {
    const bool little = std::endian::native == std::endian::little;
    for (std::int32_t c = 0; c < width; ++c) {
      const std::uint32_t low = samples[c] & 0xFFu;
      const std::uint32_t high = samples[c] >> 8;
      add_byte(little ? low : high);
      add_byte(little ? high : low);
    }
  } else {
    const std::uint32_t mask = (1u << bits) - 1;
    std::uint32_t packed = 0;
    std::int32_t packed_bits = 0;
    for (std::int32_t c = 0; c < width; ++c) {
      packed = (packed << bits) | (samples[c] & mask);
      packed_bits += bits;
      while (packed_bits >= 8) {
        packed_bits -= 8;
        add_byte((packed >> packed_bits) & 0xFFu);
      }
    }
    if (packed_bits > 0) add_byte((packed << (8 - packed_bits)) & 0xFFu);
  }
}

// ---- directory ----

void put_entry(std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value) {
  put_u16(tag);
  put_u16(type);
  put_u32(count);
  if (type == kTypeShort) {
    put_u16(static_cast<std::uint16_t>(value));
    put_u16(0);
  } else {
    put_u32(value);
  }
}

std::uint16_t size_type(std::int32_t size) { return size <= 65535 ? kTypeShort : kTypeLong; }

struct Layout {
  std::int64_t bytes_per_row = 0;
  std::int32_t rows_per_strip = 0;
  std::int64_t strips = 0;
};

Layout strip_layout(std::int32_t width, std::int32_t height, std::int32_t bits) {
  Layout layout;
  layout.bytes_per_row = (std::int64_t{width} * bits + 7) / 8;
  layout.rows_per_strip = layout.bytes_per_row > kStripDataLimit
                              ? 1
                              : static_cast<std::int32_t>(kStripDataLimit / layout.bytes_per_row);
  layout.strips = (std::int64_t{height} + layout.rows_per_strip - 1) / layout.rows_per_strip;
  return layout;
}

std::uint32_t file_offset(std::uint64_t position) {
  // Offsets are 32-bit in this format; a file that outgrows them cannot be stored.
  if (position > std::numeric_limits<std::uint32_t>::max()) not_stored();
  return static_cast<std::uint32_t>(position);
}

void open_file(const char* path) {
  state.path = path;
  state.file = open_replacement(path);
  if (state.file == nullptr) not_stored();
  // The writer keeps its own block; every block goes straight to the file so
  // that a failed write shows at once.
  std::setvbuf(state.file, nullptr, _IONBF, 0);
  state.block_used = 0;
  state.position = 0;
}

void close_file_with_ifd_offset(std::uint32_t ifd_offset) {
  flush_block();
  if (std::fseek(state.file, 4, SEEK_SET) != 0) not_stored();
  if (std::fwrite(&ifd_offset, sizeof ifd_offset, 1, state.file) != 1) not_stored();
  std::FILE* const file = state.file;
  state.file = nullptr;
  if (!commit_replacement(file)) not_stored();
}

}  // namespace

void write_tiff(const char* path, std::int32_t width, std::int32_t height, std::int32_t bits,
                std::span<const std::uint16_t* const> rows, const char* description) {
  const Layout layout = strip_layout(width, height, bits);
  std::vector<std::uint64_t> byte_counts = allocate_or_fatal<std::uint64_t>(
      static_cast<std::size_t>(layout.strips), std::string(path) + " : no allocatable memory.");

  open_file(path);
  put_bytes(std::endian::native == std::endian::little ? "II" : "MM", 2);
  put_u16(42);
  put_u32(0);  // directory offset, set at the end

  const std::uint32_t description_length =
      description == nullptr ? 0 : static_cast<std::uint32_t>(std::strlen(description) + 1);
  if (description_length > 4) {
    put_bytes(description, description_length);
    pad_to_even();
  }

  const std::uint64_t data_start = state.position;
  for (std::int32_t r = 0; r < height; ++r) {
    if (r % layout.rows_per_strip == 0) start_strip();
    encode_row(rows[r], width, bits);
    if (r == height - 1 || (r + 1) % layout.rows_per_strip == 0) {
      byte_counts[r / layout.rows_per_strip] = finish_strip();
    }
  }
  pad_to_even();

  std::uint32_t offsets_value = file_offset(data_start);
  std::uint32_t counts_value = static_cast<std::uint32_t>(byte_counts[0]);
  if (layout.strips > 1) {
    offsets_value = file_offset(state.position);
    std::uint64_t offset = data_start;
    for (const std::uint64_t count : byte_counts) {
      put_u32(file_offset(offset));
      offset += count;
    }
    counts_value = file_offset(state.position);
    for (const std::uint64_t count : byte_counts) put_u32(static_cast<std::uint32_t>(count));
  }

  const std::uint32_t ifd_offset = file_offset(state.position);
  const std::uint32_t strips = static_cast<std::uint32_t>(layout.strips);
  put_u16(description_length > 0 ? 11 : 10);
  put_entry(kTagImageWidth, size_type(width), 1, static_cast<std::uint32_t>(width));
  put_entry(kTagImageLength, size_type(height), 1, static_cast<std::uint32_t>(height));
  put_entry(kTagBitsPerSample, kTypeShort, 1, static_cast<std::uint32_t>(bits));
  put_entry(kTagCompression, kTypeShort, 1, kCompressionLzw);
  put_entry(kTagPhotometric, kTypeShort, 1, bits == 1 ? 0 : 1);  // 1 bit: white is zero
  if (description_length > 0) {
    put_u16(kTagImageDescription);
    put_u16(kTypeAscii);
    put_u32(description_length);
    if (description_length > 4) {
      put_u32(8);
    } else {
      std::array<char, 4> text{};
      std::memcpy(text.data(), description, description_length);
      put_bytes(text.data(), text.size());
    }
  }
  put_entry(kTagStripOffsets, kTypeLong, strips, offsets_value);
  put_entry(kTagSamplesPerPixel, kTypeShort, 1, 1);
  put_entry(kTagRowsPerStrip, kTypeShort, 1, static_cast<std::uint32_t>(layout.rows_per_strip));
  put_entry(kTagStripByteCounts, kTypeLong, strips, counts_value);
  put_entry(kTagPlanarConfiguration, kTypeShort, 1, 1);
  put_u32(0);  // no further image
  file_offset(state.position);

  close_file_with_ifd_offset(ifd_offset);
}

}  // namespace gridshift
