// The byte level of the TIFF reader: an open TIFF file read in 64 KiB blocks,
// and the reader's error and warning lines. Errors end the program through
// fatal with "<path> : <message>"; warnings print
// "<path> : <message> (warning).\n" on standard error and reading goes on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/owned_file.h"

namespace gridshift {

// An open TIFF file read through a block buffer. The file position of the
// stream is always block_offset + block_end.
struct TiffBytes {
  std::string path;                 // the file
  std::string name;                 // named in every message: the path, or "<path> page <n>"
  OwnedFile file;                   // opened in binary mode
  std::vector<std::uint8_t> block;  // the block read last
  std::size_t block_next = 0;       // index of the next byte in block
  std::size_t block_end = 0;        // valid bytes in block
  std::uint64_t block_offset = 0;   // file offset of block[0]
  bool seek_failed = false;         // the stream cannot be positioned: no more bytes
  bool big_endian = false;          // "MM" file
  bool bigtiff = false;             // 64-bit offsets and counts
  std::uint64_t file_size = 0;      // bytes of the file when it was opened
};

// The error of a file that ends before its data do.
inline constexpr std::string_view unexpected_end_of_file = "unexpected end of file.";

// Ends the program with "<name> : <message>" through fatal.
[[noreturn]] void tiff_error(const TiffBytes& bytes, std::string_view message);
// Prints "<name> : <message> (warning).\n" on standard error.
void tiff_warning(const TiffBytes& bytes, std::string_view message);

// Opens path for reading ("file not found." when it cannot be opened); name
// is what the messages call it (empty: the path).
void open_tiff_bytes(TiffBytes& bytes, const std::string& path, const std::string& name = {});
// Positions the next byte at offset (from the start of the file).
void seek_to(TiffBytes& bytes, std::uint64_t offset);
// Reads the next block; false at the end of the file.
bool refill_block(TiffBytes& bytes);
// Copies the next count bytes of the file to out; returns how many there were
// before the end of the file (count unless the file ends first).
std::size_t copy_file_bytes(TiffBytes& bytes, std::uint8_t* out, std::size_t count);

// The next byte of the file; "unexpected end of file." when there is none.
inline std::uint8_t next_file_byte(TiffBytes& bytes) {
  if (bytes.block_next == bytes.block_end && !refill_block(bytes)) {
    tiff_error(bytes, unexpected_end_of_file);
  }
  return bytes.block[bytes.block_next++];
}

}  // namespace gridshift
