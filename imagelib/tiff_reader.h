// Reading the first image of a TIFF file: one sample per pixel, 1 to 16 bits,
// strips stored uncompressed, LZW or PackBits, with or without horizontal
// differencing, in either byte order. Samples come back exactly as stored.
//
// Errors never return: they print "<path> : <message>\n" on standard error and
// exit with status 1. Warnings print "<path> : <message> (warning).\n" and
// reading goes on. Each call keeps its own reader state and frees it on return.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace gridshift {

// An image of width × height unsigned 16-bit samples, stored row by row; row 0
// is the first row of the file.
struct SampleImage {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t bits = 0;  // BitsPerSample of the file, 1 .. 16
  // width × height samples, row-major. Owned, and not zeroed before decoding,
  // so that a file claiming a huge size costs no memory it does not fill.
  std::unique_ptr<std::uint16_t[]> samples;

  const std::uint16_t* row(std::int32_t r) const {
    return samples.get() + static_cast<std::size_t>(r) * static_cast<std::size_t>(width);
  }
  std::uint16_t* row(std::int32_t r) {
    return samples.get() + static_cast<std::size_t>(r) * static_cast<std::size_t>(width);
  }
};

// What the header-only read reports.
struct TiffHeader {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t bits = 0;
  std::optional<std::string> description;  // only when asked for and present as ASCII
};

// Header-only form: size and bits per sample (and the ImageDescription when
// want_description is set), and SampleFormat, whose only accepted value is
// unsigned integer; no other tag is examined.
TiffHeader read_tiff_header(const std::string& path, bool want_description = false);

// Full form: validates the decoding tags and decodes every strip.
// When description is not null it receives the ImageDescription (or nullopt).
SampleImage read_tiff(const std::string& path, std::optional<std::string>* description = nullptr);

}  // namespace gridshift
