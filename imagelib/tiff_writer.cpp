#include "imagelib/tiff_writer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "common/allocate.h"
#include "common/fatal.h"
#include "common/file_replacement.h"
#include "common/threads.h"
#include "imagelib/codecs.h"
#include "imagelib/tiff_format.h"

namespace gridshift {

namespace {

constexpr std::int64_t strip_data_limit = 8192;  // packed row bytes per strip, at most

// Bytes of packed rows handed to the LZW encoder at a time.
constexpr std::size_t row_chunk = 4096;

// The 32-bit offsets of the format: a file must end within them.
constexpr std::uint64_t largest_file = std::numeric_limits<std::uint32_t>::max();

using Bytes = std::vector<std::uint8_t>;

struct Layout {
  std::int64_t bytes_per_row = 0;
  std::int32_t rows_per_strip = 0;
  std::int64_t strips = 0;
};

Layout strip_layout(const TiffImage& image) {
  Layout layout;
  layout.bytes_per_row = (std::int64_t{image.width} * image.bits + 7) / 8;
  layout.rows_per_strip = layout.bytes_per_row > strip_data_limit
                              ? 1
                              : static_cast<std::int32_t>(strip_data_limit / layout.bytes_per_row);
  layout.strips = (std::int64_t{image.height} + layout.rows_per_strip - 1) / layout.rows_per_strip;
  return layout;
}

// The rows of strip j: first .. end - 1.
struct StripRows {
  std::int32_t first;
  std::int32_t end;
};

StripRows strip_rows(const TiffImage& image, const Layout& layout, std::int64_t strip) {
  const std::int64_t first = strip * layout.rows_per_strip;
  const std::int64_t end = std::min<std::int64_t>(first + layout.rows_per_strip, image.height);
  return {static_cast<std::int32_t>(first), static_cast<std::int32_t>(end)};
}

// Room that strips first .. end - 1 never outgrow.
std::size_t strips_bound(const TiffImage& image, const Layout& layout, std::int64_t first,
                         std::int64_t end) {
  std::size_t bound = 0;
  for (std::int64_t strip = first; strip < end; ++strip) {
    const StripRows rows = strip_rows(image, layout, strip);
    bound += lzw_strip_bound(static_cast<std::size_t>(layout.bytes_per_row) *
                             static_cast<std::size_t>(rows.end - rows.first));
  }
  return bound;
}

// ---- bytes in host order, as the header names it ----

void put_bytes(Bytes& out, const void* data, std::size_t count) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  out.insert(out.end(), bytes, bytes + count);
}

void put_u16(Bytes& out, std::uint16_t value) { put_bytes(out, &value, sizeof value); }
void put_u32(Bytes& out, std::uint32_t value) { put_bytes(out, &value, sizeof value); }

// ---- strips ----

// The working room of one thread encoding strips: a row of samples from the
// source, the row's bytes packed, the codes of one encoder call.
struct StripScratch {
  std::vector<std::uint16_t> samples;
  std::array<std::uint8_t, row_chunk> packed;
  std::array<std::uint8_t, lzw_encoded_bound(row_chunk)> encoded;
  Bytes* out = nullptr;

