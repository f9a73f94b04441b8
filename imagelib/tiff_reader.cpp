// The TIFF reader: header, first image file directory, tag validation, and the
// row loop that builds samples from the decoded bytes of every strip.
#include "imagelib/tiff_reader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <vector>

#include "imagelib/codecs.h"
#include "imagelib/tiff_format.h"

namespace gridshift {

namespace {

// Decoded bytes handed from a decoder to the sample builder at a time.
constexpr std::size_t row_chunk_bytes = 64 * 1024;

// State of one read: the file and the offset of its first image directory.
struct TiffReader {
  TiffBytes bytes;
  std::uint32_t ifd = 0;
};

// What the decoding tags select.
struct DecodingTags {
  const StripDecoder* decoder = nullptr;
  bool reverse_bits = false;  // FillOrder 2
  std::uint32_t rows_per_strip = 0;
  bool differencing = false;  // Predictor 2
};

// No request beyond the 47-bit user address space of a 64-bit process can be
// met; such requests are refused without asking the allocator.
constexpr std::uint64_t largest_allocation = std::uint64_t{1} << 47;

// count default-initialised elements, or null when the memory cannot be had.
// The fuzz build refuses anything above a fixed cap, as if memory had run out.
template <typename T>
std::unique_ptr<T[]> try_allocate(std::uint64_t count) {
#ifdef GRIDSHIFT_ALLOCATION_CAP_BYTES
  if (count > GRIDSHIFT_ALLOCATION_CAP_BYTES / sizeof(T)) return nullptr;
#endif
  if (count > largest_allocation / sizeof(T)) return nullptr;
  return std::unique_ptr<T[]>(new (std::nothrow) T[static_cast<std::size_t>(count)]);
}

std::uint16_t read_u16(TiffBytes& bytes) {
  const std::uint16_t first = next_file_byte(bytes);
  const std::uint16_t second = next_file_byte(bytes);
  return bytes.big_endian ? static_cast<std::uint16_t>(first << 8 | second)
                          : static_cast<std::uint16_t>(first | second << 8);
}

std::uint32_t read_u32(TiffBytes& bytes) {
  const std::uint32_t first = read_u16(bytes);
  const std::uint32_t second = read_u16(bytes);
  return bytes.big_endian ? first << 16 | second : first | second << 16;
}

// Scans the directory from its start for tag; returns the field type of the
// first entry holding it (the file then stands at the entry's count), or 0.
std::uint16_t find_tag(TiffReader& reader, std::uint16_t tag) {
  seek_to(reader.bytes, reader.ifd);
  const std::uint16_t entries = read_u16(reader.bytes);
  for (std::uint32_t entry = 0; entry < entries; ++entry) {
    seek_to(reader.bytes, std::uint64_t{reader.ifd} + 2 + 12 * std::uint64_t{entry});
    if (read_u16(reader.bytes) == tag) return read_u16(reader.bytes);
  }
  return type_none;
}

// A single SHORT or LONG value; anything else gives fallback.
std::uint32_t tag_scalar(TiffReader& reader, std::uint16_t tag, std::uint32_t fallback) {
  const std::uint16_t type = find_tag(reader, tag);
  if (type != type_short && type != type_long) return fallback;
  if (read_u32(reader.bytes) != 1) return fallback;
  return type == type_short ? read_u16(reader.bytes) : read_u32(reader.bytes);
}

// A single SHORT value; anything else (a LONG too) gives fallback.
std::uint16_t tag_short(TiffReader& reader, std::uint16_t tag, std::uint16_t fallback) {
  if (find_tag(reader, tag) != type_short) return fallback;
  if (read_u32(reader.bytes) != 1) return fallback;
  return read_u16(reader.bytes);
}

// SampleFormat holds one SHORT per sample (in the entry when one or two fit,
// else at the offset it holds). Samples are read as unsigned integers, so a
// file declaring any other format (signed, floating point, undefined) would
// come back as wrong values: it is refused. A file without the tag, or with
// the tag in another type, is unsigned.
bool samples_are_unsigned(TiffReader& reader) {
  TiffBytes& bytes = reader.bytes;
  if (find_tag(reader, tag_sample_format) != type_short) return true;
  const std::uint32_t count = read_u32(bytes);
  if (count > 2) seek_to(bytes, read_u32(bytes));
  for (std::uint32_t i = 0; i < count; ++i) {
    if (read_u16(bytes) != sample_format_unsigned) return false;
  }
  return true;
}

TiffHeader read_header(TiffReader& reader, const std::string& path) {
  TiffBytes& bytes = reader.bytes;
  open_tiff_bytes(bytes, path);
  const std::uint8_t order = next_file_byte(bytes);
  if (order != 'I' && order != 'M') tiff_error(bytes, "bad magic number.");
  bytes.big_endian = order == 'M';
  if (next_file_byte(bytes) != order) tiff_error(bytes, "bad magic number.");
  if (read_u16(bytes) != tiff_magic_number) tiff_error(bytes, "bad magic number.");
  reader.ifd = read_u32(bytes);

  const std::uint32_t width = tag_scalar(reader, tag_image_width, 0);
  if (width == 0) tiff_error(bytes, "missing image size.");
  const std::uint32_t height = tag_scalar(reader, tag_image_length, 0);
  if (height == 0) tiff_error(bytes, "missing image size.");
  if ((width | height) & 0x80000000u) tiff_error(bytes, "too large image size.");
  const std::uint16_t bits = tag_short(reader, tag_bits_per_sample, 1);
  if (bits == 0 || bits > 16) tiff_error(bytes, "bad bits per sample.");
  if (!samples_are_unsigned(reader)) tiff_error(bytes, "bad sample format.");

  TiffHeader header;
  header.width = static_cast<std::int32_t>(width);
  header.height = static_cast<std::int32_t>(height);
  header.bits = bits;
  return header;
}

// The ImageDescription text up to its first NUL, or nullopt when the file has
// no ASCII ImageDescription.
std::optional<std::string> read_description(TiffReader& reader) {
  TiffBytes& bytes = reader.bytes;
  if (find_tag(reader, tag_image_description) != type_ascii) return std::nullopt;
  const std::uint32_t count = read_u32(bytes);
  if (count > 4) seek_to(bytes, read_u32(bytes));
  std::unique_ptr<std::uint8_t[]> text = try_allocate<std::uint8_t>(std::uint64_t{count} + 1);
  if (!text) tiff_error(bytes, "no allocatable memory for image description.");
  if (copy_file_bytes(bytes, text.get(), count) != count) {
    tiff_error(bytes, "missing image description.");
  }
  const std::uint8_t* end = std::find(text.get(), text.get() + count, 0);
  return std::string(reinterpret_cast<const char*>(text.get()),
                     static_cast<std::size_t>(end - text.get()));
}

DecodingTags read_decoding_tags(TiffReader& reader, std::uint32_t height) {
  TiffBytes& bytes = reader.bytes;
  DecodingTags tags;
  switch (tag_short(reader, tag_compression, compression_none)) {
    case compression_none: tags.decoder = &uncompressed_decoder; break;
    case compression_lzw: tags.decoder = &lzw_decoder; break;
    case compression_packbits: tags.decoder = &packbits_decoder; break;
    default: tiff_error(bytes, "unknown image compression method.");
  }
  const std::uint16_t photometric = tag_short(reader, tag_photometric, 65535);
  if (photometric != photometric_min_is_white && photometric != photometric_min_is_black &&
      photometric != photometric_palette && photometric != photometric_mask) {
    tiff_error(bytes, "bad photometric interpretation.");
  }
  const std::uint16_t fill_order = tag_short(reader, tag_fill_order, fill_order_msb_first);
  if (fill_order != fill_order_msb_first && fill_order != fill_order_lsb_first) {
    tiff_error(bytes, "unknown fill order.");
  }
  tags.reverse_bits = fill_order == fill_order_lsb_first;
  if (tag_short(reader, tag_samples_per_pixel, 1) != 1) tiff_error(bytes, "bad samples per pixel.");
  tags.rows_per_strip = tag_scalar(reader, tag_rows_per_strip, height);
  if (tags.rows_per_strip == 0) tiff_error(bytes, "bad rows per strip.");
  if (tag_short(reader, tag_planar_configuration, planar_contiguous) != planar_contiguous) {
    tiff_error(bytes, "bad planar configuration.");
  }
  const std::uint16_t predictor = tag_short(reader, tag_predictor, predictor_none);
  if (predictor != predictor_none && predictor != predictor_horizontal) {
    tiff_error(bytes, "unknown differencing predictor.");
  }
  tags.differencing = predictor == predictor_horizontal;
  return tags;
}

// StripOffsets or StripByteCounts: one SHORT or LONG per strip, in the entry
// itself when they fit in its four value bytes, else at the offset it holds.
std::unique_ptr<std::uint32_t[]> read_strip_array(TiffReader& reader, std::uint16_t tag,
                                                  std::uint64_t strips, std::string_view word) {
  TiffBytes& bytes = reader.bytes;
  const auto refuse = [&bytes, word](std::string_view what) {
    std::string message(what);
    message += word;
    message += '.';
    tiff_error(bytes, message);
  };
  std::unique_ptr<std::uint32_t[]> values = try_allocate<std::uint32_t>(strips);
  if (!values) refuse("no allocatable memory for strip ");
  const std::uint16_t type = find_tag(reader, tag);
  if (type != type_short && type != type_long) refuse("missing strip ");
  if (read_u32(bytes) != strips) refuse("bad number of strip ");
  const std::uint64_t fitting_in_entry = type == type_short ? 2 : 1;
  if (strips > fitting_in_entry) seek_to(bytes, read_u32(bytes));
  for (std::uint64_t i = 0; i < strips; ++i) {
    values[i] = type == type_short ? read_u16(bytes) : read_u32(bytes);
  }
  return values;
}

// Builds the samples of one row of packed samples (bits other than 8 and 16)
// from the decoded byte stream. Rows start at a byte boundary; samples are
// packed most significant bit first.
struct RowBuilder {
  std::int32_t width = 0;
  std::int32_t bits = 0;
  std::uint64_t row_bytes = 0;
  std::vector<std::uint8_t> chunk;
};

RowBuilder make_row_builder(const SampleImage& image) {
  RowBuilder builder;
  builder.width = image.width;
  builder.bits = image.bits;
  builder.row_bytes = (std::uint64_t{static_cast<std::uint32_t>(image.width)} *
                           static_cast<std::uint32_t>(image.bits) +
                       7) /
                      8;
  builder.chunk.resize(
      static_cast<std::size_t>(std::min<std::uint64_t>(builder.row_bytes, row_chunk_bytes)));
  return builder;
}

// Bits of a packed row not yet turned into samples.
struct BitCarry {
  std::uint32_t bits = 0;
  std::int32_t count = 0;
};

// Returns how many samples were written; stops once the row is full (the
// bits left in the row's last byte are padding).
std::size_t unpack_narrow(const std::uint8_t* in, std::size_t count, std::int32_t bits,
                          std::size_t room, BitCarry& carry, std::uint16_t* out) {
  const std::uint32_t mask = (1u << bits) - 1;
  std::size_t written = 0;
  for (std::size_t i = 0; i < count && written < room; ++i) {
    carry.bits = carry.bits << 8 | in[i];
    carry.count += 8;
    while (carry.count >= bits && written < room) {
      carry.count -= bits;
      out[written++] = static_cast<std::uint16_t>((carry.bits >> carry.count) & mask);
    }
  }
  return written;
}

void build_row(RowBuilder& builder, const StripDecoder& decoder, StripBytes& strip,
               std::uint16_t* row) {
  std::uint64_t remaining = builder.row_bytes;
  std::size_t filled = 0;
  BitCarry carry;
  while (remaining > 0) {
    const std::size_t count =
        static_cast<std::size_t>(std::min<std::uint64_t>(remaining, builder.chunk.size()));
    decoder.read_bytes(strip, builder.chunk.data(), count);
    filled += unpack_narrow(builder.chunk.data(), count, builder.bits,
                            static_cast<std::size_t>(builder.width) - filled, carry, row + filled);
    remaining -= count;
  }
}

// Horizontal differencing: every sample was stored as the difference to its
// left neighbour, modulo 2^bits.
void undo_differencing(std::uint16_t* row, std::int32_t width, std::int32_t bits) {
  const std::uint32_t mask = (1u << bits) - 1;
  for (std::int32_t c = 1; c < width; ++c) {
    row[c] = static_cast<std::uint16_t>((row[c - 1] + row[c]) & mask);
  }
}

// Samples of 8 or 16 bits: the decoded bytes of a whole strip go straight into
// the memory of its rows and are turned into samples there, so that no byte
// is copied between the decoder and the image.
bool whole_strip_bits(std::int32_t bits) { return bits == 8 || bits == 16; }

// 8-bit samples: the n bytes at bytes[n .. 2n - 1] (the upper half of the
// samples' own memory) widened into samples[0 .. n - 1]. Going forward, each
// block of samples written ends before the bytes still to be read.
void widen_bytes_in_place(std::uint16_t* samples, std::size_t n) {
  const std::uint8_t* bytes = reinterpret_cast<const std::uint8_t*>(samples) + n;
  constexpr std::size_t block = 32;
  std::size_t i = 0;
  for (; i + block <= n; i += block) {
    std::uint8_t taken[block];
    std::memcpy(taken, bytes + i, block);
    for (std::size_t k = 0; k < block; ++k) samples[i + k] = taken[k];
  }
  for (; i < n; ++i) {
    const std::uint8_t byte = bytes[i];
    samples[i] = byte;
  }
}

// 16-bit samples stored in the other byte order than the host's.
void swap_sample_bytes(std::uint16_t* samples, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    samples[i] = static_cast<std::uint16_t>(samples[i] >> 8 | samples[i] << 8);
  }
}

// Decodes the next count 8- or 16-bit samples of the strip into samples.
void decode_strip_rows(const StripDecoder& decoder, StripBytes& strip, std::int32_t bits,
                       bool big_endian, std::uint16_t* samples, std::size_t count) {
  std::uint8_t* memory = reinterpret_cast<std::uint8_t*>(samples);
  if (bits == 8) {
    decoder.read_bytes(strip, memory + count, count);
    widen_bytes_in_place(samples, count);
    return;
  }
  decoder.read_bytes(strip, memory, 2 * count);
  if (big_endian != (std::endian::native == std::endian::big)) swap_sample_bytes(samples, count);
}

void decode_strips(TiffBytes& bytes, const DecodingTags& tags, const std::uint32_t* offsets,
                   const std::uint32_t* counts, SampleImage& image) {
  const StripDecoder& decoder = *tags.decoder;
  StripBytes raw;
  raw.bytes = &bytes;
  raw.reverse_bits = tags.reverse_bits;
  const bool whole_strips = whole_strip_bits(image.bits);
  RowBuilder builder;
  if (!whole_strips) builder = make_row_builder(image);
  const std::uint64_t rows_per_strip = tags.rows_per_strip;
  const std::uint64_t height = static_cast<std::uint32_t>(image.height);
  for (std::uint64_t first = 0, strip = 0; first < height; first += rows_per_strip, ++strip) {
    const std::int32_t begin = static_cast<std::int32_t>(first);
    const std::int32_t end = static_cast<std::int32_t>(std::min(height, first + rows_per_strip));
    decoder.begin_strip(raw, offsets[strip], counts[strip]);
    if (whole_strips) {
      const std::size_t count =
          static_cast<std::size_t>(end - begin) * static_cast<std::size_t>(image.width);
      decode_strip_rows(decoder, raw, image.bits, bytes.big_endian, image.row(begin), count);
    } else {
      for (std::int32_t r = begin; r < end; ++r) build_row(builder, decoder, raw, image.row(r));
    }
    decoder.end_strip(raw);
    if (tags.differencing) {
      for (std::int32_t r = begin; r < end; ++r)
        undo_differencing(image.row(r), image.width, image.bits);
    }
  }
}

}  // namespace

