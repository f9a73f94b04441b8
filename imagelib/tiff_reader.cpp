// The TIFF reader: header, image file directories, tag validation, and the
// loop that builds samples from the decoded bytes of every strip or tile.
#include "imagelib/tiff_reader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "imagelib/codecs.h"
#include "imagelib/tiff_format.h"

namespace gridshift {

namespace {

constexpr std::string_view several_pages = "several pages, the first one read";

// State of one read: the file and the offset of the image file directory read.
struct TiffReader {
  TiffBytes bytes;
  std::uint64_t ifd = 0;
  std::uint64_t first_ifd = 0;
};

// How the image is cut into chunks (strips or tiles), each decoded by itself.
// A strip holds whole rows of the image, the last one only the rows left; a
// tile holds tile_width × tile_length samples, whatever part of them lies in
// the image.
struct ChunkLayout {
  bool tiled = false;
  std::uint64_t chunk_width = 0;   // samples of a stored row: the image width, or the tile width
  std::uint64_t chunk_height = 0;  // rows per strip, or the tile length
  std::uint64_t across = 1;        // chunks side by side
  std::uint64_t down = 0;          // rows of chunks
};

// What the decoding tags select.
struct DecodingTags {
  const StripDecoder* decoder = nullptr;
  bool reverse_bits = false;  // FillOrder 2
  std::uint16_t predictor = predictor_none;
  ChunkLayout layout;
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

// ---- Values in the file's byte order ----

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

std::uint64_t read_u64(TiffBytes& bytes) {
  const std::uint64_t first = read_u32(bytes);
  const std::uint64_t second = read_u32(bytes);
  return bytes.big_endian ? first << 32 | second : first | second << 32;
}

// Counts and offsets: 32-bit in a classic file, 64-bit in a BigTIFF.
std::uint64_t read_word(TiffBytes& bytes) {
  return bytes.bigtiff ? read_u64(bytes) : read_u32(bytes);
}

// The value field of an entry: 4 bytes, 8 in a BigTIFF.
std::uint64_t value_field_bytes(const TiffBytes& bytes) { return bytes.bigtiff ? 8 : 4; }

// The bytes before the first entry of a directory (its entry count) and of
// one entry.
std::uint64_t directory_count_bytes(const TiffBytes& bytes) { return bytes.bigtiff ? 8 : 2; }
std::uint64_t entry_bytes(const TiffBytes& bytes) { return bytes.bigtiff ? 20 : 12; }

std::uint64_t read_entry_count(TiffBytes& bytes) {
  return bytes.bigtiff ? read_u64(bytes) : read_u16(bytes);
}

// Bytes of one value of a field type, 0 for a type whose values are not read.
std::uint64_t type_bytes(const TiffBytes& bytes, std::uint16_t type) {
  if (type == type_short) return 2;
  if (type == type_long) return 4;
  if (bytes.bigtiff && (type == type_long8 || type == type_ifd8)) return 8;
  return 0;
}

// One value of an integer field type the file allows.
std::uint64_t read_value(TiffBytes& bytes, std::uint16_t type) {
  if (type == type_short) return read_u16(bytes);
  if (type == type_long) return read_u32(bytes);
  return read_u64(bytes);
}

// ---- Directory entries ----

// Scans the directory from its start for tag; returns the field type of the
// first entry holding it (the file then stands at the entry's count), or 0.
std::uint16_t find_tag(TiffReader& reader, std::uint16_t tag) {
  TiffBytes& bytes = reader.bytes;
  seek_to(bytes, reader.ifd);
  const std::uint64_t entries = read_entry_count(bytes);
  const std::uint64_t first = reader.ifd + directory_count_bytes(bytes);
  for (std::uint64_t entry = 0; entry < entries; ++entry) {
    seek_to(bytes, first + entry_bytes(bytes) * entry);
    if (read_u16(bytes) == tag) return read_u16(bytes);
  }
  return type_none;
}

// A single SHORT or LONG value (or LONG8 in a BigTIFF); anything else gives
// fallback.
std::uint64_t tag_scalar(TiffReader& reader, std::uint16_t tag, std::uint64_t fallback) {
  const std::uint16_t type = find_tag(reader, tag);
  if (type != type_short && type != type_long && !(reader.bytes.bigtiff && type == type_long8)) {
    return fallback;
  }
  if (read_word(reader.bytes) != 1) return fallback;
  return read_value(reader.bytes, type);
}

// A single SHORT value; anything else (a LONG too) gives fallback.
std::uint16_t tag_short(TiffReader& reader, std::uint16_t tag, std::uint16_t fallback) {
  if (find_tag(reader, tag) != type_short) return fallback;
  if (read_word(reader.bytes) != 1) return fallback;
  return read_u16(reader.bytes);
}

// Positions the file at the values of the entry whose count was just read:
// in the value field itself when they fit there, else at the offset it holds.
void seek_to_values(TiffBytes& bytes, std::uint64_t count, std::uint64_t size) {
  if (count > value_field_bytes(bytes) / size) seek_to(bytes, read_word(bytes));
}

// SampleFormat holds one SHORT per sample; all of them must be alike (0, no
// format, when they differ). A file without the tag, or with the tag in
// another type, holds unsigned integers.
std::uint16_t sample_format_value(TiffReader& reader) {
  TiffBytes& bytes = reader.bytes;
  if (find_tag(reader, tag_sample_format) != type_short) return sample_format_unsigned;
  const std::uint64_t count = read_word(bytes);
  seek_to_values(bytes, count, 2);
  std::uint16_t format = sample_format_unsigned;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint16_t value = read_u16(bytes);
    if (i == 0) format = value;
    if (value != format) return 0;
  }
  return format;
}

// The sample kinds read: unsigned integers of 1 to 16 and 32 bits, signed
// integers of 8, 16 and 32 bits, floating point of 32 and 64 bits. Samples
// wider than 16 bits of any other kind have "bad bits per sample.", narrower
// ones "bad sample format.".
SampleKind sample_kind(TiffReader& reader, std::uint16_t bits) {
  TiffBytes& bytes = reader.bytes;
  if (bits == 0) tiff_error(bytes, "bad bits per sample.");
  const std::uint16_t format = sample_format_value(reader);
  if (bits <= 16) {
    if (format == sample_format_unsigned) return {SampleFormat::unsigned_integer, bits};
    if (format == sample_format_signed && (bits == 8 || bits == 16)) {
      return {SampleFormat::signed_integer, bits};
    }
    tiff_error(bytes, "bad sample format.");
  }
  if (bits == 32 && format == sample_format_unsigned) return {SampleFormat::unsigned_integer, 32};
  if (bits == 32 && format == sample_format_signed) return {SampleFormat::signed_integer, 32};
  if ((bits == 32 || bits == 64) && format == sample_format_float) {
    return {SampleFormat::floating_point, bits};
  }
  tiff_error(bytes, "bad bits per sample.");
}

// ---- Header and pages ----

// Opens the file and reads its header: byte order, version, the offset of
// the first image file directory.
void read_file_header(TiffReader& reader, const std::string& path, const std::string& name) {
  TiffBytes& bytes = reader.bytes;
  open_tiff_bytes(bytes, path, name);
  const std::uint8_t order = next_file_byte(bytes);
  if (order != 'I' && order != 'M') tiff_error(bytes, "bad magic number.");
  bytes.big_endian = order == 'M';
  if (next_file_byte(bytes) != order) tiff_error(bytes, "bad magic number.");
  const std::uint16_t version = read_u16(bytes);
  if (version == bigtiff_magic_number) {
    if (read_u16(bytes) != bigtiff_offset_size || read_u16(bytes) != 0) {
      tiff_error(bytes, "bad magic number.");
    }
    bytes.bigtiff = true;
    reader.first_ifd = read_u64(bytes);
  } else {
    if (version != tiff_magic_number) tiff_error(bytes, "bad magic number.");
    reader.first_ifd = read_u32(bytes);
  }
  reader.ifd = reader.first_ifd;
}

// Size, bits and sample kind of the directory at reader.ifd.
TiffHeader read_page_header(TiffReader& reader) {
  TiffBytes& bytes = reader.bytes;
  const std::uint64_t width = tag_scalar(reader, tag_image_width, 0);
  if (width == 0) tiff_error(bytes, "missing image size.");
  const std::uint64_t height = tag_scalar(reader, tag_image_length, 0);
  if (height == 0) tiff_error(bytes, "missing image size.");
  if (width > 0x7FFFFFFFu || height > 0x7FFFFFFFu) tiff_error(bytes, "too large image size.");
  const SampleKind kind = sample_kind(reader, tag_short(reader, tag_bits_per_sample, 1));

  TiffHeader header;
  header.width = static_cast<std::int32_t>(width);
  header.height = static_cast<std::int32_t>(height);
  header.bits = kind.bits;
  header.format = kind.format;
  return header;
}

// A kind that the 16-bit holders do not take, refused as it always was.
void refuse_kinds_not_taken(const TiffBytes& bytes, const TiffHeader& header, KindsTaken kinds) {
  if (kinds == KindsTaken::any || holding_of({header.format, header.bits}) == SampleHolding::u16) {
    return;
  }
  tiff_error(bytes, header.bits > 16 ? "bad bits per sample." : "bad sample format.");
}

// The offset of the directory that follows the one at reader.ifd.
std::uint64_t next_directory(TiffReader& reader) {
  TiffBytes& bytes = reader.bytes;
  seek_to(bytes, reader.ifd);
  const std::uint64_t entries = read_entry_count(bytes);
  seek_to(bytes, reader.ifd + directory_count_bytes(bytes) + entry_bytes(bytes) * entries);
  return read_word(bytes);
}

// Whether the directory at reader.ifd is a page of its own.
bool is_page(TiffReader& reader) {
  const std::uint64_t subfile = tag_scalar(reader, tag_new_subfile_type, 0);
  return (subfile & (subfile_reduced_resolution | subfile_transparency_mask)) == 0;
}

// Whether the directory at offset lies wholly in the file, so that reading
// it cannot fail.
bool directory_in_file(TiffReader& reader, std::uint64_t offset) {
  TiffBytes& bytes = reader.bytes;
  const std::uint64_t size = bytes.file_size;
  const std::uint64_t count_bytes = directory_count_bytes(bytes);
  if (offset > size || size - offset < count_bytes) return false;
  seek_to(bytes, offset);
  const std::uint64_t entries = read_entry_count(bytes);
  const std::uint64_t room = (size - offset - count_bytes) / entry_bytes(bytes);
  if (entries > room) return false;
  return size - offset - count_bytes - entries * entry_bytes(bytes) >= value_field_bytes(bytes);
}

// Whether a page follows the first one. The chain is followed only as far
// as its directories lie in the file: a file read today as one image is
// never refused for what follows its first directory.
bool has_further_pages(TiffReader& reader) {
  std::unordered_set<std::uint64_t> seen = {reader.first_ifd};
  reader.ifd = reader.first_ifd;
  if (!directory_in_file(reader, reader.ifd)) return false;
  for (;;) {
    const std::uint64_t next = next_directory(reader);
    if (next == 0 || !seen.insert(next).second || !directory_in_file(reader, next)) return false;
    reader.ifd = next;
    if (is_page(reader)) return true;
  }
}

void warn_about_further_pages(TiffReader& reader) {
  const std::uint64_t ifd = reader.ifd;
  if (has_further_pages(reader)) tiff_warning(reader.bytes, several_pages);
  reader.ifd = ifd;
}

// The ImageDescription text up to its first NUL, or nullopt when the file has
// no ASCII ImageDescription.
std::optional<std::string> read_description(TiffReader& reader) {
  TiffBytes& bytes = reader.bytes;
  if (find_tag(reader, tag_image_description) != type_ascii) return std::nullopt;
  const std::uint64_t count = read_word(bytes);
  seek_to_values(bytes, count, 1);
  std::unique_ptr<std::uint8_t[]> text = try_allocate<std::uint8_t>(count + 1);
  if (!text || count > SIZE_MAX - 1)
    tiff_error(bytes, "no allocatable memory for image description.");
  const std::size_t length = static_cast<std::size_t>(count);
  if (copy_file_bytes(bytes, text.get(), length) != length) {
    tiff_error(bytes, "missing image description.");
  }
  const std::uint8_t* end = std::find(text.get(), text.get() + length, 0);
  return std::string(reinterpret_cast<const char*>(text.get()),
                     static_cast<std::size_t>(end - text.get()));
}

// ---- Decoding tags ----

const StripDecoder* select_decoder(TiffReader& reader) {
  switch (tag_short(reader, tag_compression, compression_none)) {
    case compression_none: return &uncompressed_decoder;
    case compression_lzw: return &lzw_decoder;
    case compression_packbits: return &packbits_decoder;
    case compression_deflate:
    case compression_deflate_old: return &deflate_decoder;
    default: tiff_error(reader.bytes, "unknown image compression method.");
  }
}

bool has_tag(TiffReader& reader, std::uint16_t tag) { return find_tag(reader, tag) != type_none; }

// Tiles of any size from 1 × 1: tile_width × tile_length samples each, left
// to right, then top to bottom.
ChunkLayout tile_layout(TiffReader& reader, const TiffHeader& header) {
  ChunkLayout layout;
  layout.tiled = true;
  layout.chunk_width = tag_scalar(reader, tag_tile_width, 0);
  layout.chunk_height = tag_scalar(reader, tag_tile_length, 0);
  if (layout.chunk_width == 0 || layout.chunk_height == 0 || layout.chunk_width > 0x7FFFFFFFu ||
      layout.chunk_height > 0x7FFFFFFFu) {
    tiff_error(reader.bytes, "bad tile size.");
  }
  const std::uint64_t width = static_cast<std::uint32_t>(header.width);
  const std::uint64_t height = static_cast<std::uint32_t>(header.height);
  layout.across = (width + layout.chunk_width - 1) / layout.chunk_width;
  layout.down = (height + layout.chunk_height - 1) / layout.chunk_height;
  return layout;
}

DecodingTags read_decoding_tags(TiffReader& reader, const TiffHeader& header) {
  TiffBytes& bytes = reader.bytes;
  const std::uint64_t height = static_cast<std::uint32_t>(header.height);
  DecodingTags tags;
  tags.decoder = select_decoder(reader);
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
  const bool tiled = has_tag(reader, tag_tile_width) || has_tag(reader, tag_tile_length);
  if (!tiled) {
    tags.layout.chunk_width = static_cast<std::uint32_t>(header.width);
    tags.layout.chunk_height = tag_scalar(reader, tag_rows_per_strip, height);
    if (tags.layout.chunk_height == 0) tiff_error(bytes, "bad rows per strip.");
    tags.layout.down = height / tags.layout.chunk_height + (height % tags.layout.chunk_height != 0);
  }
  // With one sample per pixel the two configurations store the same data.
  const std::uint16_t planar = tag_short(reader, tag_planar_configuration, planar_contiguous);
  if (planar != planar_contiguous && planar != planar_separate) {
    tiff_error(bytes, "bad planar configuration.");
  }
  tags.predictor = tag_short(reader, tag_predictor, predictor_none);
  const bool floating = header.format == SampleFormat::floating_point;
  if (tags.predictor != predictor_none && tags.predictor != predictor_horizontal &&
      !(floating && tags.predictor == predictor_floating_point)) {
    tiff_error(bytes, "unknown differencing predictor.");
  }
  if (tiled) tags.layout = tile_layout(reader, header);
  return tags;
}

// StripOffsets, StripByteCounts, TileOffsets or TileByteCounts: one SHORT or
// LONG (or, in a BigTIFF, LONG8) per chunk, in the entry itself when they fit
// in its value field, else at the offset it holds. Messages name the array as
// "<chunk> <word>" ("strip offset", "tile bytes count").
std::unique_ptr<std::uint64_t[]> read_chunk_array(TiffReader& reader, std::uint16_t tag,
                                                  std::uint64_t chunks, std::string_view chunk,
                                                  std::string_view word) {
  TiffBytes& bytes = reader.bytes;
  const auto refuse = [&bytes, chunk, word](std::string_view what) {
    std::string message(what);
    message += chunk;
    message += ' ';
    message += word;
    message += '.';
    tiff_error(bytes, message);
  };
  std::unique_ptr<std::uint64_t[]> values = try_allocate<std::uint64_t>(chunks);
  if (!values) refuse("no allocatable memory for ");
  const std::uint16_t type = find_tag(reader, tag);
  const std::uint64_t size = type_bytes(bytes, type);
  if (size == 0) refuse("missing ");
  if (read_word(bytes) != chunks) refuse("bad number of ");
  seek_to_values(bytes, chunks, size);
  for (std::uint64_t i = 0; i < chunks; ++i) values[i] = read_value(bytes, type);
  return values;
}

// ---- From decoded bytes to samples ----

// Bits of a packed row not yet turned into samples.
struct BitCarry {
  std::uint32_t bits = 0;
  std::int32_t count = 0;
};

// Samples of bits other than 8 and 16, packed most significant bit first
// from the start of the row: n of them from in into out.
void unpack_narrow(const std::uint8_t* in, std::size_t n, std::int32_t bits, std::uint16_t* out) {
  const std::uint32_t mask = (1u << bits) - 1;
  BitCarry carry;
  std::size_t written = 0;
  for (std::size_t i = 0; written < n; ++i) {
    carry.bits = carry.bits << 8 | in[i];
    carry.count += 8;
    while (carry.count >= bits && written < n) {
      carry.count -= bits;
      out[written++] = static_cast<std::uint16_t>((carry.bits >> carry.count) & mask);
    }
  }
}

// Horizontal differencing: every sample was stored as the difference to its
// left neighbour, modulo 2^bits.
void undo_differencing(std::uint16_t* row, std::size_t width, std::int32_t bits) {
  const std::uint32_t mask = (1u << bits) - 1;
  for (std::size_t c = 1; c < width; ++c) {
    row[c] = static_cast<std::uint16_t>((row[c - 1] + row[c]) & mask);
  }
}

// The same on whole words, modulo 2^32 or 2^64.
template <typename Word>
void undo_word_differencing(Word* row, std::size_t width) {
  for (std::size_t c = 1; c < width; ++c) row[c] = static_cast<Word>(row[c - 1] + row[c]);
}

// Samples of 8 or 16 bits: the decoded bytes of a whole strip go straight into
// the memory of its rows and are turned into samples there, so that no byte
// is copied between the decoder and the image.
bool whole_strip_bits(std::int32_t bits) { return bits == 8 || bits == 16; }

// 8-bit samples: n bytes widened into samples[0 .. n - 1]. The bytes may be
// bytes[n .. 2n - 1] of the samples' own memory: going forward, each block of
// samples written ends before the bytes still to be read.
void widen_bytes(const std::uint8_t* bytes, std::uint16_t* samples, std::size_t n) {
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

// 8-bit strips up to this size are decoded into a buffer that stays in the
// cache and widened from there; larger ones in the upper half of their rows.
constexpr std::uint64_t cached_strip_bytes = 512 * 1024;

// 16-bit samples stored in the other byte order than the host's.
void swap_sample_bytes(std::uint16_t* samples, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    samples[i] = static_cast<std::uint16_t>(samples[i] >> 8 | samples[i] << 8);
  }
}

// Words of the file's byte order from bytes, one per sample.
template <typename Word>
void load_words(const std::uint8_t* in, std::size_t n, bool big_endian, Word* out) {
  std::memcpy(out, in, n * sizeof(Word));
  if (sizeof(Word) == 1 || big_endian == (std::endian::native == std::endian::big)) return;
  for (std::size_t i = 0; i < n; ++i) {
    if constexpr (sizeof(Word) == 1) {
      return;
    } else if constexpr (sizeof(Word) == 2) {
      out[i] = static_cast<Word>(out[i] >> 8 | out[i] << 8);
    } else if constexpr (sizeof(Word) == 4) {
      out[i] = __builtin_bswap32(out[i]);
    } else {
      out[i] = __builtin_bswap64(out[i]);
    }
  }
}

// The floating-point predictor: the row's bytes were differenced byte by byte,
// and sample c's bytes lie in planes of n bytes, the most significant byte of
// every sample first, whatever the file's byte order.
template <typename Word>
void load_float_predicted_words(std::uint8_t* in, std::size_t n, Word* out) {
  const std::size_t bytes = n * sizeof(Word);
  for (std::size_t i = 1; i < bytes; ++i) in[i] = static_cast<std::uint8_t>(in[i] + in[i - 1]);
  for (std::size_t c = 0; c < n; ++c) {
    Word word = 0;
    for (std::size_t plane = 0; plane < sizeof(Word); ++plane) {
      word = static_cast<Word>(word << 8 | in[plane * n + c]);
    }
    out[c] = word;
  }
}

// The reading of one image: where its samples go and how stored rows of a
// chunk become them.
struct RowConverter {
  SampleKind kind;
  std::uint16_t predictor = predictor_none;
  bool big_endian = false;
  std::uint64_t row_bytes = 0;  // of a stored row of the chunk width
  std::size_t chunk_width = 0;
  std::unique_ptr<std::uint8_t[]> row_scratch;  // one stored row, changed in place by a predictor
  std::unique_ptr<std::uint8_t[]> words;        // storage for one row of words of any width
};

// The stored numbers of a row as words of their width, the predictor undone.
template <typename Word>
const Word* stored_words(const RowConverter& converter, std::uint8_t* scratch, std::size_t n) {
  Word* words = reinterpret_cast<Word*>(converter.words.get());
  if (converter.predictor == predictor_floating_point) {
    load_float_predicted_words(scratch, n, words);
  } else {
    load_words(scratch, n, converter.big_endian, words);
    if (converter.predictor == predictor_horizontal) undo_word_differencing(words, n);
  }
  return words;
}

// The words of a row taken as Stored numbers, held as Element.
template <typename Stored, typename Word, typename Element>
void hold_words(const Word* words, std::size_t n, Element* out) {
  static_assert(sizeof(Stored) == sizeof(Word));
  for (std::size_t c = 0; c < n; ++c)
    out[c] = static_cast<Element>(std::bit_cast<Stored>(words[c]));
}

// Converts one stored row (chunk_width samples) into held elements out[0 ..
// chunk_width - 1].
template <typename Element>
void convert_row(RowConverter& converter, const std::uint8_t* stored, Element* out) {
  const std::size_t n = converter.chunk_width;
  const SampleKind kind = converter.kind;
  std::uint8_t* scratch = converter.row_scratch.get();
  std::memcpy(scratch, stored, static_cast<std::size_t>(converter.row_bytes));
  if constexpr (std::is_same_v<Element, std::uint16_t>) {
    if (kind.bits == 8) {
      for (std::size_t c = 0; c < n; ++c) out[c] = scratch[c];
    } else if (kind.bits == 16) {
      load_words(scratch, n, converter.big_endian, out);
    } else {
      unpack_narrow(scratch, n, kind.bits, out);
    }
    if (converter.predictor == predictor_horizontal) undo_differencing(out, n, kind.bits);
  } else if (kind.bits == 8) {
    hold_words<std::int8_t>(stored_words<std::uint8_t>(converter, scratch, n), n, out);
  } else if (kind.bits == 16) {
    hold_words<std::int16_t>(stored_words<std::uint16_t>(converter, scratch, n), n, out);
  } else if (kind.bits == 64) {
    hold_words<double>(stored_words<std::uint64_t>(converter, scratch, n), n, out);
  } else {
    const std::uint32_t* words = stored_words<std::uint32_t>(converter, scratch, n);
    if (kind.format == SampleFormat::floating_point) {
      hold_words<float>(words, n, out);
    } else if (kind.format == SampleFormat::signed_integer) {
      hold_words<std::int32_t>(words, n, out);
    } else {
      hold_words<std::uint32_t>(words, n, out);
    }
  }
}

// The image being decoded and its held elements.
template <typename Element>
struct ImageTarget {
  Element* elements = nullptr;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  Element* row(std::uint64_t r) const { return elements + r * width; }
};

// One chunk: its place in the image and its raw bytes.
struct Chunk {
  std::uint64_t x0 = 0, y0 = 0;   // its first sample in the image
  std::uint64_t columns = 0;      // of it inside the image
  std::uint64_t rows = 0;         // of it inside the image
  std::uint64_t stored_rows = 0;  // rows its data hold
  std::uint64_t offset = 0, count = 0;
  bool sparse() const { return offset == 0 && count == 0; }
};

// The decoded bytes of the chunk, count of them, into out.
void decode_chunk_bytes(const DecodingTags& tags, StripBytes& raw, const Chunk& chunk,
                        std::uint8_t* out, std::size_t count) {
  const StripDecoder& decoder = *tags.decoder;
  decoder.begin_strip(raw, chunk.offset, chunk.count);
  decoder.read_bytes(raw, out, count);
  decoder.end_strip(raw);
}

// 8- and 16-bit unsigned strips: decoded into the memory of their rows (or,
// 8-bit strips, into cache_buffer when it is not null and they fit).
void decode_whole_strip(const DecodingTags& tags, StripBytes& raw, const Chunk& chunk,
                        std::int32_t bits, std::uint8_t* cache_buffer,
                        const ImageTarget<std::uint16_t>& image) {
  std::uint16_t* samples = image.row(chunk.y0);
  const std::size_t count = static_cast<std::size_t>(chunk.rows * image.width);
  std::uint8_t* memory = reinterpret_cast<std::uint8_t*>(samples);
  if (bits == 8) {
    std::uint8_t* bytes =
        cache_buffer != nullptr && count <= cached_strip_bytes ? cache_buffer : memory + count;
    decode_chunk_bytes(tags, raw, chunk, bytes, count);
    widen_bytes(bytes, samples, count);
  } else {
    decode_chunk_bytes(tags, raw, chunk, memory, 2 * count);
    if (raw.bytes->big_endian != (std::endian::native == std::endian::big)) {
      swap_sample_bytes(samples, count);
    }
  }
  if (tags.predictor == predictor_horizontal) {
    for (std::uint64_t r = 0; r < chunk.rows; ++r) {
      undo_differencing(image.row(chunk.y0 + r), static_cast<std::size_t>(image.width), bits);
    }
  }
}

// Any chunk: its stored rows decoded into stored (a strip's in the tail of its
// own rows' memory, which converting row by row never overtakes; a tile's in
// a buffer of its own), then converted row by row.
template <typename Element>
void decode_chunk(const DecodingTags& tags, StripBytes& raw, const Chunk& chunk,
                  RowConverter& converter, Element* elements, std::uint8_t* tile_buffer,
                  const ImageTarget<Element>& image) {
  const std::uint64_t row_bytes = converter.row_bytes;
  const std::size_t stored_bytes = static_cast<std::size_t>(chunk.stored_rows * row_bytes);
  std::uint8_t* stored = tile_buffer;
  if (stored == nullptr) {
    std::uint8_t* rows_end = reinterpret_cast<std::uint8_t*>(image.row(chunk.y0 + chunk.rows));
    stored = rows_end - stored_bytes;
  }
  decode_chunk_bytes(tags, raw, chunk, stored, stored_bytes);
  for (std::uint64_t r = 0; r < chunk.rows; ++r) {
    convert_row(converter, stored + r * row_bytes, elements);
    std::memcpy(image.row(chunk.y0 + r) + chunk.x0, elements,
                static_cast<std::size_t>(chunk.columns) * sizeof(Element));
  }
}

void zero_chunk(const Chunk& chunk, const auto& image) {
  for (std::uint64_t r = 0; r < chunk.rows; ++r) {
    std::fill_n(image.row(chunk.y0 + r) + chunk.x0, chunk.columns, 0);
  }
}

// The arrays of the image's chunks and what it takes to decode them.
struct ChunkArrays {
  std::unique_ptr<std::uint64_t[]> offsets;
  std::unique_ptr<std::uint64_t[]> counts;
};

template <typename Element>
void decode_chunks(TiffBytes& bytes, const DecodingTags& tags, const ChunkArrays& arrays,
                   SampleKind kind, const ImageTarget<Element>& image) {
  const ChunkLayout& layout = tags.layout;
  StripBytes raw;
  raw.bytes = &bytes;
  raw.reverse_bits = tags.reverse_bits;
  RowConverter converter;
  converter.kind = kind;
  converter.predictor = tags.predictor;
  converter.big_endian = bytes.big_endian;
  converter.chunk_width = static_cast<std::size_t>(layout.chunk_width);
  converter.row_bytes = (layout.chunk_width * static_cast<std::uint32_t>(kind.bits) + 7) / 8;
  const bool whole_strips =
      std::is_same_v<Element, std::uint16_t> && !layout.tiled && whole_strip_bits(kind.bits);
  std::unique_ptr<Element[]> elements;
  std::unique_ptr<std::uint8_t[]> tile_buffer;
  std::unique_ptr<std::uint8_t[]> cache_buffer;
  if (whole_strips && kind.bits == 8 && layout.chunk_height * image.width <= cached_strip_bytes) {
    cache_buffer = try_allocate<std::uint8_t>(layout.chunk_height * image.width);
  }
  if (!whole_strips) {
    // A tile's rows beyond the image, and a row's samples beyond its right
    // edge, are decoded too: the buffers hold a whole stored chunk row.
    converter.row_scratch = try_allocate<std::uint8_t>(converter.row_bytes);
    converter.words = layout.chunk_width <= largest_allocation / 8
                          ? try_allocate<std::uint8_t>(8 * layout.chunk_width)
                          : nullptr;
    elements = try_allocate<Element>(layout.chunk_width);
    if (layout.tiled && layout.chunk_height <= largest_allocation / converter.row_bytes) {
      tile_buffer = try_allocate<std::uint8_t>(layout.chunk_height * converter.row_bytes);
    }
    if (!converter.row_scratch || !converter.words || !elements || (layout.tiled && !tile_buffer)) {
      tiff_error(bytes, "no allocatable memory for cell.");
    }
  }
  const std::uint64_t chunks = layout.across * layout.down;
  for (std::uint64_t i = 0; i < chunks; ++i) {
    Chunk chunk;
    chunk.x0 = (i % layout.across) * layout.chunk_width;
    chunk.y0 = (i / layout.across) * layout.chunk_height;
    chunk.columns = std::min(layout.chunk_width, image.width - chunk.x0);
    chunk.rows = std::min(layout.chunk_height, image.height - chunk.y0);
    chunk.stored_rows = layout.tiled ? layout.chunk_height : chunk.rows;
    chunk.offset = arrays.offsets[i];
    chunk.count = arrays.counts[i];
    if (chunk.sparse()) {
      zero_chunk(chunk, image);
    } else if constexpr (std::is_same_v<Element, std::uint16_t>) {
      if (whole_strips) {
        decode_whole_strip(tags, raw, chunk, kind.bits, cache_buffer.get(), image);
      } else {
        decode_chunk(tags, raw, chunk, converter, elements.get(), tile_buffer.get(), image);
      }
    } else {
      decode_chunk(tags, raw, chunk, converter, elements.get(), tile_buffer.get(), image);
    }
  }
}

SampleImage read_image(TiffReader& reader, const TiffHeader& header) {
  const DecodingTags tags = read_decoding_tags(reader, header);
  SampleImage image;
  image.width = header.width;
  image.height = header.height;
  image.bits = header.bits;
  image.format = header.format;
  const SampleKind kind{header.format, header.bits};
  image.holding = holding_of(kind);
  const auto arrays_of = [&](std::unique_ptr<std::uint64_t[]>& offsets,
                             std::unique_ptr<std::uint64_t[]>& counts) {
    const std::uint64_t chunks = tags.layout.across * tags.layout.down;
    const std::string_view chunk = tags.layout.tiled ? "tile" : "strip";
    offsets = read_chunk_array(reader, tags.layout.tiled ? tag_tile_offsets : tag_strip_offsets,
                               chunks, chunk, "offset");
    counts =
        read_chunk_array(reader, tags.layout.tiled ? tag_tile_byte_counts : tag_strip_byte_counts,
                         chunks, chunk, "bytes count");
  };
  ChunkArrays arrays;
  // The samples are allocated before the chunk arrays are read.
  const auto run = [&](auto& elements) {
    using Element = typename std::remove_reference_t<decltype(elements)>::element_type;
    ImageTarget<Element> target;
    target.width = static_cast<std::uint32_t>(image.width);
    target.height = static_cast<std::uint32_t>(image.height);
    elements = try_allocate<Element>(target.width * target.height);
    if (!elements) tiff_error(reader.bytes, "no allocatable memory for cell.");
    target.elements = elements.get();
    arrays_of(arrays.offsets, arrays.counts);
    decode_chunks(reader.bytes, tags, arrays, kind, target);
  };
  switch (image.holding) {
    case SampleHolding::u16: run(image.samples); break;
    case SampleHolding::f32: run(image.floats); break;
    case SampleHolding::f64: run(image.doubles); break;
  }
  return image;
}

std::string page_name(const std::string& path, std::int32_t number) {
  return path + " page " + std::to_string(number);
}

}  // namespace

TiffHeader read_tiff_header(const std::string& path, bool want_description) {
  TiffReader reader;
  read_file_header(reader, path, path);
  TiffHeader header = read_page_header(reader);
  warn_about_further_pages(reader);
  if (want_description) header.description = read_description(reader);
  return header;
}

SampleImage read_tiff(const std::string& path, std::optional<std::string>* description,
                      KindsTaken kinds) {
  TiffReader reader;
  read_file_header(reader, path, path);
  const TiffHeader header = read_page_header(reader);
  refuse_kinds_not_taken(reader.bytes, header, kinds);
  warn_about_further_pages(reader);
  if (description != nullptr) *description = read_description(reader);
  return read_image(reader, header);
}

SampleImage read_tiff_page(const std::string& path, PageLocation page, KindsTaken kinds) {
  TiffReader reader;
  read_file_header(reader, path, page.directory == 0 ? path : page_name(path, page.number));
  if (page.directory != 0) reader.ifd = page.directory;
  const TiffHeader header = read_page_header(reader);
  refuse_kinds_not_taken(reader.bytes, header, kinds);
  return read_image(reader, header);
}

std::vector<TiffPage> read_tiff_pages(const std::string& path) {
  TiffReader reader;
  read_file_header(reader, path, path);
  std::vector<TiffPage> pages;
  std::unordered_set<std::uint64_t> seen;
  for (std::uint64_t ifd = reader.first_ifd; seen.insert(ifd).second;) {
    reader.ifd = ifd;
    const std::int32_t number = static_cast<std::int32_t>(pages.size());
    reader.bytes.name = page_name(path, number);
    if (pages.empty() || is_page(reader)) {
      if (pages.size() == static_cast<std::size_t>(INT32_MAX))
        tiff_error(reader.bytes, "too many pages.");
      pages.push_back({{number, ifd}, read_page_header(reader)});
    }
    ifd = next_directory(reader);
    if (ifd == 0) break;
  }
  return pages;
}

}  // namespace gridshift