  void put_encoded(std::size_t count) { put_bytes(*out, encoded.data(), count); }
};

// Packs the samples of a row into bytes, row_chunk bytes at a time, and
// encodes them: 8 bits one byte per sample, 16 bits two bytes in host order,
// other widths a bit string most significant bit first, the last byte
// completed with zero bits. The count of packed bytes is a local, so that it
// stays in a register across the byte stores.
void encode_row(StripScratch& scratch, const std::uint16_t* samples, std::int32_t width,
                std::int32_t bits) {
  std::uint8_t* const packed = scratch.packed.data();
  std::size_t count = 0;
  const auto flush = [&] {
    scratch.put_encoded(lzw_encode(packed, count, scratch.encoded.data()));
    count = 0;
  };
  const auto add = [&](std::uint32_t byte) {
    packed[count++] = static_cast<std::uint8_t>(byte);
    if (count == row_chunk) flush();
  };
  if (bits == 8) {
    for (std::int32_t c = 0; c < width; ++c) add(samples[c] & 0xFFu);
  } else if (bits == 16) {
    const bool little = std::endian::native == std::endian::little;
    for (std::int32_t c = 0; c < width; ++c) {
      const std::uint32_t low = samples[c] & 0xFFu;
      const std::uint32_t high = samples[c] >> 8;
      add(little ? low : high);
      add(little ? high : low);
    }
  } else {
    const std::uint32_t mask = (1u << bits) - 1;
    std::uint32_t bit_string = 0;
    std::int32_t string_bits = 0;
    for (std::int32_t c = 0; c < width; ++c) {
      bit_string = (bit_string << bits) | (samples[c] & mask);
      string_bits += bits;
      while (string_bits >= 8) {
        string_bits -= 8;
        add((bit_string >> string_bits) & 0xFFu);
      }
    }
    if (string_bits > 0) add((bit_string << (8 - string_bits)) & 0xFFu);
  }
  flush();
}

// Appends strips first .. end - 1 to out, each with its byte count in
// strip_bytes. The LZW encoder's state is the calling thread's own.
void encode_strips(const TiffImage& image, const Layout& layout, std::int64_t first,
                   std::int64_t end, Bytes& out, std::span<std::uint64_t> strip_bytes) {
  StripScratch scratch;
  scratch.samples.resize(static_cast<std::size_t>(image.width));
  scratch.out = &out;
  for (std::int64_t strip = first; strip < end; ++strip) {
    const std::size_t start = out.size();
    scratch.put_encoded(lzw_start_strip(scratch.encoded.data()));
    const StripRows rows = strip_rows(image, layout, strip);
    for (std::int32_t r = rows.first; r < rows.end; ++r) {
      encode_row(scratch, image.rows(r, scratch.samples.data()), image.width, image.bits);
    }
    scratch.put_encoded(lzw_finish_strip(scratch.encoded.data()));
    strip_bytes[static_cast<std::size_t>(strip)] = out.size() - start;
  }
}

// ---- header and directory ----

std::uint32_t description_length(const TiffImage& image) {
  return image.description == nullptr
             ? 0
             : static_cast<std::uint32_t>(std::strlen(image.description) + 1);
}

// Byte order mark, 42, the directory offset (set by finish_file) and a
// description longer than 4 bytes, padded to an even length.
void put_head(const TiffImage& image, Bytes& head) {
  std::array<std::uint8_t, 8> start{};  // the directory offset stays 0 here
  std::memcpy(start.data(), std::endian::native == std::endian::little ? "II" : "MM", 2);
  std::memcpy(start.data() + 2, &tiff_magic_number, sizeof tiff_magic_number);
  head.assign(start.begin(), start.end());
  const std::uint32_t length = description_length(image);
  if (length > 4) {
    put_bytes(head, image.description, length);
    if (head.size() % 2 != 0) head.push_back(0);
  }
}

void put_u64(Bytes& out, std::uint64_t value) { put_bytes(out, &value, sizeof value); }

// Classic TIFF: 12-byte entries, 32-bit offsets; BigTIFF: 20-byte entries,
// 64-bit offsets.
enum class TiffForm : std::uint8_t { classic, big };

// A directory entry; the value is left-justified in the entry's value field
// (4 bytes classic, 8 BigTIFF), the rest of the field zero.
void put_entry(Bytes& out, TiffForm form, std::uint16_t tag, std::uint16_t type,
               std::uint64_t count, std::uint64_t value) {
  put_u16(out, tag);
  put_u16(out, type);
  const std::size_t field_bytes = form == TiffForm::classic ? 4 : 8;
  if (form == TiffForm::classic) {
    put_u32(out, static_cast<std::uint32_t>(count));
  } else {
    put_u64(out, count);
  }
  std::size_t value_bytes = 8;
  if (type == type_short) {
    put_u16(out, static_cast<std::uint16_t>(value));
    value_bytes = 2;
  } else if (type == type_long) {
    put_u32(out, static_cast<std::uint32_t>(value));
    value_bytes = 4;
  } else {
    put_u64(out, value);
  }
  out.insert(out.end(), field_bytes - value_bytes, 0);
}

void put_entry(Bytes& out, std::uint16_t tag, std::uint16_t type, std::uint32_t count,
               std::uint32_t value) {
  put_entry(out, TiffForm::classic, tag, type, count, value);
}

std::uint16_t size_type(std::int32_t size) { return size <= 65535 ? type_short : type_long; }

// Offsets are 32-bit in this format; larger ones only occur in a file marked
// too large, which is never stored.
std::uint32_t offset32(std::uint64_t position) { return static_cast<std::uint32_t>(position); }

// The tail after the strips (a pad byte to an even offset, the strip arrays
// when there are several strips, the directory) and the directory offset in
// the head; marks the file too large when it ends beyond 32-bit offsets.
void finish_file(const TiffImage& image, const Layout& layout, EncodedTiff& encoded, Bytes& tail) {
  tail.clear();
  Bytes& head = encoded.pieces.front();
  const std::uint64_t data_start = head.size();
  std::uint64_t position = data_start;
  for (const std::uint64_t count : encoded.strip_bytes) position += count;
  if (position % 2 != 0) tail.push_back(0);
  position += tail.size();

  std::uint32_t offsets_value = offset32(data_start);
  std::uint32_t counts_value = offset32(encoded.strip_bytes.front());
  if (layout.strips > 1) {
    offsets_value = offset32(position);
    std::uint64_t offset = data_start;
    for (const std::uint64_t count : encoded.strip_bytes) {
      put_u32(tail, offset32(offset));
      offset += count;
    }
    counts_value = offset32(position + 4 * encoded.strip_bytes.size());
    for (const std::uint64_t count : encoded.strip_bytes) put_u32(tail, offset32(count));
    position += 8 * encoded.strip_bytes.size();
  }

  const std::uint32_t ifd_offset = offset32(position);
  const std::uint32_t strips = static_cast<std::uint32_t>(layout.strips);
  const std::uint32_t length = description_length(image);
  put_u16(tail, length > 0 ? 11 : 10);
  put_entry(tail, tag_image_width, size_type(image.width), 1,
            static_cast<std::uint32_t>(image.width));
  put_entry(tail, tag_image_length, size_type(image.height), 1,
            static_cast<std::uint32_t>(image.height));
  put_entry(tail, tag_bits_per_sample, type_short, 1, static_cast<std::uint32_t>(image.bits));
  put_entry(tail, tag_compression, type_short, 1, compression_lzw);
  // 1 bit: white is zero.
  put_entry(tail, tag_photometric, type_short, 1,
            image.bits == 1 ? photometric_min_is_white : photometric_min_is_black);
  if (length > 0) {
    put_u16(tail, tag_image_description);
    put_u16(tail, type_ascii);
    put_u32(tail, length);
    if (length > 4) {
      put_u32(tail, 8);
    } else {
      std::array<char, 4> text{};
      std::memcpy(text.data(), image.description, length);
      put_bytes(tail, text.data(), text.size());
    }
  }
  put_entry(tail, tag_strip_offsets, type_long, strips, offsets_value);
  put_entry(tail, tag_samples_per_pixel, type_short, 1, 1);
  put_entry(tail, tag_rows_per_strip, type_short, 1,
            static_cast<std::uint32_t>(layout.rows_per_strip));
  put_entry(tail, tag_strip_byte_counts, type_long, strips, counts_value);
  put_entry(tail, tag_planar_configuration, type_short, 1, planar_contiguous);
  put_u32(tail, 0);  // no further image

  std::uint64_t end = data_start + tail.size();
  for (const std::uint64_t count : encoded.strip_bytes) end += count;
  encoded.too_large = end > largest_file;
  std::memcpy(head.data() + 4, &ifd_offset, sizeof ifd_offset);
}

[[noreturn]] void no_memory(const char* path) {
  fatal(std::string(path) + " : no allocatable memory.");
}

// The pieces of a file of `bands` strip pieces: head, bands, tail.
void shape_pieces(EncodedTiff& encoded, const TiffImage& image, const Layout& layout,
                  std::size_t bands) {
  encoded.pieces.resize(bands + 2);
  encoded.strip_bytes.assign(static_cast<std::size_t>(layout.strips), 0);
  encoded.too_large = false;
  encoded.width = image.width;
  encoded.height = image.height;
  encoded.bits = image.bits;
  encoded.rows_per_strip = layout.rows_per_strip;
}

}  // namespace

