/*
 * Serves the bytes of an open file through one block buffer and ends the program or warns under
 * the file's display name. Opening leaves the buffer empty, and the first read fills it. Seeks and
 * refills work out file positions from block_offset and block_end alone, so whatever moves the
 * stream must update both.
 */
#include "imagelib/tiff_bytes.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/fatal.h"
#include "common/held_messages.h"
#include "common/progress.h"

namespace gridshift {

namespace {

constexpr std::size_t block_size = 64 * 1024;

}  // namespace

void tiff_error(const TiffBytes& bytes, std::string_view message) {
  std::string line = bytes.name;
  line += " : ";
  line += message;
  fatal(line);
}

void tiff_warning(const TiffBytes& bytes, std::string_view message) {
  std::string line = bytes.name;
  line += " : ";
  line += message;
  line += " (warning).";
  print_message_line(line);
}

void open_tiff_bytes(TiffBytes& bytes, const std::string& path, const std::string& name) {
  bytes.path = path;
  bytes.name = name.empty() ? path : name;
  bytes.file.reset(std::fopen(path.c_str(), "rb"));
  if (!bytes.file) {
    // errno still holds the reason fopen failed, so this check comes before the general message.
    fatal_if_out_of_memory(errno);
    tiff_error(bytes, "file not found.");
  }
  struct stat status;
  // Only a regular file has a meaningful st_size; otherwise the largest value stands in, which no
  // offset can exceed.
  bytes.file_size = fstat(fileno(bytes.file.get()), &status) == 0 && S_ISREG(status.st_mode)
                        ? static_cast<std::uint64_t>(status.st_size)
                        : UINT64_MAX;
  bytes.block.resize(block_size);
  bytes.block_next = 0;
  bytes.block_end = 0;
  bytes.block_offset = 0;
  bytes.seek_failed = false;
}

void seek_to(TiffBytes& bytes, std::uint64_t offset) {
  // An offset equal to the block's end counts as buffered: the stream already stands there, so the
  // next read simply refills. With block_offset 0 and block_end 65536, seeking to 65536 needs no
  // fseeko.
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
  // Must use the old block_end before fread replaces it. At the end of the file block_end becomes
  // 0, so repeated calls leave the offset unchanged.
  bytes.block_offset += bytes.block_end;
  bytes.block_next = 0;
  bytes.block_end = std::fread(bytes.block.data(), 1, bytes.block.size(), bytes.file.get());
  return bytes.block_end != 0;
}

std::size_t copy_file_bytes(TiffBytes& bytes, std::uint8_t* out, std::size_t count) {
  std::size_t copied = 0;
  while (copied < count) {
    if (bytes.block_next == bytes.block_end && count - copied >= bytes.block.size()) {
      // Whole blocks go straight from the file to out.
      if (bytes.seek_failed) break;
      // Rounds down to whole blocks: 200000 bytes left give 3 blocks, 196608 bytes, and the last
      // 3392 go through the buffer.
      const std::size_t wanted = (count - copied) / bytes.block.size() * bytes.block.size();
      const std::size_t got = std::fread(out + copied, 1, wanted, bytes.file.get());
      // Skips the used-up block and the bytes read past it, leaving an empty buffer at the
      // stream's position.
      bytes.block_offset += bytes.block_end + got;
      bytes.block_next = 0;
      bytes.block_end = 0;
      copied += got;
      if (got < wanted) break;
      continue;
    }
    if (bytes.block_next == bytes.block_end && !refill_block(bytes)) break;
    const std::size_t take = std::min(count - copied, bytes.block_end - bytes.block_next);
    std::memcpy(out + copied, bytes.block.data() + bytes.block_next, take);
    bytes.block_next += take;
    copied += take;
  }
  return copied;
}

}  // namespace gridshift
