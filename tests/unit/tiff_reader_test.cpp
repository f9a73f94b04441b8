/*
 * Builds small TIFF files tag by tag, writes them to temporary files and checks what read_tiff,
 * read_tiff_header and read_tiff_page make of them. Expected samples are written out in the tests,
 * so they can be worked out by hand from the strip bytes. Most refusal tests start from one sound
 * file, change a tag or a few bytes and compare the message. Since the reader ends the process on
 * a refusal, those reads run inside EXPECT_EXIT, with the file written beforehand because its path
 * is part of the message.
 */
#include "imagelib/tiff_reader.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/unit/tiff_test_files.h"

namespace gridshift {
namespace {

using test::field_ascii;
using test::field_long;
using test::field_short;
using test::strip_image;
using test::strips_image;
using test::TiffFileBuilder;
using test::write_temp_file;

// Copies row by row, so it does not rely on the rows lying back to back.
std::vector<std::uint16_t> all_samples(const SampleImage& image) {
  std::vector<std::uint16_t> samples;
  for (std::int32_t r = 0; r < image.height; ++r) {
    samples.insert(samples.end(), image.row(r), image.row(r) + image.width);
  }
  return samples;
}

// A regular expression matching exactly text followed by a newline.
std::string exactly(const std::string& text) {
  // The anchors make additional output a mismatch, so a warning before the message fails the test.
  // The escapes keep the dots of a path from matching other characters.
  std::string pattern = "^";
  for (char c : text) {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) pattern += '\\';
    pattern += c;
  }
  return pattern + "\n$";
}

// The samples are thrown away. A file that the reader refuses would end the process here, so this
// suits files that give warnings at most.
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
  // The first two bytes are 0x0201 = 513 in little-endian order and 0x0102 = 258 in big-endian
  // order; the last two are 0xFEFF and 0xFFFE.
  const std::vector<std::uint8_t> strip = {0x01, 0x02, 0xFF, 0xFE};
  const SampleImage little = read_tiff(write_temp_file(strip_image(2, 1, 16, strip).build()));
  EXPECT_EQ(all_samples(little), (std::vector<std::uint16_t>{513, 0xFEFF}));
  const SampleImage big = read_tiff(write_temp_file(strip_image(2, 1, 16, strip, 1, true).build()));
  EXPECT_EQ(all_samples(big), (std::vector<std::uint16_t>{258, 0xFFFE}));
}

TEST(TiffReader, HeaderOnlyReadIgnoresTheDecodingTags) {
  // The file has no strip data, compression 7, no photometric interpretation and separate planes.
  // A full read would refuse it, but the header read takes the size, the bits and the sample
  // format and passes over the tags changed here.
  TiffFileBuilder file = strip_image(5, 4, 12, {}, 7);
  file.remove(262);
  file.set_short(284, 2);
  const TiffHeader header = read_tiff_header(write_temp_file(file.build()));
  EXPECT_EQ(header.width, 5);
  EXPECT_EQ(header.height, 4);
  EXPECT_EQ(header.bits, 12);
  EXPECT_FALSE(header.description.has_value());
}

TEST(TiffReader, PacksNarrowSamplesMostSignificantBitFirstFromEveryRowStart) {
  // 1 bit, width 10: two bytes a row; sample 0 is bit 7 of the first byte,
  // sample 9 is bit 6 of the second byte.
  const SampleImage ones =
      read_tiff(write_temp_file(strip_image(10, 2, 1, {0x80, 0x40, 0x01, 0xBF}).build()));
  // In the second row 0x01, 0xBF sets samples 7 and 8. The low six bits of 0xBF are set too, but
  // they are padding and belong to no sample.
  EXPECT_EQ(all_samples(ones), (std::vector<std::uint16_t>{1, 0, 0, 0, 0, 0, 0, 0, 0, 1,
                                                           0, 0, 0, 0, 0, 0, 0, 1, 1, 0}));
  const SampleImage twelve =
      read_tiff(write_temp_file(strip_image(2, 1, 12, {0xAB, 0xCD, 0xEF}).build()));
  EXPECT_EQ(all_samples(twelve), (std::vector<std::uint16_t>{0xABC, 0xDEF}));
  // A row of three 3-bit samples takes 9 bits, so two bytes. The first row is 101 011 111, giving
  // 5, 3, 7; the second starts at the third byte, not right after the ninth bit, with 001 011 000.
  const SampleImage three = read_tiff(write_temp_file(
      strip_image(3, 2, 3, {0b10101111, 0b10000000, 0b00101100, 0b00000000}).build()));
  EXPECT_EQ(all_samples(three), (std::vector<std::uint16_t>{5, 3, 7, 1, 3, 0}));
  // One sample of 15 bits leaves the lowest bit of its two bytes unused: 0xFFFE gives 0x7FFF and
  // 0x0002 gives 1.
  const SampleImage fifteen =
      read_tiff(write_temp_file(strip_image(1, 2, 15, {0xFF, 0xFE, 0x00, 0x02}).build()));
  EXPECT_EQ(all_samples(fifteen), (std::vector<std::uint16_t>{0x7FFF, 1}));
}