void encode_tiff(const char* path, const TiffImage& image, EncodedTiff& encoded) {
  allocate_or_else(
      [&] {
        const Layout layout = strip_layout(image);
        shape_pieces(encoded, image, layout, 1);
        put_head(image, encoded.pieces[0]);
        Bytes& strips = encoded.pieces[1];
        strips.clear();
        strips.reserve(strips_bound(image, layout, 0, layout.strips));
        encode_strips(image, layout, 0, layout.strips, strips, encoded.strip_bytes);
        finish_file(image, layout, encoded, encoded.pieces[2]);
      },
      [&] { no_memory(path); });
}

void encode_tiff_on_all_threads(const char* path, const TiffImage& image, EncodedTiff& encoded) {
  const Layout layout = strip_layout(image);
  // A few bands of consecutive strips per thread, so that strips of unequal
  // cost still share out evenly.
  const std::size_t bands = static_cast<std::size_t>(
      std::min<std::int64_t>(layout.strips, 4 * std::int64_t{thread_count()}));
  if (bands <= 1) {
    encode_tiff(path, image, encoded);
    return;
  }
  const auto band_first = [&](std::size_t band) {
    return static_cast<std::int64_t>(band) * layout.strips / static_cast<std::int64_t>(bands);
  };
  allocate_or_else(
      [&] {
        shape_pieces(encoded, image, layout, bands);
        put_head(image, encoded.pieces[0]);
        for (std::size_t band = 0; band < bands; ++band) {
          Bytes& piece = encoded.pieces[1 + band];
          piece.clear();
          piece.reserve(strips_bound(image, layout, band_first(band), band_first(band + 1)));
        }
      },
      [&] { no_memory(path); });
  std::atomic<bool> out_of_memory{false};
  parallel_for(bands, [&](std::size_t band, int) {
    allocate_or_else(
        [&] {
          encode_strips(image, layout, band_first(band), band_first(band + 1),
                        encoded.pieces[1 + band], encoded.strip_bytes);
        },
        [&] { out_of_memory.store(true, std::memory_order_relaxed); });
  });
  if (out_of_memory.load(std::memory_order_relaxed)) no_memory(path);
  allocate_or_else([&] { finish_file(image, layout, encoded, encoded.pieces.back()); },
                   [&] { no_memory(path); });
}

