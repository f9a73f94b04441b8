// The byte level of the TIFF reader: an open TIFF file read in 64 KiB blocks,
// the reader's error and warning lines, and the strip decoders (uncompressed,
// LZW, PackBits) behind one small `StripDecoder` interface.
//
// Every decoder takes the raw bytes of a strip through the fill-order
// translation and within the strip's byte budget (the byte count of its
// StripByteCounts entry); it never reads past the budget. Errors end the
// program through fatal with "<path> : <message>"; warnings print
// "<path> : <message> (warning).\n" on standard error and decoding goes on.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace gridshift {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// An open TIFF file read through a block buffer. The file position of the
// stream is always block_offset + block_end.
struct TiffBytes {
  std::string path;                                // named in every message
  std::unique_ptr<std::FILE, FileCloser> file;     // opened in binary mode
  std::vector<std::uint8_t> block;                 // the block read last
  std::size_t block_next = 0;                      // index of the next byte in block
  std::size_t block_end = 0;                       // valid bytes in block
  std::uint64_t block_offset = 0;                  // file offset of block[0]
  bool seek_failed = false;                        // the stream cannot be positioned: no more bytes
  bool big_endian = false;                         // "MM" file
};

// Ends the program with "<path> : <message>" through fatal.
[[noreturn]] void tiff_error(const TiffBytes& bytes, std::string_view message);
// Prints "<path> : <message> (warning).\n" on standard error.
void tiff_warning(const TiffBytes& bytes, std::string_view message);

// Opens path for reading ("file not found." when it cannot be opened).
void open_tiff_bytes(TiffBytes& bytes, const std::string& path);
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
    tiff_error(bytes, "unexpected end of file.");
  }
  return bytes.block[bytes.block_next++];
}

// Longest string that a table of 12-bit LZW codes can hold: 4096 - 257.
inline constexpr std::size_t lzw_longest_string = 3839;

// One code of the LZW table.
struct LzwEntry {
  std::uint64_t start = 0;   // where its string was handed out among the decoded bytes
  std::uint16_t prefix = 0;  // the code whose string this one extends by one byte
  std::uint16_t length = 0;  // the length of its string (bytes: 1)
  std::uint8_t suffix = 0;   // the byte it appends
  std::uint8_t first = 0;    // the first byte of its string (bytes: themselves)
};

// LZW state of the current strip. Codes 0 .. 255 stand for their byte, 256 is
// the clear code, 257 the end code; the table holds codes 258 .. 4095.
//
// Raw bytes are taken into the bit buffer several at a time, as far as the
// file block and the strip's budget allow; bit_count counts the buffered bits
// not yet used. A reader taking raw bytes one at a time, only when a code
// needs them, would have taken bit_count / 8 bytes fewer and hold
// bit_count % 8 unused bits: the end of a strip is judged as that reader
// would judge it.
struct LzwState {
  std::uint64_t bit_buffer = 0;      // raw bytes shifted in at the low end
  std::int32_t bit_count = 0;        // unused bits at the low end of bit_buffer
  std::int32_t code_width = 9;       // 9 .. 12
  std::uint32_t code_mask = 511;     // 2^code_width - 1
  std::uint16_t previous_code = 256; // 256: just after a clear code or at the strip start
  std::uint16_t next_free_code = 258;
  std::uint64_t delivered = 0;       // decoded bytes of the strip handed out so far
  std::uint64_t previous_start = 0;  // where the previous code's string starts among them
  LzwEntry table[4096] = {};         // entries 0 .. 255 are the bytes themselves
  std::uint8_t held[lzw_longest_string] = {};  // a string that a read ended inside, last byte first
  std::uint32_t pending = 0;         // its bytes not yet delivered: held[pending - 1] is next
};

// PackBits state of the current strip.
struct PackBitsState {
  std::int32_t run = 0;        // > 0: literal bytes still to copy; < 0: minus repeats still due; 0: a header is next
  std::uint8_t repeated = 0;   // the byte of the current repeat run
};

// What every decoder works on: the file, the budget of the current strip and
// the fill order, plus each codec's own state.
struct StripDecoderState {
  TiffBytes* bytes = nullptr;
  std::uint32_t budget = 0;       // bytes of the current strip not yet taken from the file
  bool reverse_bits = false;      // FillOrder 2: every raw strip byte is bit-reversed
  LzwState lzw;
  PackBitsState packbits;
};

// One compression method. read_bytes delivers the next count decoded bytes of
// the strip, exactly as count single-byte reads would (same errors at the same
// byte).
struct StripDecoder {
  void (*begin_strip)(StripDecoderState& state, std::uint32_t offset, std::uint32_t count);
  void (*read_bytes)(StripDecoderState& state, std::uint8_t* out, std::size_t count);
  void (*end_strip)(StripDecoderState& state);
};

extern const StripDecoder uncompressed_decoder;  // Compression 1
extern const StripDecoder lzw_decoder;           // Compression 5
extern const StripDecoder packbits_decoder;      // Compression 32773

// Shared by the decoders: seeks to the strip and sets its budget.
void begin_raw_strip(StripDecoderState& state, std::uint32_t offset, std::uint32_t count);

// Every byte with its bits in reverse order (bit 0 becomes bit 7): FillOrder 2.
extern const std::array<std::uint8_t, 256> bit_reversal_table;

// The next raw byte of the strip through the fill order; too_few is the
// decoder's message when the budget is spent.
inline std::uint8_t fetch_raw_byte(StripDecoderState& state, std::string_view too_few) {
  if (state.budget == 0) tiff_error(*state.bytes, too_few);
  --state.budget;
  const std::uint8_t byte = next_file_byte(*state.bytes);
  return state.reverse_bits ? bit_reversal_table[byte] : byte;
}

// count raw bytes as count calls of fetch_raw_byte would give them.
void fetch_raw_bytes(StripDecoderState& state, std::uint8_t* out, std::size_t count,
                     std::string_view too_few);

}  // namespace gridshift