TEST(TiffReader, FillOrderTwoReversesTheBitsOfStripBytes) {
  TiffFileBuilder file = strip_image(3, 1, 8, {0x80, 0x03, 0x01});
  file.set_short(266, 2);
  EXPECT_EQ(all_samples(read_tiff(write_temp_file(file.build()))),
            (std::vector<std::uint16_t>{1, 0xC0, 0x80}));
}

TEST(TiffReader, HorizontalDifferencingSumsModuloTheSampleRange) {
  // With tag 317 set to 2 a row holds its first sample and then differences: 10, 250, 10 gives 10,
  // 260 - 256 = 4, 14. The second row starts again from its own first sample, 0, and not from 14.
  TiffFileBuilder eight = strip_image(3, 2, 8, {10, 250, 10, 0, 255, 2});
  eight.set_short(317, 2);
  EXPECT_EQ(all_samples(read_tiff(write_temp_file(eight.build()))),
            (std::vector<std::uint16_t>{10, 4, 14, 0, 255, 1}));
  // The 4-bit differences are unpacked before they are summed: 15, then 15 + 1 = 16, which wraps
  // to 0, then 3.
  TiffFileBuilder four = strip_image(3, 1, 4, {0xF1, 0x30});
  four.set_short(317, 2);
  EXPECT_EQ(all_samples(read_tiff(write_temp_file(four.build()))),
            (std::vector<std::uint16_t>{15, 0, 3}));
  // The little-endian differences are 0xFFFF and 0x0002, and their sum 0x10001 keeps its low 16
  // bits, 1. Summing low and high bytes separately would give 0xFF01.
  TiffFileBuilder sixteen = strip_image(2, 1, 16, {0xFF, 0xFF, 0x02, 0x00});
  sixteen.set_short(317, 2);
  EXPECT_EQ(all_samples(read_tiff(write_temp_file(sixteen.build()))),
            (std::vector<std::uint16_t>{0xFFFF, 1}));
}

TEST(TiffReader, ReadsSizesAndRowsPerStripStoredAsLong) {
  // Three rows at two rows per strip leave a second strip with a single row. Width, height and
  // rows per strip are then swapped from SHORT to LONG, which must not change the result.
  TiffFileBuilder file = strips_image(2, 3, 8, {{1, 2, 3, 4}, {5, 6}}, 2);
  file.remove(256);
  file.remove(257);
  file.remove(278);
  file.long_tag(256, 2);
  file.long_tag(257, 3);
  file.long_tag(278, 2);
  const SampleImage image = read_tiff(write_temp_file(file.build()));
  EXPECT_EQ(image.width, 2);
  EXPECT_EQ(image.height, 3);
  EXPECT_EQ(all_samples(image), (std::vector<std::uint16_t>{1, 2, 3, 4, 5, 6}));
}

TEST(TiffReader, BitsPerSampleAsLongOrWithSeveralValuesReadsAsOne) {
  // BitsPerSample (tag 258) counts only as a single SHORT. In another form it reads as absent and
  // its default of 1 bit applies, so 0xA5 becomes the eight samples 1 0 1 0 0 1 0 1.
  TiffFileBuilder as_long = strip_image(8, 1, 8, {0xA5});
  as_long.remove(258);
  as_long.long_tag(258, 8);
  const SampleImage image = read_tiff(write_temp_file(as_long.build()));
  EXPECT_EQ(image.bits, 1);
  EXPECT_EQ(all_samples(image), (std::vector<std::uint16_t>{1, 0, 1, 0, 0, 1, 0, 1}));
  TiffFileBuilder two_values = strip_image(8, 1, 8, {0xA5});
  two_values.remove(258);
  two_values.two_shorts_tag(258, 8, 8);
  EXPECT_EQ(read_tiff_header(write_temp_file(two_values.build())).bits, 1);
}

TEST(TiffReader, RowsPerStripBeyondTheHeightMeansOneStrip) {
  TiffFileBuilder file = strip_image(2, 2, 8, {1, 2, 3, 4});
  // Rows per strip is an upper bound: the strip is taken to hold the two rows of the image and not
  // 1000, which its 4 bytes could not fill.
  file.set_short(278, 1000);
  EXPECT_EQ(all_samples(read_tiff(write_temp_file(file.build()))),
            (std::vector<std::uint16_t>{1, 2, 3, 4}));
}

