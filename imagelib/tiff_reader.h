// Reading the pages of TIFF files (classic or BigTIFF, either byte order):
// one sample per pixel, of the kinds of common/sample_kind.h, in strips or
// tiles of any size, stored uncompressed, LZW, PackBits or Deflate, with or
// without horizontal differencing (and the floating-point predictor for
// floating-point samples). A strip or tile whose offset and byte count are
// both 0 (a sparse file) holds zero samples. Samples come back exactly as
// stored.
//
// A file holds one or more pages: the image file directories of its chain,
// less those marked (NewSubfileType) as a reduced-resolution version or a
// transparency mask of another; the first directory is always page 0.
//
// Errors never return: they print "<name> : <message>\n" on standard error
// and exit with status 1. Warnings print "<name> : <message> (warning).\n"
// and reading goes on. The name is the path, or "<path> page <n>" for a page
// located by read_tiff_pages. Each call keeps its own reader state and frees
// it on return.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/sample_kind.h"

namespace gridshift {

// An image of width × height samples, stored row by row; row 0 is the first
// row of the file. The samples are held as holding_of(kind) says, in the one
// array of that holding; the other two stay empty.
struct SampleImage {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t bits = 0;  // BitsPerSample of the file: 1 .. 16, 32 or 64
  SampleFormat format = SampleFormat::unsigned_integer;
  SampleHolding holding = SampleHolding::u16;
  // width × height elements, row-major. Owned, and not zeroed before
  // decoding, so that a file claiming a huge size costs no memory it does
  // not fill.
  std::unique_ptr<std::uint16_t[]> samples;  // holding u16
  std::unique_ptr<float[]> floats;           // holding f32
  std::unique_ptr<double[]> doubles;         // holding f64

  // REQUIRES: holding u16.
  const std::uint16_t* row(std::int32_t r) const { return samples.get() + offset_of(r); }
  std::uint16_t* row(std::int32_t r) { return samples.get() + offset_of(r); }

  // The row in the element type of the holding. REQUIRES: HeldElement<h> of
  // this image's holding.
  template <SampleHolding h>
  const HeldElement<h>* row_of(std::int32_t r) const {
    if constexpr (h == SampleHolding::u16) {
      return samples.get() + offset_of(r);
    } else if constexpr (h == SampleHolding::f32) {
      return floats.get() + offset_of(r);
    } else {
      return doubles.get() + offset_of(r);
    }
  }

  // Sample c of row r in the array of the holding, untyped: for a reader
  // that keeps the holding beside it.
  const void* held_sample(std::int32_t r, std::int32_t c) const {
    const std::size_t at = offset_of(r) + static_cast<std::size_t>(c);
    if (holding == SampleHolding::u16) return samples.get() + at;
    if (holding == SampleHolding::f32) return floats.get() + at;
    return doubles.get() + at;
  }

  std::size_t offset_of(std::int32_t r) const {
    return static_cast<std::size_t>(r) * static_cast<std::size_t>(width);
  }
};

// What the header-only read reports.
struct TiffHeader {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t bits = 0;
  SampleFormat format = SampleFormat::unsigned_integer;
  std::optional<std::string> description;  // only when asked for and present as ASCII
};

// Where a page lies in its file: its number among the file's pages and the
// file offset of its image file directory. The default, directory 0, is the
// first page, found through the file's header and named by the path alone.
struct PageLocation {
  std::int32_t number = 0;
  std::uint64_t directory = 0;
};

// Which sample kinds a full read takes: only the unsigned 1- to 16-bit
// samples held as u16 (what the tools that keep 16-bit samples handle), or
// every kind. A kind not taken is refused as it always was: "bad bits per
// sample." for samples wider than 16 bits, "bad sample format." for signed
// ones of 8 or 16 bits.
enum class KindsTaken : std::uint8_t { u16_only, any };

// Header-only form of the first page: size, bits per sample and sample
// format (and the ImageDescription when want_description is set); no tag of
// the decoding is examined. A file with further pages gets the warning
// "several pages, the first one read".
TiffHeader read_tiff_header(const std::string& path, bool want_description = false);

// Full form of the first page: validates the decoding tags and decodes every
// strip or tile, of the kinds taken. When description is not null it
// receives the ImageDescription (or nullopt). A file with further pages gets
// the warning "several pages, the first one read".
SampleImage read_tiff(const std::string& path, std::optional<std::string>* description = nullptr,
                      KindsTaken kinds = KindsTaken::u16_only);

// Full form of a located page (or, at the default location, the first page,
// with no word about further ones).
SampleImage read_tiff_page(const std::string& path, PageLocation page, KindsTaken kinds);

// A page and its header.
struct TiffPage {
  PageLocation location;
  TiffHeader header;
};

// Every page of a file in file order, the chain of image file directories
// walked once and each page's header read once (header-only, as
// read_tiff_header). A directory met a second time ends the chain.
std::vector<TiffPage> read_tiff_pages(const std::string& path);

}  // namespace gridshift
