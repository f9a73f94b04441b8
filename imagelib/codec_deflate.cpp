// Deflate strips (Compression 8, and 32946, the number it had before): each
// strip is one zlib stream (RFC 1950: a two-byte header, deflate blocks, an
// Adler-32 checksum), inflated whole by libdeflate.
//
// The reader asks for all the decoded bytes of a strip at once, so the
// strip's compressed bytes (in the file block, or read into a buffer) are
// inflated straight into the caller's memory. A stream that would give more bytes than the rows
// take is inflated again into a buffer with room for any last deflate block (a stored block holds
// at most 65535 bytes, a match 258), so every byte the rows take is known, and the rest is
// reported; so are bytes left after the stream's end.
#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "common/allocate.h"
#include "imagelib/codecs.h"

namespace gridshift {

namespace {

// What inflating may produce beyond the bytes asked for before it notices
// that the stream goes on: the largest deflate block that can be refused at
// once for want of room.
constexpr std::size_t beyond_last_block = 65536;

struct DecompressorFree {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// The state of the strip being decoded (one strip at a time per thread).
struct DeflateState {
  std::unique_ptr<libdeflate_decompressor, DecompressorFree> decompressor;
  std::vector<std::uint8_t> compressed;  // the strip's raw bytes
  std::vector<std::uint8_t> spill;       // room for a stream longer than the rows
  bool read = false;                     // the strip's bytes were asked for
  bool data_left = false;                // the stream gives more than the rows took
  bool bytes_left = false;               // raw bytes follow the stream's end
};

thread_local DeflateState deflate;

void deflate_begin_strip(StripBytes& strip, std::uint64_t offset, std::uint64_t count) {
  begin_raw_strip(strip, offset, count);
  deflate.read = false;
  deflate.data_left = false;
  deflate.bytes_left = false;
}

// The strip's raw bytes, through the fill order: where they lie in the file
// block when they all do, else copied into deflate.compressed.
std::span<const std::uint8_t> take_compressed_bytes(StripBytes& strip) {
  TiffBytes& bytes = *strip.bytes;
  const std::uint64_t in_block = bytes.block_end - bytes.block_next;
  if (!strip.reverse_bits && strip.budget <= in_block) {
    const std::size_t count = static_cast<std::size_t>(strip.budget);
    const std::uint8_t* at = bytes.block.data() + bytes.block_next;
    bytes.block_next += count;
    strip.budget = 0;
    return {at, count};
  }
  // A strip that claims more bytes than the file has ends like a short read,
  // before any memory is taken for it.
  if (strip.budget > bytes.file_size) tiff_error(bytes, unexpected_end_of_file);
  const std::size_t count = static_cast<std::size_t>(strip.budget);
  allocate_or_else([&] { deflate.compressed.resize(count); },
                   [&] { tiff_error(bytes, "no allocatable memory for cell."); });
  fetch_raw_bytes(strip, deflate.compressed.data(), count, unexpected_end_of_file);
  return deflate.compressed;
}

libdeflate_decompressor* decompressor(const TiffBytes& bytes) {
  if (!deflate.decompressor) {
    deflate.decompressor.reset(libdeflate_alloc_decompressor());
    if (!deflate.decompressor) tiff_error(bytes, "no allocatable memory for cell.");
  }
  return deflate.decompressor.get();
}

void refuse(const TiffBytes& bytes, libdeflate_result result, std::size_t given,
            std::size_t wanted) {
  if (result == LIBDEFLATE_SUCCESS && given < wanted) {
    tiff_error(bytes, "Deflate unexpected end of data.");
  }
  if (result != LIBDEFLATE_SUCCESS) tiff_error(bytes, "Deflate bad data.");
}

void deflate_read_bytes(StripBytes& strip, std::uint8_t* out, std::size_t count) {
  TiffBytes& bytes = *strip.bytes;
  if (deflate.read) tiff_error(bytes, "Deflate unexpected end of data.");
  deflate.read = true;
  const std::span<const std::uint8_t> compressed = take_compressed_bytes(strip);
  const std::uint8_t* in = compressed.data();
  const std::size_t in_count = compressed.size();
  std::size_t in_used = 0;
  std::size_t given = 0;
  libdeflate_result result = libdeflate_zlib_decompress_ex(decompressor(bytes), in, in_count, out,
                                                           count, &in_used, &given);
  if (result == LIBDEFLATE_INSUFFICIENT_SPACE) {
    // More data than the rows take: inflate again with room for the block
    // that did not fit, so that the rows' bytes all come out.
    const std::size_t room = count + beyond_last_block;
    allocate_or_else([&] { deflate.spill.resize(room); },
                     [&] { tiff_error(bytes, "no allocatable memory for cell."); });
    result = libdeflate_zlib_decompress_ex(decompressor(bytes), in, in_count, deflate.spill.data(),
                                           room, &in_used, &given);
    if (result == LIBDEFLATE_INSUFFICIENT_SPACE) {
      result = LIBDEFLATE_SUCCESS;
      given = room;
      in_used = in_count;
    }
    refuse(bytes, result, given, count);
    std::memcpy(out, deflate.spill.data(), count);
    deflate.data_left = true;
  } else {
    refuse(bytes, result, given, count);
  }
  deflate.bytes_left = in_used < in_count;
}

void deflate_end_strip(StripBytes& strip) {
  if (deflate.data_left) {
    tiff_warning(*strip.bytes, "Deflate too many data");
  } else if (deflate.bytes_left) {
    tiff_warning(*strip.bytes, "Deflate too many code");
  }
}

}  // namespace

const StripDecoder deflate_decoder = {deflate_begin_strip, deflate_read_bytes, deflate_end_strip};

}  // namespace gridshift