// Strip arrays of one LONG or one or two SHORT values sit in the entry itself;
// longer arrays at the offset the entry holds.
TEST(TiffReader, ReadsStripArraysFromTheEntryOrFromTheirOffset) {
  const std::vector<std::uint8_t> rows = {1, 2, 3, 4, 5, 6};
  for (std::uint32_t strips = 1; strips <= 3; ++strips) {
    for (std::uint16_t type : {field_short, field_long}) {
      SCOPED_TRACE(std::to_string(strips) + " strips of type " + std::to_string(type));
      TiffFileBuilder file;
      std::vector<std::uint32_t> offsets;
      std::vector<std::uint32_t> counts;
      // Rounded up: three rows in 1, 2 or 3 strips make 3, 2 or 1 rows a strip. With two strips
      // the second would end at row 4, so min cuts it to 3 and its byte count is 2.
      const std::uint32_t rows_per_strip = (3 + strips - 1) / strips;
      for (std::uint32_t s = 0; s < strips; ++s) {
        const std::uint32_t first = s * rows_per_strip;
        const std::uint32_t last = std::min(3u, first + rows_per_strip);
        offsets.push_back(file.data({rows.begin() + 2 * first, rows.begin() + 2 * last}));
        counts.push_back(2 * (last - first));
      }
      auto array_tag = [&](std::uint16_t tag, const std::vector<std::uint32_t>& values) {
        std::vector<std::uint8_t> block;
        for (std::uint32_t v : values)
          type == field_short ? file.put16(block, v) : file.put32(block, v);
        // An entry has four bytes for its value. One LONG or two SHORTs fit there; two LONGs take
        // 8 bytes and three SHORTs 6, so those go into the data and the entry holds their offset.
        if (block.size() <= 4) {
          file.entry(tag, type, strips, block);
        } else {
          file.offset_tag(tag, type, strips, file.data(block));
        }
      };
      file.short_tag(256, 2);
      file.short_tag(257, 3);
      file.short_tag(258, 8);
      file.short_tag(262, 1);
      array_tag(273, offsets);
      file.short_tag(278, rows_per_strip);
      array_tag(279, counts);
      EXPECT_EQ(all_samples(read_tiff(write_temp_file(file.build()))),
                (std::vector<std::uint16_t>{1, 2, 3, 4, 5, 6}));
    }
  }
}

TEST(TiffReader, TheFirstOfTwoEntriesCountsAndOrderDoesNotMatter) {
  TiffFileBuilder file;
  const std::uint32_t strip = file.data({7, 8, 9, 10});
  // The entries are out of order, and tags 256 and 262 appear twice. Taking the later ones would
  // give a width of 2 and a photometric interpretation of 9, which is not among the accepted
  // values. Compression and rows per strip are absent, so their defaults apply: uncompressed, one
  // strip.
  file.long_tag(279, 4);
  file.short_tag(257, 1);
  file.short_tag(256, 4);
  file.short_tag(256, 2);
  file.short_tag(258, 8);
  file.short_tag(262, 0);
  file.long_tag(273, strip);
  file.short_tag(262, 9);
  const SampleImage image = read_tiff(write_temp_file(file.build()));
  EXPECT_EQ(image.width, 4);
  EXPECT_EQ(all_samples(image), (std::vector<std::uint16_t>{7, 8, 9, 10}));
}

TEST(TiffReader, AcceptsPhotometricZeroOneThreeFourAndReturnsSamplesAsStored) {
  // Value 0 means that zero is white and 3 that samples index a palette, yet the samples are
  // neither inverted nor looked up.
  for (std::uint32_t photometric : {0u, 1u, 3u, 4u}) {
    TiffFileBuilder file = strip_image(2, 1, 8, {0, 200});
    file.set_short(262, photometric);
    EXPECT_EQ(all_samples(read_tiff(write_temp_file(file.build()))),
              (std::vector<std::uint16_t>{0, 200}));
  }
}

TEST(TiffReader, ReturnsTheDescriptionWhenAskedFor) {
  TiffFileBuilder file = strip_image(1, 1, 8, {5});
  file.offset_tag(270, field_ascii, 12,
                  file.data({'b', 'a', 's', 'e', ' ', '2', ' ', '0', '.', '5', 0, 0}));
  const std::string path = write_temp_file(file.build());
  EXPECT_EQ(read_tiff_header(path, true).description, std::optional<std::string>("base 2 0.5"));
  EXPECT_FALSE(read_tiff_header(path).description.has_value());
  std::optional<std::string> description;
  const SampleImage image = read_tiff(path, &description);
  EXPECT_EQ(description, std::optional<std::string>("base 2 0.5"));
  EXPECT_EQ(all_samples(image), (std::vector<std::uint16_t>{5}));

  // Four bytes fit in the entry itself, so the reader must not take them for an offset.
  TiffFileBuilder in_entry = strip_image(1, 1, 8, {5});
  in_entry.entry(270, field_ascii, 4, {'a', 'b', 'c', 0});
  EXPECT_EQ(read_tiff_header(write_temp_file(in_entry.build()), true).description,
            std::optional<std::string>("abc"));
  TiffFileBuilder not_ascii = strip_image(1, 1, 8, {5});
  not_ascii.entry(270, 1, 4, {'a', 'b', 'c', 0});
  // A description of another type than ASCII, here BYTE, counts as absent. The reader has to reset
  // the caller's variable, or a text from an earlier file would pass for one of this file.
  description = "stale";
  read_tiff(write_temp_file(not_ascii.build()), &description);
  EXPECT_FALSE(description.has_value());
}

