// The numbers of the TIFF format that the reader and the writer use: header,
// tags, field types, tag values, and the LZW codes.
#pragma once

#include <cstdint>

namespace gridshift {

// Header: byte order mark "II" (little-endian) or "MM" (big-endian), the
// number 42, the offset of the first image file directory. A BigTIFF header
// holds 43 instead, then the size of its offsets (8), a 0 and the 64-bit
// offset of the first directory; its directory entries are 20 bytes (tag,
// type, 64-bit count, 8 value bytes) after a 64-bit entry count, and the
// offset of the next directory is 64-bit too.
inline constexpr std::uint16_t tiff_magic_number = 42;
inline constexpr std::uint16_t bigtiff_magic_number = 43;
inline constexpr std::uint16_t bigtiff_offset_size = 8;

// Tags.
inline constexpr std::uint16_t tag_new_subfile_type = 254;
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
inline constexpr std::uint16_t tag_tile_width = 322;
inline constexpr std::uint16_t tag_tile_length = 323;
inline constexpr std::uint16_t tag_tile_offsets = 324;
inline constexpr std::uint16_t tag_tile_byte_counts = 325;
inline constexpr std::uint16_t tag_sample_format = 339;

// Field types of the directory entries (0 is no type: a tag not found).
inline constexpr std::uint16_t type_none = 0;
inline constexpr std::uint16_t type_ascii = 2;
inline constexpr std::uint16_t type_short = 3;
inline constexpr std::uint16_t type_long = 4;
inline constexpr std::uint16_t type_long8 = 16;  // BigTIFF only
inline constexpr std::uint16_t type_ifd8 = 18;   // BigTIFF only: an offset, like LONG8

// Compression.
inline constexpr std::uint16_t compression_none = 1;
inline constexpr std::uint16_t compression_lzw = 5;
inline constexpr std::uint16_t compression_packbits = 32773;
inline constexpr std::uint16_t compression_deflate = 8;          // zlib streams
inline constexpr std::uint16_t compression_deflate_old = 32946;  // the same, an older number

// PhotometricInterpretation.
inline constexpr std::uint16_t photometric_min_is_white = 0;
inline constexpr std::uint16_t photometric_min_is_black = 1;
inline constexpr std::uint16_t photometric_palette = 3;
inline constexpr std::uint16_t photometric_mask = 4;

// FillOrder: bits of a byte from the most significant (1) or least (2).
inline constexpr std::uint16_t fill_order_msb_first = 1;
inline constexpr std::uint16_t fill_order_lsb_first = 2;

// PlanarConfiguration 1: samples of a pixel together; 2: each sample in
// planes of its own. With one sample per pixel both store the same data.
inline constexpr std::uint16_t planar_contiguous = 1;
inline constexpr std::uint16_t planar_separate = 2;

// NewSubfileType bits of an image that is no page of its own: a reduced
// resolution version of another image, or a transparency mask.
inline constexpr std::uint32_t subfile_reduced_resolution = 1;
inline constexpr std::uint32_t subfile_transparency_mask = 4;

// Predictor: none (1), horizontal differencing (2), and for floating-point
// samples the floating-point predictor (3): the bytes of a row's samples
// stored as byte planes, most significant first, and differenced byte by
// byte along the row.
inline constexpr std::uint16_t predictor_none = 1;
inline constexpr std::uint16_t predictor_horizontal = 2;
inline constexpr std::uint16_t predictor_floating_point = 3;

// SampleFormat: unsigned (1) and signed (2) integers, IEEE floating point (3).
inline constexpr std::uint16_t sample_format_unsigned = 1;
inline constexpr std::uint16_t sample_format_signed = 2;
inline constexpr std::uint16_t sample_format_float = 3;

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
