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
#include "imagelib/codecs.h"
#include "imagelib/tiff_format.h"

namespace gridshift {

namespace {

constexpr std::int64_t strip_data_limit = 8192;  // packed row bytes per strip, at most

// Bytes of packed rows handed to the encoder at a time.
constexpr std::size_t row_chunk = 4096;

constexpr std::size_t block_size = 1 << 16;

// Working state of the writer: the file, its output block and the byte count
// of the current strip. One file is written at a time.
struct WriterState {
  const char* path = nullptr;
  std::FILE* file = nullptr;
  std::array<unsigned char, block_size> block{};  // bytes not yet handed to the file
  std::size_t block_used = 0;
  std::uint64_t position = 0;                          // file offset of the next byte written
  std::uint64_t strip_bytes = 0;                       // bytes written for the current strip
  std::uint8_t encoded[lzw_encoded_bound(row_chunk)];  // the encoder's bytes of one call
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
  if (state.block_used == block_size) flush_block();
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

// ---- strips ----

void put_encoded(std::size_t count) {
  put_bytes(state.encoded, count);
  state.strip_bytes += count;
}

void start_strip() {
  state.strip_bytes = 0;
  put_encoded(lzw_start_strip(state.encoded));
}

std::uint64_t finish_strip() {
  put_encoded(lzw_finish_strip(state.encoded));
  return state.strip_bytes;
}

// Packs the samples of a row into bytes, row_chunk bytes at a time, and
// encodes them: 8 bits one byte per sample, 16 bits two bytes in host order,
// other widths a bit string most significant bit first, the last byte
// completed with zero bits.
struct RowPacker {
  std::uint8_t bytes[row_chunk];
  std::size_t count = 0;

  void add(std::uint32_t byte) {
    bytes[count++] = static_cast<std::uint8_t>(byte);
    if (count == row_chunk) flush();
  }
  void flush() {
    put_encoded(lzw_encode(bytes, count, state.encoded));
    count = 0;
  }
};

void encode_row(const std::uint16_t* samples, std::int32_t width, std::int32_t bits) {
  RowPacker packer;
  if (bits == 8) {
    for (std::int32_t c = 0; c < width; ++c) packer.add(samples[c] & 0xFFu);
  } else if (bits == 16) {
    const bool little = std::endian::native == std::endian::little;
    for (std::int32_t c = 0; c < width; ++c) {
      const std::uint32_t low = samples[c] & 0xFFu;
      const std::uint32_t high = samples[c] >> 8;
      packer.add(little ? low : high);
      packer.add(little ? high : low);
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
        packer.add((packed >> packed_bits) & 0xFFu);
      }
    }
    if (packed_bits > 0) packer.add((packed << (8 - packed_bits)) & 0xFFu);
  }
  packer.flush();
}

// ---- directory ----

void put_entry(std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value) {
  put_u16(tag);
  put_u16(type);
  put_u32(count);
  if (type == type_short) {
    put_u16(static_cast<std::uint16_t>(value));
    put_u16(0);
  } else {
    put_u32(value);
  }
}

std::uint16_t size_type(std::int32_t size) { return size <= 65535 ? type_short : type_long; }

struct Layout {
  std::int64_t bytes_per_row = 0;
  std::int32_t rows_per_strip = 0;
  std::int64_t strips = 0;
};

Layout strip_layout(std::int32_t width, std::int32_t height, std::int32_t bits) {
  Layout layout;
  layout.bytes_per_row = (std::int64_t{width} * bits + 7) / 8;
  layout.rows_per_strip = layout.bytes_per_row > strip_data_limit
                              ? 1
                              : static_cast<std::int32_t>(strip_data_limit / layout.bytes_per_row);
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
  put_u16(tiff_magic_number);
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
  put_entry(tag_image_width, size_type(width), 1, static_cast<std::uint32_t>(width));
  put_entry(tag_image_length, size_type(height), 1, static_cast<std::uint32_t>(height));
  put_entry(tag_bits_per_sample, type_short, 1, static_cast<std::uint32_t>(bits));
  put_entry(tag_compression, type_short, 1, compression_lzw);
  // 1 bit: white is zero.
  put_entry(tag_photometric, type_short, 1,
            bits == 1 ? photometric_min_is_white : photometric_min_is_black);
  if (description_length > 0) {
    put_u16(tag_image_description);
    put_u16(type_ascii);
    put_u32(description_length);
    if (description_length > 4) {
      put_u32(8);
    } else {
      std::array<char, 4> text{};
      std::memcpy(text.data(), description, description_length);
      put_bytes(text.data(), text.size());
    }
  }
  put_entry(tag_strip_offsets, type_long, strips, offsets_value);
  put_entry(tag_samples_per_pixel, type_short, 1, 1);
  put_entry(tag_rows_per_strip, type_short, 1, static_cast<std::uint32_t>(layout.rows_per_strip));
  put_entry(tag_strip_byte_counts, type_long, strips, counts_value);
  put_entry(tag_planar_configuration, type_short, 1, planar_contiguous);
  put_u32(0);  // no further image
  file_offset(state.position);

  close_file_with_ifd_offset(ifd_offset);
}

}  // namespace gridshift