TEST(TiffReader, WarnsAboutBytesLeftInAnUncompressedStrip) {
  const std::string path = write_temp_file(strip_image(2, 3, 8, {1, 2, 3, 4, 5, 6, 7, 8}).build());
  EXPECT_EQ(read_warnings(path), path + " : too many codes (warning).\n");
}

TEST(TiffReader, WarnsOncePerStrip) {
  // The strips have 1, 0 and 2 bytes too many, which makes two warnings: one for each strip with
  // left-overs, not one for each byte.
  const std::string path =
      write_temp_file(strips_image(1, 3, 8, {{1, 9}, {2}, {3, 9, 9}}, 1).build());
  EXPECT_EQ(read_warnings(path),
            path + " : too many codes (warning).\n" + path + " : too many codes (warning).\n");
}

// Files with one defect each, and the message that ends the read.
struct BrokenFile {
  const char* name;
  std::function<std::vector<std::uint8_t>()> bytes;
  const char* message;
};

// The 2 × 2 file that the cases below start from. It reads without complaint, so a message comes
// from the change made to it.
TiffFileBuilder plain() { return strip_image(2, 2, 8, {1, 2, 3, 4}); }

std::vector<std::uint8_t> with(const std::function<void(TiffFileBuilder&)>& change) {
  TiffFileBuilder file = plain();
  change(file);
  return file.build();
}

