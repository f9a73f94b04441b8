// Writing one image as a single-image TIFF file: host byte order, LZW strips of
// at most 8192 bytes of packed rows, ten (eleven with a description) directory
// entries. Every file written reads back through the suite's reader without a
// warning. A stack of images can also be written as the pages of one file
// (PageFile below), classic TIFF or, when it would end beyond the 32-bit
// offsets, BigTIFF.
//
// Two steps: encoding builds the file's bytes in memory and keeps no state
// of its own (any number of images may be encoded at once, on any threads);
// storing puts those bytes under the file's name (common/file_replacement.h,
// one file at a time). The strips are independent of each other (the LZW
// table starts afresh with every strip), so encode_tiff_on_all_threads spreads
// them over the threads; every way of encoding gives the same bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

namespace gridshift {

// Where the samples of an image come from, one row at a time: row(y, scratch)
// returns the width samples of row y, either from storage of its own or
// written into scratch (room for width samples). Called once per row, from
// the thread that encodes the row's strip.
struct RowSource {
  const void* context = nullptr;
  const std::uint16_t* (*row)(const void* context, std::int32_t y,
                              std::uint16_t* scratch) = nullptr;

  const std::uint16_t* operator()(std::int32_t y, std::uint16_t* scratch) const {
    return row(context, y, scratch);
  }
};

// A RowSource over a callable `const std::uint16_t* fill(std::int32_t y,
// std::uint16_t* scratch)`, which must outlive the source.
template <typename Fill>
RowSource row_source(const Fill& fill) {
  return {&fill,
          [](const void* context, std::int32_t y, std::uint16_t* scratch) -> const std::uint16_t* {
            return (*static_cast<const Fill*>(context))(y, scratch);
          }};
}

// The image to encode. Every sample is below 2^bits.
// REQUIRES: width, height >= 1; 1 <= bits <= 16.
struct TiffImage {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t bits = 0;
  RowSource rows;
  const char* description = nullptr;  // stored when not null
};

// The bytes of a file, in pieces to be written one after the other. The
// vectors keep their capacity when an EncodedTiff is encoded into again, so a
// buffer reused for the images of a stack is allocated once.
// The pieces are the file's head (header and description), its strips in one
// or more pieces, and its tail (the strip arrays and the directory).
struct EncodedTiff {
  std::vector<std::vector<std::uint8_t>> pieces;
  std::vector<std::uint64_t> strip_bytes;  // byte count of each strip
  bool too_large = false;  // beyond the 32-bit offsets of the format: cannot be stored
  // What a page's directory needs besides the strips.
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t bits = 0;
  std::int32_t rows_per_strip = 0;
};

// Encodes the image into `encoded`, strip after strip, in the calling thread.
// Safe to call from several threads at once on different EncodedTiffs.
// Memory that cannot be had ends the program (through fatal, so a task with
// held messages only ends itself) with "<path> : no allocatable memory.";
// path is used for that message only.
void encode_tiff(const char* path, const TiffImage& image, EncodedTiff& encoded);

// The same bytes, the strips encoded on all threads (common/threads.h).
// REQUIRES: not called from inside a parallel task; image.rows callable from
// any thread at once.
void encode_tiff_on_all_threads(const char* path, const TiffImage& image, EncodedTiff& encoded);

// Writes the encoded bytes as the file at path, which they replace only once
// complete (common/file_replacement.h): a failed or interrupted call leaves
// whatever path held before. Failures end the program with
// "<path> : file not stored.\n". REQUIRES: the calling thread is the one
// thread that stores files.
void store_tiff(const char* path, const EncodedTiff& encoded);

// Encodes and stores in one call: rows holds height pointers to width samples
// each, neither changed nor freed. "<path> : no allocatable memory.\n" comes
// before the file is created.
// REQUIRES: width, height >= 1; 1 <= bits <= 16.
void write_tiff(const char* path, std::int32_t width, std::int32_t height, std::int32_t bits,
                std::span<const std::uint16_t* const> rows, const char* description = nullptr);

// The pages of one file, written one after the other as they come and
// placed under the file's name only once the last is written
// (common/file_replacement.h): a failed or interrupted run leaves whatever
// the name held before.
//
// Layout: 16 bytes for the header, then the strips of every page in page
// order, then each page's directory followed by its strip arrays (when it
// has several strips), the directories chained in page order. The header is
// written last, over the first 16 bytes: classic TIFF (8 bytes, the next 8
// unused) when the file ends within classic_limit bytes, else BigTIFF (its
// 16-byte header, 20-byte entries, 64-bit offsets and next-directory
// offsets, LONG8 strip arrays). Host byte order, as for a single image.
struct PageRecord {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t bits = 0;
  std::int32_t rows_per_strip = 0;
  std::uint64_t data_start = 0;            // file offset of the page's first strip
  std::vector<std::uint64_t> strip_bytes;  // byte count of each strip
};

struct PageFile {
  std::string path;
  std::FILE* file = nullptr;
  std::uint64_t end = 0;  // bytes written so far
  // Largest file end of a classic file (the 32-bit offsets); lowered only to
  // test the BigTIFF form with small files.
  std::uint64_t classic_limit = 0xFFFFFFFFu;
  std::vector<PageRecord> pages;
};

// Opens the file that will replace path, its first 16 bytes reserved for the
// header. Failures end the program with "<path> : file not stored.".
// REQUIRES: the thread that stores files; no other replacement open.
void open_page_file(const char* path, PageFile& file);

// Writes the strips of an encoded image as the next page. Failures end the
// program with "<path> : file not stored." (the name keeps what it held).
// REQUIRES: encoded without a description.
void add_page(PageFile& file, const EncodedTiff& encoded);

// Writes the directories and the header and puts the file under its name.
// "<path> : file not stored." on failure (an output that cannot seek back to
// its header included). REQUIRES: at least one page added.
void close_page_file(PageFile& file);

}  // namespace gridshift
