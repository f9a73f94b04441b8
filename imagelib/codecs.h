// The strip codecs of the TIFF files: decoders (uncompressed, LZW, PackBits,
// Deflate) behind one small StripDecoder interface for the reader, and the
// LZW encoder of the writer beside the LZW decoder. Each codec lives in one
// file (codec_*.cpp) with its state private to it. A tile is decoded exactly
// as a strip is.
//
// Every decoder takes the raw bytes of a strip through the fill-order
// translation and within the strip's byte budget (the byte count of its
// StripByteCounts entry); it never reads past the budget. Errors end the
// program through tiff_error; warnings go through tiff_warning and decoding
// goes on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/bits.h"
#include "imagelib/tiff_bytes.h"

namespace gridshift {

// The raw bytes of the strip being decoded.
struct StripBytes {
  TiffBytes* bytes = nullptr;
  std::uint64_t budget = 0;   // bytes of the strip not yet taken from the file
  bool reverse_bits = false;  // FillOrder 2: every raw strip byte is bit-reversed
};

// One compression method. read_bytes delivers the next count decoded bytes of
// the strip, exactly as count single-byte reads would (same errors at the same
// byte). A decoder keeps its state between the calls for one strip (per
// thread), so strips are decoded one at a time. The reader asks for all the
// decoded bytes of a strip in one read_bytes call, which the Deflate decoder
// needs (it inflates a whole strip at once). read_bytes writes only
// out[0 .. count - 1], but any of them, not only the ones delivered before an
// error. The LZW decoder's strings lie in the bytes it delivered: a strip
// read in several calls keeps the bytes its table still needs (up to a few
// MB, std::bad_alloc when they cannot be had) after each call whose codes
// may go on.
struct StripDecoder {
  void (*begin_strip)(StripBytes& strip, std::uint64_t offset, std::uint64_t count);
  void (*read_bytes)(StripBytes& strip, std::uint8_t* out, std::size_t count);
  void (*end_strip)(StripBytes& strip);
};

extern const StripDecoder uncompressed_decoder;  // Compression 1
extern const StripDecoder lzw_decoder;           // Compression 5
extern const StripDecoder packbits_decoder;      // Compression 32773
extern const StripDecoder deflate_decoder;       // Compression 8 and 32946

// Shared by the decoders: seeks to the strip and sets its budget.
void begin_raw_strip(StripBytes& strip, std::uint64_t offset, std::uint64_t count);

// The next raw byte of the strip through the fill order; too_few is the
// decoder's message when the budget is spent.
inline std::uint8_t fetch_raw_byte(StripBytes& strip, std::string_view too_few) {
  if (strip.budget == 0) tiff_error(*strip.bytes, too_few);
  --strip.budget;
  const std::uint8_t byte = next_file_byte(*strip.bytes);
  return strip.reverse_bits ? reversed_byte(byte) : byte;
}

// count raw bytes as count calls of fetch_raw_byte would give them.
void fetch_raw_bytes(StripBytes& strip, std::uint8_t* out, std::size_t count,
                     std::string_view too_few);

// The LZW encoder, one strip at a time (per thread): codes of 9 to 12 bits,
// most significant bit first, starting with a clear code and ending with the
// end code, the width growing one code early as the decoder expects. Each call
// appends the bytes of the finished codes to out and returns their number, at
// most lzw_encoded_bound(count).
std::size_t lzw_start_strip(std::uint8_t* out);
std::size_t lzw_encode(const std::uint8_t* bytes, std::size_t count, std::uint8_t* out);
std::size_t lzw_finish_strip(std::uint8_t* out);

// Room for what one call writes: at most two 12-bit codes per byte given, and
// the last codes of a strip.
constexpr std::size_t lzw_encoded_bound(std::size_t count) { return 3 * count + 8; }

// What a whole strip of count bytes takes, at most: every byte but the first
// ends at most one code, a clear code comes at most once per 3836 codes, the
// strip adds its first clear code, its last string's code and the end code,
// and no code is wider than 12 bits. Room reserved with this bound is never
// outgrown.
constexpr std::size_t lzw_strip_bound(std::size_t count) {
  const std::size_t codes = count + count / 3836 + 3;
  return (codes * 12 + 7) / 8;
}

}  // namespace gridshift