std::vector<std::uint8_t> truncated(std::vector<std::uint8_t> bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

// Cases with two defects pin the order of the checks: bits per sample before sample format, sample
// format before compression, number of offsets before number of byte counts. A width of 0x80000000
// is one more than a signed 32-bit size can hold, while 0x7FFFFFFF passes that check in both
// directions and fails at the allocation. Byte 7 is the top byte of the little-endian directory
// offset, so setting it moves the directory far beyond the end.
const std::vector<BrokenFile>& broken_files() {
  // A table of one case per line, wider than the house format allows.
  // clang-format off
  static const std::vector<BrokenFile> files = {
      {"empty", [] { return std::vector<std::uint8_t>{}; }, "unexpected end of file."},
      {"wrong first byte", [] { return std::vector<std::uint8_t>{'X', 'X', 42, 0}; }, "bad magic number."},
      {"mixed order, file ends", [] { return std::vector<std::uint8_t>{'I', 'M'}; }, "bad magic number."},
      {"no version", [] { return std::vector<std::uint8_t>{'M', 'M', 0}; }, "unexpected end of file."},
      {"mixed order", [] { std::vector<std::uint8_t> b = plain().build(); b[1] = 'M'; return b; }, "bad magic number."},
      {"not 42", [] { std::vector<std::uint8_t> b = plain().build(); b[2] = 43; return b; }, "bad magic number."},
      {"no directory offset", [] { return truncated(plain().build(), 6); }, "unexpected end of file."},
      {"directory beyond the end", [] { std::vector<std::uint8_t> b = plain().build(); b[7] = 0x7F; return b; }, "unexpected end of file."},
      {"truncated directory", [] { std::vector<std::uint8_t> b = plain().build(); return truncated(b, b.size() - 30); }, "unexpected end of file."},
      {"no width", [] { return with([](TiffFileBuilder& f) { f.remove(256); }); }, "missing image size."},
      {"width 0", [] { return with([](TiffFileBuilder& f) { f.set_short(256, 0); }); }, "missing image size."},
      {"width of two values", [] { return with([](TiffFileBuilder& f) { f.remove(256); f.two_shorts_tag(256, 2, 2); }); }, "missing image size."},
      {"width rational", [] { return with([](TiffFileBuilder& f) { f.remove(256); f.offset_tag(256, 5, 1, 8); }); }, "missing image size."},
      {"no height", [] { return with([](TiffFileBuilder& f) { f.remove(257); }); }, "missing image size."},
      {"huge width", [] { return with([](TiffFileBuilder& f) { f.remove(256); f.long_tag(256, 0x80000000u); }); }, "too large image size."},
      {"huge height", [] { return with([](TiffFileBuilder& f) { f.remove(257); f.long_tag(257, 0xFFFFFFFFu); }); }, "too large image size."},
      {"0 bits", [] { return with([](TiffFileBuilder& f) { f.set_short(258, 0); }); }, "bad bits per sample."},
      {"17 bits", [] { return with([](TiffFileBuilder& f) { f.set_short(258, 17); }); }, "bad bits per sample."},
      {"compression 7", [] { return with([](TiffFileBuilder& f) { f.set_short(259, 7); }); }, "unknown image compression method."},
      {"no photometric", [] { return with([](TiffFileBuilder& f) { f.remove(262); }); }, "bad photometric interpretation."},
      {"photometric rgb", [] { return with([](TiffFileBuilder& f) { f.set_short(262, 2); }); }, "bad photometric interpretation."},
      {"fill order 3", [] { return with([](TiffFileBuilder& f) { f.set_short(266, 3); }); }, "unknown fill order."},
      {"3 samples", [] { return with([](TiffFileBuilder& f) { f.set_short(277, 3); }); }, "bad samples per pixel."},
      {"0 rows per strip", [] { return with([](TiffFileBuilder& f) { f.set_short(278, 0); }); }, "bad rows per strip."},
      {"planar configuration 3", [] { return with([](TiffFileBuilder& f) { f.set_short(284, 3); }); }, "bad planar configuration."},
      {"predictor 3", [] { return with([](TiffFileBuilder& f) { f.set_short(317, 3); }); }, "unknown differencing predictor."},
      {"signed samples", [] { return with([](TiffFileBuilder& f) { f.set_short(339, 2); }); }, "bad sample format."},
      {"floating-point samples", [] { return with([](TiffFileBuilder& f) { f.set_short(339, 3); }); }, "bad sample format."},
      {"undefined sample format", [] { return with([](TiffFileBuilder& f) { f.set_short(339, 4); }); }, "bad sample format."},
      {"sample format 0", [] { return with([](TiffFileBuilder& f) { f.set_short(339, 0); }); }, "bad sample format."},
      {"second sample signed", [] { return with([](TiffFileBuilder& f) { f.two_shorts_tag(339, 1, 2); }); }, "bad sample format."},
      {"third sample format, at an offset, signed", [] { return with([](TiffFileBuilder& f) { f.offset_tag(339, field_short, 3, f.shorts({1, 1, 2})); }); }, "bad sample format."},
      {"sample formats beyond the end", [] { return with([](TiffFileBuilder& f) { f.offset_tag(339, field_short, 3, 100000); }); }, "unexpected end of file."},
      {"17 bits and signed", [] { return with([](TiffFileBuilder& f) { f.set_short(258, 17); f.set_short(339, 2); }); }, "bad bits per sample."},
      {"signed and compression 7", [] { return with([](TiffFileBuilder& f) { f.set_short(259, 7); f.set_short(339, 2); }); }, "bad sample format."},
      {"enormous image", [] { return with([](TiffFileBuilder& f) { f.remove(256); f.remove(257); f.long_tag(256, 0x7FFFFFFF); f.long_tag(257, 0x7FFFFFFF); }); }, "no allocatable memory for cell."},
      {"no offsets", [] { return with([](TiffFileBuilder& f) { f.remove(273); }); }, "missing strip offset."},
      {"rational offsets", [] { return with([](TiffFileBuilder& f) { f.remove(273); f.offset_tag(273, 5, 1, 8); }); }, "missing strip offset."},
      {"two offsets", [] { return with([](TiffFileBuilder& f) { f.remove(273); f.two_shorts_tag(273, 8, 8); }); }, "bad number of strip offset."},
      {"no byte counts", [] { return with([](TiffFileBuilder& f) { f.remove(279); }); }, "missing strip bytes count."},
      {"two byte counts", [] { return with([](TiffFileBuilder& f) { f.set_short(278, 1); }); }, "bad number of strip offset."},
      {"offsets right, counts wrong", [] { return with([](TiffFileBuilder& f) { f.set_short(278, 1); f.remove(273); f.two_shorts_tag(273, 8, 10); }); }, "bad number of strip bytes count."},
      {"strip beyond the end", [] { return with([](TiffFileBuilder& f) { f.remove(273); f.long_tag(273, 100000); }); }, "unexpected end of file."},
      {"strip array beyond the end", [] { return with([](TiffFileBuilder& f) { f.set_short(278, 1); f.remove(273); f.offset_tag(273, field_long, 2, 100000); }); }, "unexpected end of file."},
      {"short strip", [] { return with([](TiffFileBuilder& f) { f.remove(279); f.long_tag(279, 3); }); }, "too few codes."},
      {"strip cut by the end of file", [] { return with([](TiffFileBuilder& f) { f.remove(273); f.long_tag(273, 0); f.remove(279); f.long_tag(279, 0xFFFFFFFF); f.remove(256); f.remove(257); f.long_tag(256, 1000); f.long_tag(257, 1000); f.set_short(278, 1000); }); }, "unexpected end of file."},
  };
  // clang-format on
  return files;
}

TEST(TiffReaderDeath, EveryDefectEndsTheReadWithItsMessage) {
  for (const BrokenFile& file : broken_files()) {
    SCOPED_TRACE(file.name);
    // Written before EXPECT_EXIT, since the path is part of the expected message. The read itself
    // runs in a child process, so its exit leaves the later cases to run.
    const std::string path = write_temp_file(file.bytes());
    EXPECT_EXIT(read_tiff(path), ::testing::ExitedWithCode(1),
                exactly(path + " : " + file.message));
  }
}

TEST(TiffReaderDeath, MissingFile) {
  const std::string path = ::testing::TempDir() + "no such file.tif";
  EXPECT_EXIT(read_tiff(path), ::testing::ExitedWithCode(1), exactly(path + " : file not found."));
  EXPECT_EXIT(read_tiff_header(path), ::testing::ExitedWithCode(1),
              exactly(path + " : file not found."));
}

TEST(TiffReaderDeath, DescriptionShorterThanItsCount) {
  TiffFileBuilder file = plain();
  // Claims 1000 characters from offset 8, more than this small file has. The description is
  // fetched on request alone, so the plain header read below succeeds on the same file.
  file.offset_tag(270, field_ascii, 1000, 8);
  const std::string path = write_temp_file(file.build());
  EXPECT_EXIT(read_tiff_header(path, true), ::testing::ExitedWithCode(1),
              exactly(path + " : missing image description."));
  EXPECT_EQ(read_tiff_header(path).width, 2);
}

TEST(TiffReaderDeath, HeaderReadStopsAtBadSizesAndBits) {
  const std::string path = write_temp_file(with([](TiffFileBuilder& f) { f.set_short(258, 17); }));
  EXPECT_EXIT(read_tiff_header(path), ::testing::ExitedWithCode(1),
              exactly(path + " : bad bits per sample."));
}

// The header-only read reports the sample kinds it knows (signed 8 bits here)
// and refuses the others, so that a stack holding such an image is refused
// before any result is computed.
TEST(TiffReaderDeath, HeaderReadStopsAtASampleFormatItDoesNotKnow) {
  // Tag 339 is SampleFormat, where 2 means signed and 4 undefined. read_tiff refuses both; the
  // header read lets the first one through and reports it.
  const std::string path = write_temp_file(with([](TiffFileBuilder& f) { f.set_short(339, 2); }));
  EXPECT_EQ(read_tiff_header(path).format, SampleFormat::signed_integer);
  const std::string unknown =
      write_temp_file(with([](TiffFileBuilder& f) { f.set_short(339, 4); }));
  EXPECT_EXIT(read_tiff_header(unknown), ::testing::ExitedWithCode(1),
              exactly(unknown + " : bad sample format."));
}

// One sample per pixel in separate planes is the same data as contiguous.
TEST(TiffReader, ReadsOneSamplePerPixelInSeparatePlanes) {
  const std::string path = write_temp_file(with([](TiffFileBuilder& f) { f.set_short(284, 2); }));
  EXPECT_EQ(all_samples(read_tiff(path)), (std::vector<std::uint16_t>{1, 2, 3, 4}));
}

// Unsigned samples declared one way or another read like a file without the
// tag; a SampleFormat of another type than SHORT counts as absent.
TEST(TiffReader, ReadsSamplesDeclaredUnsigned) {
  // The forms are one SHORT and two SHORTs in the entry, then three at an offset. The last is a
  // LONG of 2, which would mean signed samples if it were taken, so it shows that the type is
  // checked.
  const std::vector<std::function<void(TiffFileBuilder&)>> declarations = {
      [](TiffFileBuilder& f) { f.set_short(339, 1); },
      [](TiffFileBuilder& f) { f.two_shorts_tag(339, 1, 1); },
      [](TiffFileBuilder& f) {
        f.offset_tag(339, field_short, 3, f.shorts({1, 1, 1}));
      },
      [](TiffFileBuilder& f) { f.long_tag(339, 2); },
  };
  for (const auto& declare : declarations) {
    const std::string path = write_temp_file(with(declare));
    const SampleImage image = read_tiff(path);
    EXPECT_EQ(std::vector<std::uint16_t>(image.row(0), image.row(0) + 4),
              (std::vector<std::uint16_t>{1, 2, 3, 4}));
    EXPECT_EQ(read_tiff_header(path).bits, 8);
  }
}

#if !defined(__SANITIZE_ADDRESS__)
// Runs read in a process whose address space may grow by 384 MiB only.
void under_memory_limit(const std::function<void()>& read) {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  statm >> pages;
  // The first number in statm is the size of the address space in pages, while RLIMIT_AS is in
  // bytes.
  const std::uint64_t used = pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  const rlimit limit = {used + (384u << 20), used + (384u << 20)};
  // The limit holds for the rest of the process, and an unprivileged process cannot raise its hard
  // limit again. Call this only inside EXPECT_EXIT, where the process is a child that ends.
  setrlimit(RLIMIT_AS, &limit);
  read();
}
#endif

// The samples of a 1 × 2^27 image fit under the limit, one 32-bit offset per
// row does not; nor does a description of 2^32 - 1 bytes.
TEST(TiffReaderDeath, AllocationsBeyondTheMemoryLimit) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves more address space than the limit allows";
#else
  // 2^27 samples of 2 bytes take 256 MiB and fit under 384 MiB; with one row per strip, 2^27
  // offsets of 4 bytes take 512 MiB and do not. The directory has a single offset, so the message
  // also shows that the table is allocated before the number of entries is compared.
  TiffFileBuilder file = plain();
  file.remove(256);
  file.remove(257);
  file.remove(278);
  file.long_tag(256, 1);
  file.long_tag(257, 1u << 27);
  file.long_tag(278, 1);
  const std::string path = write_temp_file(file.build());
  EXPECT_EXIT(under_memory_limit([&path] { read_tiff(path); }), ::testing::ExitedWithCode(1),
              exactly(path + " : no allocatable memory for strip offset."));

  TiffFileBuilder described = plain();
  // Nearly 4 GiB. Unlike the count of 1000 used earlier, this fails at the allocation, before the
  // reader can find the file too short.
  described.offset_tag(270, field_ascii, 0xFFFFFFFFu, 8);
  const std::string described_path = write_temp_file(described.build());
  EXPECT_EXIT(under_memory_limit([&described_path] { read_tiff_header(described_path, true); }),
              ::testing::ExitedWithCode(1),
              exactly(described_path + " : no allocatable memory for image description."));
#endif
}