TiffHeader read_tiff_header(const std::string& path, bool want_description) {
  TiffReader reader;
  TiffHeader header = read_header(reader, path);
  if (want_description) header.description = read_description(reader);
  return header;
}

SampleImage read_tiff(const std::string& path, std::optional<std::string>* description) {
  TiffReader reader;
  const TiffHeader header = read_header(reader, path);
  if (description != nullptr) *description = read_description(reader);
  const DecodingTags tags = read_decoding_tags(reader, static_cast<std::uint32_t>(header.height));

  SampleImage image;
  image.width = header.width;
  image.height = header.height;
  image.bits = header.bits;
  image.samples =
      try_allocate<std::uint16_t>(std::uint64_t{static_cast<std::uint32_t>(header.width)} *
                                  static_cast<std::uint32_t>(header.height));
  if (!image.samples) tiff_error(reader.bytes, "no allocatable memory for cell.");

  const std::uint64_t height = static_cast<std::uint32_t>(header.height);
  const std::uint64_t strips = (height + tags.rows_per_strip - 1) / tags.rows_per_strip;
  const std::unique_ptr<std::uint32_t[]> offsets =
      read_strip_array(reader, tag_strip_offsets, strips, "offset");
  const std::unique_ptr<std::uint32_t[]> counts =
      read_strip_array(reader, tag_strip_byte_counts, strips, "bytes count");
  decode_strips(reader.bytes, tags, offsets.get(), counts.get(), image);
  return image;
}

}  // namespace gridshift