void store_tiff(const char* path, const EncodedTiff& encoded) {
  const std::string not_stored = std::string(path) + " : file not stored.";
  if (encoded.too_large) fatal(not_stored);
  std::FILE* const file = open_replacement(path);
  if (file == nullptr) fatal(not_stored);
  // The pieces are whole blocks of the file: each goes straight to it, so
  // that a failed write shows at once.
  std::setvbuf(file, nullptr, _IONBF, 0);
  for (const Bytes& piece : encoded.pieces) {
    if (!piece.empty() && std::fwrite(piece.data(), 1, piece.size(), file) != piece.size()) {
      abandon_replacement(file);
      fatal(not_stored);
    }
  }
  if (!commit_replacement(file)) fatal(not_stored);
}

void write_tiff(const char* path, std::int32_t width, std::int32_t height, std::int32_t bits,
                std::span<const std::uint16_t* const> rows, const char* description) {
  const auto stored_row = [&](std::int32_t y, std::uint16_t*) { return rows[y]; };
  const TiffImage image{width, height, bits, row_source(stored_row), description};
  EncodedTiff encoded;
  encode_tiff(path, image, encoded);
  store_tiff(path, encoded);
}

// ---- the pages of one file ----

namespace {

constexpr std::uint64_t page_file_head = 16;  // room for either header
constexpr std::uint64_t page_directory_entries = 10;

[[noreturn]] void page_file_not_stored(PageFile& file) {
  if (file.file != nullptr) abandon_replacement(file.file);
  file.file = nullptr;
  fatal(file.path + " : file not stored.");
}

void write_to_page_file(PageFile& file, const void* data, std::size_t count) {
  if (count > 0 && std::fwrite(data, 1, count, file.file) != count) page_file_not_stored(file);
  file.end += count;
}

std::uint64_t word_bytes(TiffForm form) { return form == TiffForm::classic ? 4 : 8; }

// Bytes of a page's directory and the strip arrays after it.
std::uint64_t page_directory_bytes(TiffForm form, const PageRecord& page) {
  const std::uint64_t directory = form == TiffForm::classic ? 2 + 12 * page_directory_entries + 4
                                                            : 8 + 20 * page_directory_entries + 8;
  const std::uint64_t strips = page.strip_bytes.size();
  return directory + (strips > 1 ? 2 * strips * word_bytes(form) : 0);
}

// The directory of a page at `at`, chained to the next at `next` (0 for the
// last page), and its strip arrays right after it.
void put_page_directory(Bytes& out, TiffForm form, const PageRecord& page, std::uint64_t at,
                        std::uint64_t next) {
  const std::uint64_t strips = page.strip_bytes.size();
  const std::uint16_t array_type = form == TiffForm::classic ? type_long : type_long8;
  const std::uint64_t directory_end =
      at + page_directory_bytes(form, page) - (strips > 1 ? 2 * strips * word_bytes(form) : 0);
  std::uint64_t offsets_value = page.data_start;
  std::uint64_t counts_value = page.strip_bytes.front();
  if (strips > 1) {
    offsets_value = directory_end;
    counts_value = directory_end + strips * word_bytes(form);
  }
  if (form == TiffForm::classic) {
    put_u16(out, static_cast<std::uint16_t>(page_directory_entries));
  } else {
    put_u64(out, page_directory_entries);
  }
  put_entry(out, form, tag_image_width, size_type(page.width), 1,
            static_cast<std::uint64_t>(page.width));
  put_entry(out, form, tag_image_length, size_type(page.height), 1,
            static_cast<std::uint64_t>(page.height));
  put_entry(out, form, tag_bits_per_sample, type_short, 1, static_cast<std::uint64_t>(page.bits));
  put_entry(out, form, tag_compression, type_short, 1, compression_lzw);
  put_entry(out, form, tag_photometric, type_short, 1,
            page.bits == 1 ? photometric_min_is_white : photometric_min_is_black);
  put_entry(out, form, tag_strip_offsets, array_type, strips, offsets_value);
  put_entry(out, form, tag_samples_per_pixel, type_short, 1, 1);
  put_entry(out, form, tag_rows_per_strip, type_short, 1,
            static_cast<std::uint64_t>(page.rows_per_strip));
  put_entry(out, form, tag_strip_byte_counts, array_type, strips, counts_value);
  put_entry(out, form, tag_planar_configuration, type_short, 1, planar_contiguous);
  if (form == TiffForm::classic) {
    put_u32(out, static_cast<std::uint32_t>(next));
  } else {
    put_u64(out, next);
  }
  if (strips <= 1) return;
  const auto put_word = [&](std::uint64_t value) {
    if (form == TiffForm::classic) {
      put_u32(out, static_cast<std::uint32_t>(value));
    } else {
      put_u64(out, value);
    }
  };
  std::uint64_t offset = page.data_start;
  for (const std::uint64_t count : page.strip_bytes) {
    put_word(offset);
    offset += count;
  }
  for (const std::uint64_t count : page.strip_bytes) put_word(count);
}

// Where the first directory starts in the given form: after the strips,
// padded to an even offset (classic) or a multiple of 8 (BigTIFF).
std::uint64_t first_directory(TiffForm form, std::uint64_t strips_end) {
  const std::uint64_t align = form == TiffForm::classic ? 2 : 8;
  return (strips_end + align - 1) / align * align;
}

// The end of the file when its directories are written in the given form.
std::uint64_t page_file_end(TiffForm form, const PageFile& file) {
  std::uint64_t end = first_directory(form, file.end);
  for (const PageRecord& page : file.pages) end += page_directory_bytes(form, page);
  return end;
}

void put_page_file_header(Bytes& out, TiffForm form, std::uint64_t first) {
  out.assign(page_file_head, 0);
  std::memcpy(out.data(), std::endian::native == std::endian::little ? "II" : "MM", 2);
  if (form == TiffForm::classic) {
    const std::uint32_t first32 = static_cast<std::uint32_t>(first);
    std::memcpy(out.data() + 2, &tiff_magic_number, sizeof tiff_magic_number);
    std::memcpy(out.data() + 4, &first32, sizeof first32);
  } else {
    const std::uint16_t zero = 0;
    std::memcpy(out.data() + 2, &bigtiff_magic_number, sizeof bigtiff_magic_number);
    std::memcpy(out.data() + 4, &bigtiff_offset_size, sizeof bigtiff_offset_size);
    std::memcpy(out.data() + 6, &zero, sizeof zero);
    std::memcpy(out.data() + 8, &first, sizeof first);
  }
}

}  // namespace

