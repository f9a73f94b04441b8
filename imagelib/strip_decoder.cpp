// The buffered TIFF file, the reader's messages, the raw strip byte fetch with
// its budget and fill order, and the uncompressed strip decoder.
#include "imagelib/strip_decoder.h"

#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <cstring>

#include "common/fatal.h"

namespace gridshift {

namespace {

constexpr std::size_t block_size = 64 * 1024;

// Bit n of the index moves to bit 7 - n: index 0x06 has bits 1 and 2 set, which contribute 0x40
// and 0x20, so its entry is 0x60.
constexpr std::array<std::uint8_t, 256> make_bit_reversal_table() {
  std::array<std::uint8_t, 256> table{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    unsigned reversed = 0;
    for (unsigned bit = 0; bit < 8; ++bit) {
      if (byte & (1u << bit)) reversed |= 0x80u >> bit;
    }
    table[byte] = static_cast<std::uint8_t>(reversed);
  }
  return table;
}

// Raw and decoded bytes are the same here, so the budget is also the number of bytes the strip can
// still deliver.
void uncompressed_read_bytes(StripDecoderState& state, std::uint8_t* out, std::size_t count) {
  fetch_raw_bytes(state, out, count, "too few codes.");
}

void uncompressed_end_strip(StripDecoderState& state) {
  // Leftover budget means the strip's byte count exceeds what was read from it; the next
  // begin_raw_strip overwrites the remainder.
  if (state.budget != 0) tiff_warning(*state.bytes, "too many codes");
}

}  // namespace

const std::array<std::uint8_t, 256> bit_reversal_table = make_bit_reversal_table();

void tiff_error(const TiffBytes& bytes, std::string_view message) {
  std::string line = bytes.path;
  line += " : ";
  line += message;
  fatal(line);
}

void tiff_warning(const TiffBytes& bytes, std::string_view message) {
  // A string_view need not end in a null, so the precision bounds what is printed.
  std::fprintf(stderr, "%s : %.*s (warning).\n", bytes.path.c_str(),
               static_cast<int>(message.size()), message.data());
}

void open_tiff_bytes(TiffBytes& bytes, const std::string& path) {
  // Set before the open because tiff_error takes the path from here.
  bytes.path = path;
  bytes.file.reset(std::fopen(path.c_str(), "rb"));
  if (!bytes.file) {
    fatal_if_out_of_memory(errno);
    tiff_error(bytes, "file not found.");
  }
  bytes.block.resize(block_size);
  bytes.block_next = 0;
  bytes.block_end = 0;
  bytes.block_offset = 0;
  bytes.seek_failed = false;
}

void seek_to(TiffBytes& bytes, std::uint64_t offset) {
  // The end of the block counts as inside it: the stream already stands there, so the next read
  // just refills. With block_offset 65536 and block_end 100, offsets 65536 to 65636 need no seek.
  if (offset >= bytes.block_offset && offset - bytes.block_offset <= bytes.block_end) {
    bytes.block_next = static_cast<std::size_t>(offset - bytes.block_offset);
    return;
  }
  bytes.block_next = 0;
  bytes.block_end = 0;
  bytes.block_offset = offset;
  bytes.seek_failed = fseeko(bytes.file.get(), static_cast<off_t>(offset), SEEK_SET) != 0;
}

bool refill_block(TiffBytes& bytes) {
  if (bytes.seek_failed) return false;
  // Must use the old block_end before fread replaces it, or block_offset would no longer match
  // block[0].
  bytes.block_offset += bytes.block_end;
  bytes.block_next = 0;
  bytes.block_end = std::fread(bytes.block.data(), 1, bytes.block.size(), bytes.file.get());
  return bytes.block_end != 0;
}

std::size_t copy_file_bytes(TiffBytes& bytes, std::uint8_t* out, std::size_t count) {
  std::size_t copied = 0;
  while (copied < count) {
    if (bytes.block_next == bytes.block_end && !refill_block(bytes)) break;
    const std::size_t take = std::min(count - copied, bytes.block_end - bytes.block_next);
    std::memcpy(out + copied, bytes.block.data() + bytes.block_next, take);
    bytes.block_next += take;
    copied += take;
  }
  return copied;
}

void begin_raw_strip(StripDecoderState& state, std::uint32_t offset, std::uint32_t count) {
  seek_to(*state.bytes, offset);
  state.budget = count;
}

void fetch_raw_bytes(StripDecoderState& state, std::uint8_t* out, std::size_t count,
                     std::string_view too_few) {
  // With budget 3 and count 5, three bytes are copied and the budget drops to 0 before too_few is
  // raised. If the file ends within those three, the end-of-file error comes first, as it would
  // with single-byte reads.
  const std::size_t available = std::min<std::size_t>(count, state.budget);
  if (copy_file_bytes(*state.bytes, out, available) != available) {
    tiff_error(*state.bytes, "unexpected end of file.");
  }
  state.budget -= static_cast<std::uint32_t>(available);
  if (state.reverse_bits) {
    for (std::size_t i = 0; i < available; ++i) out[i] = bit_reversal_table[out[i]];
  }
  if (available != count) tiff_error(*state.bytes, too_few);
}

const StripDecoder uncompressed_decoder = {begin_raw_strip, uncompressed_read_bytes,
                                           uncompressed_end_strip};

}  // namespace gridshift
