// The numbers of the TIFF format that the reader and the writer use: header,
// tags, field types, tag values, and the LZW codes.
#pragma once

#include <cstdint>

namespace gridshift {

// Header: byte order mark "II" (little-endian) or "MM" (big-endian), the
// number 42, the offset of the first image file directory.
inline constexpr std::uint16_t tiff_magic_number = 42;

// Tags.
inline constexpr std::uint16_t tag_image_width = 256;
inline constexpr std::uint16_t tag_image_length = 257;
inline constexpr std::uint16_t tag_bits_per_sample = 258;
inline constexpr std::uint16_t tag_compression = 259;
inline constexpr std::uint16_t tag_photometric = 262;
inline constexpr std::uint16_t tag_fill_order = 266;
inline constexpr std::uint16_t tag_image_description = 270;
inline constexpr std::uint16_t tag_strip_offsets = 273;
inline constexpr std::uint16_t tag_samples_per_pixel = 277;
inline constexpr std::uint16_t tag_rows_per_strip = 278;
inline constexpr std::uint16_t tag_strip_byte_counts = 279;
inline constexpr std::uint16_t tag_planar_configuration = 284;
inline constexpr std::uint16_t tag_predictor = 317;
inline constexpr std::uint16_t tag_sample_format = 339;

// Field types of the directory entries (0 is no type: a tag not found).
inline constexpr std::uint16_t type_none = 0;
inline constexpr std::uint16_t type_ascii = 2;
inline constexpr std::uint16_t type_short = 3;
inline constexpr std::uint16_t type_long = 4;

// Compression.
inline constexpr std::uint16_t compression_none = 1;
inline constexpr std::uint16_t compression_lzw = 5;
inline constexpr std::uint16_t compression_packbits = 32773;

// PhotometricInterpretation.
inline constexpr std::uint16_t photometric_min_is_white = 0;
inline constexpr std::uint16_t photometric_min_is_black = 1;
inline constexpr std::uint16_t photometric_palette = 3;
inline constexpr std::uint16_t photometric_mask = 4;

// FillOrder: bits of a byte from the most significant (1) or least (2).
inline constexpr std::uint16_t fill_order_msb_first = 1;
inline constexpr std::uint16_t fill_order_lsb_first = 2;

// PlanarConfiguration 1: samples of a pixel together (one sample here).
inline constexpr std::uint16_t planar_contiguous = 1;

// Predictor: none (1), horizontal differencing (2).
inline constexpr std::uint16_t predictor_none = 1;
inline constexpr std::uint16_t predictor_horizontal = 2;

// SampleFormat: unsigned integers (1) are the only samples read.
inline constexpr std::uint16_t sample_format_unsigned = 1;

// LZW: codes 0 .. 255 stand for their byte, then the clear code and the
// end-of-information code; the table grows from 258 up to 4095, codes from 9
// to 12 bits wide.
inline constexpr std::uint16_t lzw_code_clear = 256;
inline constexpr std::uint16_t lzw_code_end = 257;
inline constexpr std::uint16_t lzw_first_free_code = 258;
inline constexpr std::uint16_t lzw_table_size = 4096;
inline constexpr std::int32_t lzw_narrowest_code = 9;
inline constexpr std::int32_t lzw_widest_code = 12;

}  // namespace gridshift