void open_page_file(const char* path, PageFile& file) {
  file.path = path;
  file.pages.clear();
  file.end = 0;
  file.file = open_replacement(path);
  if (file.file == nullptr) page_file_not_stored(file);
  std::setvbuf(file.file, nullptr, _IONBF, 0);
  const std::array<std::uint8_t, page_file_head> head{};
  write_to_page_file(file, head.data(), head.size());
}

void add_page(PageFile& file, const EncodedTiff& encoded) {
  PageRecord page;
  allocate_or_else(
      [&] {
        page.strip_bytes = encoded.strip_bytes;
        file.pages.reserve(file.pages.size() + 1);
      },
      [&] { no_memory(file.path.c_str()); });
  page.width = encoded.width;
  page.height = encoded.height;
  page.bits = encoded.bits;
  page.rows_per_strip = encoded.rows_per_strip;
  page.data_start = file.end;
  // The strips: every piece between the head and the tail.
  for (std::size_t p = 1; p + 1 < encoded.pieces.size(); ++p) {
    write_to_page_file(file, encoded.pieces[p].data(), encoded.pieces[p].size());
  }
  file.pages.push_back(std::move(page));
}

void close_page_file(PageFile& file) {
  const TiffForm form = page_file_end(TiffForm::classic, file) <= file.classic_limit
                            ? TiffForm::classic
                            : TiffForm::big;
  Bytes bytes;
  const std::uint64_t first = first_directory(form, file.end);
  allocate_or_else([&] { bytes.assign(first - file.end, 0); },
                   [&] { no_memory(file.path.c_str()); });
  write_to_page_file(file, bytes.data(), bytes.size());
  for (std::size_t k = 0; k < file.pages.size(); ++k) {
    const std::uint64_t at = file.end;
    const std::uint64_t next =
        k + 1 < file.pages.size() ? at + page_directory_bytes(form, file.pages[k]) : 0;
    bytes.clear();
    allocate_or_else([&] { put_page_directory(bytes, form, file.pages[k], at, next); },
                     [&] { no_memory(file.path.c_str()); });
    write_to_page_file(file, bytes.data(), bytes.size());
  }
  put_page_file_header(bytes, form, first);
  if (std::fseek(file.file, 0, SEEK_SET) != 0 ||
      std::fwrite(bytes.data(), 1, bytes.size(), file.file) != bytes.size()) {
    page_file_not_stored(file);
  }
  std::FILE* const done = file.file;
  file.file = nullptr;
  if (!commit_replacement(done)) fatal(file.path + " : file not stored.");
}

}  // namespace gridshift
