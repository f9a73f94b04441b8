#include "imagelib/tiff_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unit/tiff_test_files.h"

namespace gridshift {
namespace {

using test::kAscii;
using test::kLong;
using test::kShort;
using test::strip_image;
using test::strips_image;
using test::TiffFileBuilder;
using test::write_temp_file;

std::vector<std::uint16_t> all_samples(const SampleImage& image) {
  std::vector<std::uint16_t> samples;
  for (std::int32_t r = 0; r < image.height; ++r) {
    samples.insert(samples.end(), image.row(r), image.row(r) + image.width);
  }
  return samples;
}

// A regular expression matching exactly text followed by a newline.
std::string exactly(const std::string& text) {
  std::string pattern = "^";
  for (char c : text) {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) pattern += '\\';
    pattern += c;
  }
  return pattern + "\n$";
}

std::string read_warnings(const std::string& path) {
  ::testing::internal::CaptureStderr();
  read_tiff(path);
  return ::testing::internal::GetCapturedStderr();
}

TEST(TiffReader, ReadsUncompressed8BitsInBothByteOrders) {
  for (bool big_endian : {false, true}) {
    const std::string path =
        write_temp_file(strip_image(3, 2, 8, {1, 2, 3, 250, 251, 252}, 1, big_endian).build());
    const SampleImage image = read_tiff(path);
    EXPECT_EQ(image.width, 3);
    EXPECT_EQ(image.height, 2);
    EXPECT_EQ(image.bits, 8);
    EXPECT_EQ(all_samples(image), (std::vector<std::uint16_t>{1, 2, 3, 250, 251, 252}));
  }
}

TEST(TiffReader, Assembles16BitSamplesInTheFileByteOrder) {
  const std::vector<std::uint8_t> strip = {0x01, 0x02, 0xFF, 0xFE};
  const SampleImage little = read_tiff(write_temp_file(strip_image(2, 1, 16, strip).build()));
  EXPECT_EQ(all_samples(little), (std::vector<std::uint16_t>{513, 0xFEFF}));
  const SampleImage big = read_tiff(write_temp_file(strip_image(2, 1, 16, strip, 1, true).build()));
  EXPECT_EQ(all_samples(big), (std::vector<std::uint16_t>{258, 0xFFFE}));
}

TEST(TiffReader, HeaderOnlyReadIgnoresTheDecodingTags) {
  TiffFileBuilder file = strip_image(5, 4, 12, {}, 7);
  file.remove(262);
  file.set_short(284, 2);
  const TiffHeader header = read_tiff_header(write_temp_file(file.build()));
  EXPECT_EQ(header.width, 5);
  EXPECT_EQ(header.height, 4);
  EXPECT_EQ(header.bits, 12);
  EXPECT_FALSE(header.description.has_value());
}

TEST(TiffReader, WarnsAboutBytesLeftInAnUncompressedStrip) {
  const std::string path = write_temp_file(strip_image(2, 3, 8, {1, 2, 3, 4, 5, 6, 7, 8}).build());
  EXPECT_EQ(read_warnings(path), path + " : too many codes (warning).\n");
}

TEST(TiffReaderDeath, RefusesAShortUncompressedStrip) {
  const std::string path = write_temp_file(strip_image(2, 3, 8, {1, 2, 3, 4, 5}).build());
  EXPECT_EXIT(read_tiff(path), ::testing::ExitedWithCode(1), exactly(path + " : too few codes."));
}

}  // namespace
}  // namespace gridshift