// A 5 × 3 image of 8-bit samples in 4 × 2 tiles (two across, two down), each
// tile whole in the file: the parts beyond the image are decoded and dropped.
TiffFileBuilder tiled_image(const std::vector<std::vector<std::uint8_t>>& tiles) {
  // Needs four tiles of 8 bytes: the offsets are indexed 0 to 3 and the byte counts are fixed, so
  // fewer tiles would read outside the vector. They go left to right, then down.
  TiffFileBuilder file;
  std::vector<std::uint32_t> offsets;
  for (const auto& tile : tiles) offsets.push_back(file.data(tile));
  const std::uint32_t offset_array = file.longs({offsets[0], offsets[1], offsets[2], offsets[3]});
  const std::uint32_t count_array = file.longs({8, 8, 8, 8});
  file.short_tag(256, 5);
  file.short_tag(257, 3);
  file.short_tag(258, 8);
  file.short_tag(259, 1);
  file.short_tag(262, 1);
  file.short_tag(277, 1);
  file.short_tag(322, 4);
  file.short_tag(323, 2);
  file.offset_tag(324, field_long, 4, offset_array);
  file.offset_tag(325, field_long, 4, count_array);
  return file;
}

TEST(TiffReader, AssemblesTilesIntoRowsAndDropsWhatLiesBeyondTheImage) {
  const std::vector<std::vector<std::uint8_t>> tiles = {{1, 2, 3, 4, 6, 7, 8, 9},
                                                        {5, 90, 91, 92, 10, 93, 94, 95},
                                                        {11, 12, 13, 14, 96, 97, 98, 99},
                                                        {15, 80, 81, 82, 83, 84, 85, 86}};
  // The first image row joins 1 2 3 4 of the first tile with the 5 of the second. The values from
  // 80 up are padding, three columns on the right and one row at the bottom, and must not appear
  // in the result.
  const SampleImage image = read_tiff(write_temp_file(tiled_image(tiles).build()));
  EXPECT_EQ(all_samples(image),
            (std::vector<std::uint16_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
  // Differencing runs along the whole tile row, the padding included.
  TiffFileBuilder differenced = tiled_image({{1, 1, 1, 1, 6, 1, 1, 1},
                                             {5, 9, 9, 9, 10, 9, 9, 9},
                                             {11, 1, 1, 1, 9, 9, 9, 9},
                                             {15, 1, 1, 1, 1, 1, 1, 1}});
  // Sums start anew in each row of each tile: the second tile begins at 5 and not at 4 + 5. Its
  // further differences of 9 run into the padding and are dropped.
  differenced.short_tag(317, 2);
  EXPECT_EQ(all_samples(read_tiff(write_temp_file(differenced.build()))),
            (std::vector<std::uint16_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
}

TEST(TiffReaderDeath, TilesOfNoSizeAndMissingTileTables) {
  const std::vector<std::vector<std::uint8_t>> tiles(4, std::vector<std::uint8_t>(8, 0));
  // With a tile height of 1 the 5 × 3 image needs 2 × 3 = 6 tiles while the table has four, hence
  // the last message. A tile size of zero or none leaves the number of tiles undefined.
  const std::vector<std::pair<std::function<void(TiffFileBuilder&)>, const char*>> cases = {
      {[](TiffFileBuilder& f) { f.set_short(322, 0); }, "bad tile size."},
      {[](TiffFileBuilder& f) { f.remove(323); }, "bad tile size."},
      {[](TiffFileBuilder& f) { f.remove(324); }, "missing tile offset."},
      {[](TiffFileBuilder& f) { f.remove(325); }, "missing tile bytes count."},
      {[](TiffFileBuilder& f) { f.set_short(323, 1); }, "bad number of tile offset."},
  };
  for (const auto& [change, message] : cases) {
    TiffFileBuilder file = tiled_image(tiles);
    change(file);
    const std::string path = write_temp_file(file.build());
    EXPECT_EXIT(read_tiff(path), ::testing::ExitedWithCode(1), exactly(path + " : " + message));
  }
}

// A strip whose offset and byte count are both 0 holds zero samples, in any
// compression; an offset alone is no sparse strip.
TEST(TiffReader, SparseStripsHoldZeroSamples) {
  // The compressions are none, LZW, Deflate and PackBits. Without compression the first strip is a
  // stored one, so a sparse strip is read right after real data; with the others both strips are
  // sparse.
  for (std::uint32_t compression : {1u, 5u, 8u, 32773u}) {
    TiffFileBuilder file;
    const std::uint32_t first = file.data({7, 8, 9, 10});
    file.short_tag(256, 2);
    file.short_tag(257, 4);
    file.short_tag(258, 8);
    file.short_tag(259, compression);
    file.short_tag(262, 1);
    file.offset_tag(273, field_long, 2, file.longs({compression == 1 ? first : 0, 0}));
    file.short_tag(278, 2);
    file.offset_tag(279, field_long, 2, file.longs({compression == 1 ? 4u : 0u, 0}));
    const SampleImage image = read_tiff(write_temp_file(file.build()));
    EXPECT_EQ(all_samples(image), compression == 1
                                      ? (std::vector<std::uint16_t>{7, 8, 9, 10, 0, 0, 0, 0})
                                      : std::vector<std::uint16_t>(8, 0));
  }
  // The offset is not 0 here, so a count of 0 makes this an ordinary strip without bytes, refused
  // for its missing samples.
  TiffFileBuilder offset_only = strip_image(2, 1, 8, {});
  offset_only.remove(279);
  offset_only.long_tag(279, 0);
  const std::string path = write_temp_file(offset_only.build());
  EXPECT_EXIT(read_tiff(path), ::testing::ExitedWithCode(1), exactly(path + " : too few codes."));
}

// The floating-point predictor: a row's bytes differenced one after the
// other, the samples' bytes in planes, most significant first, in either byte
// order of the file; on integer samples it is refused.
TEST(TiffReader, UndoesTheFloatingPointPredictor) {
  const std::vector<float> values = {1.5f, -2.25f, 1e-30f};
  // A plane holds one byte of each of the three floats, so the first is 0x3F, 0xC0, 0x0D, the top
  // bytes of 1.5, -2.25 and 1e-30.
  std::vector<std::uint8_t> planes;
  for (int plane = 0; plane < 4; ++plane) {
    for (float v : values)
      planes.push_back(
          static_cast<std::uint8_t>(std::bit_cast<std::uint32_t>(v) >> (24 - 8 * plane)));
  }
  // Runs from the end so that planes[i - 1] still has its original value. The first plane becomes
  // 0x3F, 0x81, 0x4D; the differences wrap modulo 256 and run on across the planes.
  for (std::size_t i = planes.size() - 1; i > 0; --i) {
    planes[i] = static_cast<std::uint8_t>(planes[i] - planes[i - 1]);
  }
  // The same strip serves both files, because the predictor itself fixes the order of the bytes.
  // Swapping them for one of the byte orders would spoil the values.
  for (bool big_endian : {false, true}) {
    TiffFileBuilder file = strip_image(3, 1, 32, planes, 1, big_endian);
    file.short_tag(317, 3);
    file.short_tag(339, 3);
    const SampleImage image = read_tiff_page(write_temp_file(file.build()), {}, KindsTaken::any);
    ASSERT_EQ(image.holding, SampleHolding::f32);
    EXPECT_EQ(std::vector<float>(image.floats.get(), image.floats.get() + 3), values);
  }
  TiffFileBuilder integers = strip_image(3, 1, 32, planes);
  integers.short_tag(317, 3);
  const std::string path = write_temp_file(integers.build());
  EXPECT_EXIT(read_tiff_page(path, {}, KindsTaken::any), ::testing::ExitedWithCode(1),
              exactly(path + " : unknown differencing predictor."));
}

// Signed and 32-bit integers, with horizontal differencing modulo their width.
TEST(TiffReader, ReadsSignedAnd32BitIntegersWithDifferencing) {
  // The samples are -2, then -2 + 3 = 1, then 0x01 + 0x80 = 0x81, which is -127 as a signed byte.
  TiffFileBuilder signed8 = strip_image(3, 1, 8, {0xFE, 0x03, 0x80});
  signed8.short_tag(339, 2);
  signed8.short_tag(317, 2);
  const SampleImage small = read_tiff_page(write_temp_file(signed8.build()), {}, KindsTaken::any);
  EXPECT_EQ(std::vector<float>(small.floats.get(), small.floats.get() + 3),
            (std::vector<float>{-2, 1, -127}));
  // 0xFFFFFFFF is -1, and adding 2 wraps around to 1. The values are held as doubles; a float
  // could not represent all 32-bit integers exactly.
  TiffFileBuilder wide = strip_image(2, 1, 32, {0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0});
  wide.short_tag(339, 2);
  wide.short_tag(317, 2);
  const SampleImage image = read_tiff_page(write_temp_file(wide.build()), {}, KindsTaken::any);
  ASSERT_EQ(image.holding, SampleHolding::f64);
  EXPECT_EQ(std::vector<double>(image.doubles.get(), image.doubles.get() + 2),
            (std::vector<double>{-1, 1}));
}

// One byte short of the 6 needed ends the read, whereas bytes too many give only a warning.
TEST(TiffReaderDeath, RefusesAShortUncompressedStrip) {
  const std::string path = write_temp_file(strip_image(2, 3, 8, {1, 2, 3, 4, 5}).build());
  EXPECT_EXIT(read_tiff(path), ::testing::ExitedWithCode(1), exactly(path + " : too few codes."));
}

}  // namespace
}  // namespace gridshift
