// PackBits strips built byte by byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imagelib/tiff_reader.h"
#include "tests/unit/tiff_test_files.h"

namespace gridshift {
namespace {

using test::strip_image;
using test::strips_image;
using test::TiffFileBuilder;
using test::write_temp_file;

// Fits in 16 bits, as it must, because the builder stores the compression tag as a SHORT.
constexpr std::uint32_t compression_packbits = 32773;

struct Decoded {
  std::vector<std::uint16_t> samples;
  std::string warnings;
};

// Reads the file and returns its samples with whatever the reader wrote to stderr. It suits only
// files that decode: a fatal error would end the test process, so failing strips are covered by
// the death test instead.
Decoded decode(const TiffFileBuilder& file) {
  const std::string path = write_temp_file(file.build());
  ::testing::internal::CaptureStderr();
  const SampleImage image = read_tiff(path);
  std::string warnings = ::testing::internal::GetCapturedStderr();
  const std::string prefix = path + " : ";
  // Taking out the path, which differs for each temporary file, lets the cases compare against
  // fixed message text.
  for (std::size_t at = warnings.find(prefix); at != std::string::npos;
       at = warnings.find(prefix)) {
    warnings.erase(at, prefix.size());
  }
  // Copies from row 0 straight through width * height samples, so it relies on the rows lying one
  // after another. The cast makes the product a size_t computation.
  return {{image.row(0), image.row(0) + static_cast<std::size_t>(image.width) * image.height},
          warnings};
}

// A header n below 128 copies the next n + 1 bytes and one above 128 repeats the next byte 257 - n
// times: 254, 7 gives three sevens. Bytes left over and runs that are too long each warn, but the
// samples are kept.
TEST(TiffPackBits, DecodesRepeatsLiteralsAndSkipsHeader128) {
  struct Case {
    std::vector<std::uint8_t> strip;
    std::uint32_t width, height;
    std::vector<std::uint16_t> samples;
    const char* warnings;
  };
  const std::vector<Case> cases = {
      {{254, 7}, 3, 1, {7, 7, 7}, ""},
      {{2, 1, 2, 3}, 3, 1, {1, 2, 3}, ""},
      {{128, 254, 7, 128, 128, 2, 1, 2, 3}, 6, 1, {7, 7, 7, 1, 2, 3}, ""},
      {{253, 9, 1, 5, 6}, 3, 2, {9, 9, 9, 9, 5, 6}, ""},  // runs go on into the next row
      {{254, 7, 0}, 3, 1, {7, 7, 7}, "MPB too many code (warning).\n"},
      {{254, 7, 128}, 3, 1, {7, 7, 7}, "MPB too many code (warning).\n"},
      {{253, 7}, 3, 1, {7, 7, 7}, "MPB too many data (warning).\n"},
      {{3, 1, 2, 3, 4}, 3, 1, {1, 2, 3}, "MPB too many data (warning).\n"},
  };
  for (const Case& c : cases) {
    const Decoded decoded =
        decode(strip_image(c.width, c.height, 8, c.strip, compression_packbits));
    EXPECT_EQ(decoded.samples, c.samples);
    EXPECT_EQ(decoded.warnings, c.warnings);
  }
}

TEST(TiffPackBits, RunsNeverContinueIntoTheNextStrip) {
  // 253 repeats the 4 four times, yet a strip holds one row of two samples. The two surplus values
  // are dropped and the second row still starts at 8.
  const Decoded decoded =
      decode(strips_image(2, 2, 8, {{253, 4}, {1, 8, 9}}, 1, compression_packbits));
  EXPECT_EQ(decoded.samples, (std::vector<std::uint16_t>{4, 4, 8, 9}));
  EXPECT_EQ(decoded.warnings, "MPB too many data (warning).\n");
}

TEST(TiffPackBits, FeedsSixteenBitAndPackedSamplesWithFillOrder) {
  // Runs count bytes, not samples: 255, 1 gives the two bytes 01 01, which make one 16-bit sample.
  EXPECT_EQ(decode(strip_image(2, 1, 16, {255, 1, 255, 2}, compression_packbits, true)).samples,
            (std::vector<std::uint16_t>{0x0101, 0x0202}));
  TiffFileBuilder reversed =
      strip_image(4, 1, 4, {0x80, 0x80, 0x48}, compression_packbits);  // 1, 0x01, 0x12
  // The bits are reversed before the headers are interpreted: 0x80 becomes 1, a literal of two
  // bytes. Unreversed it would be 128, which is skipped.
  reversed.set_short(266, 2);
  EXPECT_EQ(decode(reversed).samples, (std::vector<std::uint16_t>{0, 1, 1, 2}));
}

TEST(TiffPackBitsDeath, AShortStripEndsTheRead) {
  // Four bytes are needed. The strips yield three, promise six but hold two, hold just a skipped
  // header, or are empty.
  for (const std::vector<std::uint8_t>& strip :
       std::vector<std::vector<std::uint8_t>>{{254, 7}, {5, 1, 2}, {128}, {}}) {
    const std::string path =
        write_temp_file(strip_image(4, 1, 8, strip, compression_packbits).build());
    EXPECT_EXIT(read_tiff(path), ::testing::ExitedWithCode(1),
                "^" + path + " : MPB too few codes\\.\n$");
  }
}

}  // namespace
}  // namespace gridshift
