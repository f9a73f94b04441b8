// Deflate strips (zlib streams) built with libdeflate: what the rows take,
// what is left over, and damaged streams.
#include <gtest/gtest.h>
#include <libdeflate.h>

#include <string>
#include <vector>

#include "imagelib/tiff_reader.h"
#include "tests/unit/tiff_test_files.h"

namespace gridshift {
namespace {

using test::strip_image;
using test::strips_image;
using test::write_temp_file;

constexpr std::uint32_t deflate = 8;

// The bound makes the buffer large enough for any result, and the resize then cuts it to the size
// actually written. The stream ends with a four-byte checksum, which the damage test relies on.
std::vector<std::uint8_t> zlib_stream(const std::vector<std::uint8_t>& data) {
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(6);
  std::vector<std::uint8_t> out(libdeflate_zlib_compress_bound(compressor, data.size()));
  out.resize(
      libdeflate_zlib_compress(compressor, data.data(), data.size(), out.data(), out.size()));
  libdeflate_free_compressor(compressor);
  return out;
}

// Values start 0, 7, 14 and wrap at 251: index 35 gives 245, index 36 gives 1. A shorter pattern
// is always the beginning of a longer one, so results of different lengths can be checked against
// the same data.
std::vector<std::uint8_t> pattern(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 % 251);
  return bytes;
}

// The samples row after row, and the text printed to stderr during the read with the file's path
// removed.
struct Decoded {
  std::vector<std::uint16_t> samples;
  std::string warnings;
};

Decoded decode(const test::TiffFileBuilder& file) {
  const std::string path = write_temp_file(file.build());
  ::testing::internal::CaptureStderr();
  const SampleImage image = read_tiff(path);
  Decoded decoded;
  decoded.warnings = ::testing::internal::GetCapturedStderr();
  const std::string prefix = path + " : ";
  // Every occurrence of the path is erased, so expected warnings need not know the temporary
  // file's name. The search result is assigned in the condition, and the loop ends when none is
  // left.
  for (std::size_t at; (at = decoded.warnings.find(prefix)) != std::string::npos;) {
    decoded.warnings.erase(at, prefix.size());
  }
  // Takes the rows as one contiguous run from row 0. The width is widened first so that the
  // product is computed in size_t.
  decoded.samples.assign(image.row(0), image.row(0) + std::size_t(image.width) * image.height);
  return decoded;
}

TEST(TiffDeflate, DecodesStripsOfEveryWidthAndTheOldCompressionNumber) {
  const std::vector<std::uint8_t> data = pattern(300 * 7);
  // Both compression numbers must decode the same zlib stream to the same samples.
  for (std::uint32_t compression : {8u, 32946u}) {
    const Decoded decoded = decode(strip_image(300, 7, 8, zlib_stream(data), compression));
    EXPECT_EQ(decoded.samples, std::vector<std::uint16_t>(data.begin(), data.end()));
    EXPECT_EQ(decoded.warnings, "");
  }
  // 12-bit samples, two strips of 3 and 2 rows.
  const std::vector<std::uint8_t> rows = pattern(5 * 6);  // 4 samples of 12 bits: 6 bytes a row
  // Three rows of 6 bytes make 18 bytes for the first strip; the remaining 12 are the two rows of
  // the second.
  const std::vector<std::uint8_t> first(rows.begin(), rows.begin() + 18);
  const std::vector<std::uint8_t> second(rows.begin() + 18, rows.end());
  const Decoded packed =
      decode(strips_image(4, 5, 12, {zlib_stream(first), zlib_stream(second)}, 3, deflate));
  ASSERT_EQ(packed.samples.size(), 20u);
  // Samples are packed high bits first: an even one takes a whole byte and the upper half of the
  // next.
  EXPECT_EQ(packed.samples[0], (rows[0] << 4) | (rows[1] >> 4));
  // The last sample starts in the middle of a byte. Bytes 28 and 29 are 196 and 203, so it is 4 *
  // 256 + 203 = 1227.
  EXPECT_EQ(packed.samples[19], ((rows[28] & 0x0F) << 8) | rows[29]);
  EXPECT_EQ(packed.warnings, "");
}

// More data than the rows take (even a stored block far longer) and bytes
// after the stream are reported, once per strip, and the image is returned.
TEST(TiffDeflate, WarnsAboutLeftOversAtTheEndOfAStrip) {
  const std::vector<std::uint8_t> data = pattern(100000);
  std::vector<std::uint8_t> trailing = zlib_stream(pattern(40));
  // One byte after a complete stream is surplus input, reported as "code", unlike surplus decoded
  // bytes, reported as "data".
  trailing.push_back(0);
  struct Case {
    std::vector<std::uint8_t> strip;
    const char* warning;
  };
  const std::vector<Case> cases = {
      {zlib_stream(pattern(41)), "Deflate too many data (warning).\n"},
      {zlib_stream(data), "Deflate too many data (warning).\n"},
      {trailing, "Deflate too many code (warning).\n"},
  };
  for (const Case& c : cases) {
    const Decoded decoded = decode(strip_image(40, 1, 8, c.strip, deflate));
    // All three strips begin with the same 40 pattern bytes, so one expected row serves every
    // case.
    EXPECT_EQ(decoded.samples, std::vector<std::uint16_t>(data.begin(), data.begin() + 40));
    EXPECT_EQ(decoded.warnings, c.warning);
  }
}

TEST(TiffDeflate, FillOrderTwoReversesTheStreamBytes) {
  const std::vector<std::uint8_t> data = pattern(64);
  std::vector<std::uint8_t> reversed = zlib_stream(data);
  for (std::uint8_t& byte : reversed) {
    std::uint8_t r = 0;
    // Bit k moves to bit 7 - k, so 0x01 becomes 0x80 and 0x78 becomes 0x1E.
    for (int bit = 0; bit < 8; ++bit)
      r = static_cast<std::uint8_t>(r | ((byte >> bit & 1) << (7 - bit)));
    byte = r;
  }
  test::TiffFileBuilder file = strip_image(64, 1, 8, reversed, deflate);
  // Tag 266 is FillOrder; with 2, the reader has to turn the bits of each byte back before it can
  // decode the stream.
  file.short_tag(266, 2);
  EXPECT_EQ(decode(file).samples, std::vector<std::uint16_t>(data.begin(), data.end()));
}

TEST(TiffDeflateDeath, ShortAndDamagedStreamsEndTheRead) {
  std::vector<std::uint8_t> damaged = zlib_stream(pattern(64));
  // The compressed data stays intact, so only the checksum comparison can reject this stream.
  damaged[damaged.size() - 1] ^= 0xFF;  // the checksum
  std::vector<std::uint8_t> cut = zlib_stream(pattern(64));
  cut.resize(cut.size() / 2);
  struct Case {
    std::vector<std::uint8_t> strip;
    const char* message;
  };
  // The 63-byte stream is valid but one byte short of the row, which has its own message; a wrong
  // checksum, a cut stream and an empty strip all count as bad data.
  const std::vector<Case> cases = {
      {zlib_stream(pattern(63)), "Deflate unexpected end of data."},
      {damaged, "Deflate bad data."},
      {cut, "Deflate bad data."},
      {{}, "Deflate bad data."},
  };
  for (const Case& c : cases) {
    const std::string path = write_temp_file(strip_image(64, 1, 8, c.strip, deflate).build());
    // The read runs in a child process, since it ends the program. The anchors require the message
    // to be all that is printed to stderr.
    EXPECT_EXIT(read_tiff(path), ::testing::ExitedWithCode(1),
                "^" + path + " : " + std::string(c.message) + "\n$");
  }
}

}  // namespace
}  // namespace gridshift
