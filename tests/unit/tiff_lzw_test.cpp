// LZW strips built code by code: the code widths follow the reader's rule
// (the width grows once the next free code reaches 511, 1023, 2047).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "imagelib/codecs.h"
#include "imagelib/tiff_reader.h"
#include "tests/unit/tiff_test_files.h"

namespace gridshift {
namespace {

using test::strip_image;
using test::strips_image;
using test::TiffFileBuilder;
using test::write_temp_file;

constexpr int clear_code = 256;
constexpr int end_code = 257;

// Codes packed most significant bit first. The width of each code follows the
// decoder's table growth; end_width_change narrows (-1) or widens the end code.
struct CodeWriter {
  std::vector<std::uint8_t> bytes;
  // The low pending_bits bits are still to be written; above them lie stale bits already written,
  // which later shifts push out. At most 7 bits wait between calls, so a 12-bit code fits easily.
  std::uint32_t pending = 0;
  int pending_bits = 0;
  int width = 9;
  int next_free = 258;
  bool after_clear = true;

  // Appends a code and writes out whole bytes from the top: the clear code in 9 bits gives the
  // byte 0x80 and leaves one 0 bit pending. The code is not masked, so one wider than bits also
  // sets bits of what is still pending.
  void put(int code, int bits) {
    pending = pending << bits | static_cast<std::uint32_t>(code);
    pending_bits += bits;
    while (pending_bits >= 8) {
      pending_bits -= 8;
      bytes.push_back(static_cast<std::uint8_t>(pending >> pending_bits));
    }
  }
  // Writes one code, then follows what the decoder does after reading it. The order matters: a
  // code goes out at the old width, and a change of width applies from the next one.
  // end_width_change affects the end code alone.
  void code(int value, int end_width_change = 0) {
    if (value == end_code) {
      put(value, width + end_width_change);
      return;
    }
    put(value, width);
    if (value == clear_code) {
      width = 9;
      after_clear = true;
    } else if (after_clear) {
      // The first code after a clear has no string before it to extend, so it adds no entry. From
      // here on, n codes since the clear leave next_free at 257 + n.
      after_clear = false;
      next_free = 258;
    } else if (++next_free == (1 << width) - 1 && width < 12) {
      // Reached when next_free becomes 511, 1023 or 2047, that is after 254, 766 or 1790 codes
      // since the clear. The width then stays at 12, though next_free may go on to 4096.
      ++width;
    }
  }
  std::vector<std::uint8_t> finish() {
    if (pending_bits > 0) put(0, 8 - pending_bits);
    return bytes;
  }
};

// A plain LZW encoder: a clear code first and whenever the table is nearly
// full, the end code last.
std::vector<std::uint8_t> lzw_encode(const std::vector<std::uint8_t>& data,
                                     bool first_clear = true) {
  CodeWriter writer;
  std::map<std::pair<int, int>, int> table;
  int next = 258;
  if (first_clear) writer.code(clear_code);
  // Takes the first byte unconditionally, so data must not be empty.
  int current = data[0];
  for (std::size_t i = 1; i < data.size(); ++i) {
    const auto found = table.find({current, data[i]});
    if (found != table.end()) {
      current = found->second;
      continue;
    }
    writer.code(current);
    // The encoder makes this entry one code earlier than the decoder can, which learns the
    // following byte only from the next code. That is why runs produce codes equal to the
    // decoder's next free one.
    table[{current, data[i]}] = next++;
    // Reached after 3836 codes, when the writer's next_free is 4093, so the clear code goes out at
    // 12 bits before the table is full.
    if (next == 4094) {
      writer.code(clear_code);
      table.clear();
      next = 258;
    }
    current = data[i];
  }
  // The string being matched is still unwritten when the loop ends. The writer counts this code
  // too, so the end code gets the right width although the encoder adds no entry.
  writer.code(current);
  writer.code(end_code);
  return writer.finish();
}

std::vector<std::uint8_t> codes(const std::vector<int>& list, int end_width_change = 0) {
  CodeWriter writer;
  for (int c : list) writer.code(c, end_width_change);
  return writer.finish();
}

// A linear congruential generator with wrapping 32-bit state: a seed gives the same bytes in every
// run. The values are 0 to 4, 60 to 64 and 120 to 124, few enough for strings to repeat.
std::vector<std::uint8_t> low_entropy_bytes(std::size_t count, std::uint32_t seed) {
  std::vector<std::uint8_t> data(count);
  std::uint32_t state = seed;
  for (std::uint8_t& byte : data) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<std::uint8_t>((state >> 16) % 5 + ((state >> 24) % 3) * 60);
  }
  return data;
}

// Runs of one byte value, 1 to 300 long: long strings, and codes equal to
// the next free code.
std::vector<std::uint8_t> run_bytes(std::size_t count, std::uint32_t seed) {
  std::vector<std::uint8_t> data;
  std::uint32_t state = seed;
  while (data.size() < count) {
    state = state * 1103515245u + 12345u;
    const std::size_t run = std::min<std::size_t>((state >> 8) % 300 + 1, count - data.size());
    data.insert(data.end(), run, static_cast<std::uint8_t>(state >> 24));
  }
  return data;
}

// Takes the samples as one block from row(0), so the rows must follow one another without gaps.
std::vector<std::uint16_t> all_samples(const SampleImage& image) {
  return {image.row(0), image.row(0) + static_cast<std::size_t>(image.width) * image.height};
}

struct Decoded {
  std::vector<std::uint16_t> samples;
  std::string warnings;
};

// Runs a file through the whole reader and cuts the temporary path out of the warnings, so they
// compare with fixed strings. A stream the reader refuses ends the process, so it belongs in
// EXPECT_EXIT and not here.
Decoded decode(const TiffFileBuilder& file) {
  const std::string path = write_temp_file(file.build());
  ::testing::internal::CaptureStderr();
  const SampleImage image = read_tiff(path);
  std::string warnings = ::testing::internal::GetCapturedStderr();
  const std::string prefix = path + " : ";
  for (std::size_t at = warnings.find(prefix); at != std::string::npos;
       at = warnings.find(prefix)) {
    warnings.erase(at, prefix.size());
  }
  return {all_samples(image), warnings};
}

std::vector<std::uint16_t> widen(const std::vector<std::uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

// Code 258 is used before the decoder has completed entry 258. It stands for the previous string
// plus that string's own first byte, here 65 65. The last argument, 5, is TIFF's number for LZW.
TEST(TiffLzw, DecodesAKwKwKCode) {
  const Decoded decoded = decode(strip_image(3, 1, 8, codes({clear_code, 65, 258, end_code}), 5));
  EXPECT_EQ(decoded.samples, (std::vector<std::uint16_t>{65, 65, 65}));
  EXPECT_EQ(decoded.warnings, "");
}

TEST(TiffLzw, RoundTripsThroughEveryCodeWidthAndFullTables) {
  const std::vector<std::uint8_t> data = low_entropy_bytes(120 * 250, 7);
  // Without the leading clear code the reader has to start from an empty table and 9-bit codes by
  // itself.
  for (bool first_clear : {true, false}) {
    const Decoded decoded = decode(strip_image(120, 250, 8, lzw_encode(data, first_clear), 5));
    EXPECT_EQ(decoded.samples, widen(data));
    EXPECT_EQ(decoded.warnings, "");
  }
}

// Strings longer than the blocks they are moved in end exactly at the end of
// the rows, or one byte to sixteen bytes before it, at every length.
TEST(TiffLzw, LongStringsEndAtTheEndOfTheRows) {
  for (std::size_t count = 1; count <= 80; ++count) {
    for (std::uint32_t seed : {1u, 2u, 3u}) {
      SCOPED_TRACE(testing::Message() << count << " bytes, seed " << seed);
      const std::vector<std::uint8_t> data = run_bytes(count, seed);
      const Decoded decoded =
          decode(strip_image(static_cast<std::uint32_t>(count), 1, 8, lzw_encode(data), 5));
      EXPECT_EQ(decoded.samples, widen(data));
      EXPECT_EQ(decoded.warnings, "");
    }
  }
  // Strings up to 3836 bytes long, and a clear code after the longest.
  const std::vector<std::uint8_t> zeros(1000 * 7400, 0);
  // In a run of zeros the nth code stands for n bytes, so the 3836 codes before the clear code
  // cover 3836 × 3837 / 2 = 7,359,366 bytes. The other 40,634 are decoded with the new table.
  const Decoded decoded = decode(strip_image(1000, 7400, 8, lzw_encode(zeros), 5));
  EXPECT_EQ(decoded.samples, widen(zeros));
  EXPECT_EQ(decoded.warnings, "");
}

// A strip read in pieces of any size gives the bytes of one read and the
// same verdict at its end, whatever the strings and codes around the cuts.
TEST(TiffLzw, AStripReadInPiecesDecodesAsInOneRead) {
  struct Case {
    std::vector<std::uint8_t> data;
    std::size_t asked;  // bytes the rows take, at most data.size()
    const char* warning;
  };
  const std::vector<std::uint8_t> runs = run_bytes(20000, 9);
  const std::vector<std::uint8_t> low = low_entropy_bytes(20000, 4);
  const std::vector<Case> cases = {
      {runs, runs.size(), ""},
      {low, low.size(), ""},
      {runs, runs.size() - 100, "LZW too many data (warning).\n"},
      {low, low.size() - 1, "LZW too many data (warning).\n"},
  };
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> strip = lzw_encode(c.data);
    const std::string path = write_temp_file(strip);
    for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{5}, std::size_t{16},
                              std::size_t{17}, std::size_t{1000}, std::size_t{4099}}) {
      SCOPED_TRACE(testing::Message() << c.asked << " bytes in pieces of " << piece);
      TiffBytes bytes;
      open_tiff_bytes(bytes, path);
      StripBytes raw;
      raw.bytes = &bytes;
      ::testing::internal::CaptureStderr();
      // The calls go in this order: begin_strip, read_bytes until the rows are served, end_strip.
      // The position and the table have to last from one read_bytes call to the next, and
      // begin_strip has to drop those of the round before.
      lzw_decoder.begin_strip(raw, 0, strip.size());
      std::vector<std::uint8_t> decoded(c.asked + 1, 0xA5);
      for (std::size_t done = 0; done < c.asked;) {
        // Piece 0 stands for one read of everything. Otherwise the last piece is cut to what
        // remains: 19,900 bytes in pieces of 1000 end with one of 900.
        const std::size_t take = piece == 0 ? c.asked : std::min(piece, c.asked - done);
        // A string that goes on from an earlier piece cannot be copied from the memory before
        // part, so the decoder must get it from what it keeps itself.
        std::vector<std::uint8_t> part(take);  // each piece in fresh memory
        lzw_decoder.read_bytes(raw, part.data(), take);
        std::copy(part.begin(), part.end(), decoded.begin() + static_cast<std::ptrdiff_t>(done));
        done += take;
      }
      lzw_decoder.end_strip(raw);
      const std::string warnings = ::testing::internal::GetCapturedStderr();
      decoded.pop_back();
      EXPECT_TRUE(std::equal(decoded.begin(), decoded.end(), c.data.begin()));
      EXPECT_EQ(warnings, c.warning[0] == 0 ? "" : path + " : " + c.warning);
    }
  }
}

// The first code adds no entry and the next 253 add 258 to 510, so the writer turns to 10 bits
// right after the 254th. A decoder that widened one code later would misread the 255th and what
// follows.
TEST(TiffLzw, WidthGrowsForTheCodeAfterEntry510) {
  // 254 literal codes fill entries 258 .. 510: the 255th code is read with 10 bits.
  std::vector<int> list = {clear_code};
  std::vector<std::uint8_t> data;
  for (int i = 0; i < 255; ++i) {
    list.push_back(i % 250);
    data.push_back(static_cast<std::uint8_t>(i % 250));
  }
  list.push_back(end_code);
  const Decoded decoded = decode(strip_image(255, 1, 8, codes(list), 5));
  EXPECT_EQ(decoded.samples, widen(data));
  EXPECT_EQ(decoded.warnings, "");
}

// A clear code, a code equal to the next free code, or both, right at each
// width change and at the full table.
TEST(TiffLzw, ClearsAndNewEntryCodesAtEveryWidthChange) {
  // The width changes after 254, 766 and 1790 codes, so each threshold is tried one code before,
  // at and one code after it. After 3838 and 3839 codes next_free is 4095, the last entry, and
  // 4096, the full table.
  for (int count : {253, 254, 255, 765, 766, 767, 1789, 1790, 1791, 3838, 3839}) {
    for (bool new_entry_code : {false, true}) {
      SCOPED_TRACE(testing::Message() << count << " codes, new entry code " << new_entry_code);
      CodeWriter writer;
      std::vector<std::uint8_t> data;
      writer.code(clear_code);
      for (int i = 0; i < count - 1; ++i) {
        writer.code(i % 250);
        data.push_back(static_cast<std::uint8_t>(i % 250));
      }
      if (new_entry_code) {
        writer.code(writer.next_free);  // the previous byte twice
        data.push_back(data.back());
        data.push_back(data.back());
      } else {
        writer.code(count % 250);
        data.push_back(static_cast<std::uint8_t>(count % 250));
      }
      // After the clear code, 258 has to mean 7 7 and not the old entry made from the first two
      // literals, 0 1. These codes therefore add 7, 7, 7, 8.
      for (int code : {clear_code, 7, 258, 8, end_code}) writer.code(code);
      data.insert(data.end(), {7, 7, 7, 8});
      const Decoded decoded =
          decode(strip_image(static_cast<std::uint32_t>(data.size()), 1, 8, writer.finish(), 5));
      EXPECT_EQ(decoded.samples, widen(data));
      EXPECT_EQ(decoded.warnings, "");
    }
  }
}

TEST(TiffLzw, AcceptsAnEndCodeOneBitNarrowerButNotTwo) {
  std::vector<int> list = {clear_code};
  std::vector<std::uint8_t> data;
  for (int i = 0; i < 254; ++i) {  // after these the width is 10
    list.push_back(i);
    data.push_back(static_cast<std::uint8_t>(i));
  }
  list.push_back(end_code);
  // The end code is due at 10 bits and goes out at 10, 9 and 8. In 8 bits the top bit of 257 lands
  // on the last bit of the literal before it, 253, which is still pending. That bit is 1 already,
  // so the samples stay unchanged; another last literal might not allow this.
  for (int change : {0, -1, -2}) {
    SCOPED_TRACE(change);
    const Decoded decoded = decode(strip_image(254, 1, 8, codes(list, change), 5));
    EXPECT_EQ(decoded.samples, widen(data));
    EXPECT_EQ(decoded.warnings, change == -2 ? "LZW missing end of code (warning).\n" : "");
  }
}

TEST(TiffLzw, WarnsAboutLeftOversAtTheEndOfAStrip) {
  std::vector<std::uint8_t> extra = codes({clear_code, 65, 66, end_code});
  // The four codes take 36 bits, so the strip has 4 bits of padding, which do not count as left
  // over. The whole byte added here does.
  extra.push_back(0);
  struct Case {
    std::vector<std::uint8_t> strip;
    std::uint32_t width;
    const char* warning;
  };
  // Rows that end inside a string give "too many data": 65 and 258 make three bytes for a width of
  // 2. Rows that end between strings, with another literal such as 67 still to come, give "too
  // many code".
  const std::vector<Case> cases = {
      {extra, 2, "LZW too many code (warning).\n"},
      {codes({clear_code, 65, 258, end_code}), 2, "LZW too many data (warning).\n"},
      {codes({clear_code, 65, 258}), 3, "LZW missing end of code (warning).\n"},
      {codes({clear_code, 65, 66, 67, end_code}), 2, "LZW too many code (warning).\n"},
  };
  for (const Case& c : cases) {
    const Decoded decoded = decode(strip_image(c.width, 1, 8, c.strip, 5));
    EXPECT_EQ(decoded.warnings, c.warning);
  }
}

// A clear code right before the end code (what writers whose table fills with
// the strip's last string emit) is valid: the end code follows at 9 bits. A
// clear code then anything but the end code is left over, and a clear code
// alone lacks its end code.
TEST(TiffLzw, AClearCodeBeforeTheEndCodeIsValid) {
  std::vector<int> wide = {clear_code};
  std::vector<std::uint8_t> data;
  for (int i = 0; i < 254; ++i) {  // after these the width is 10
    wide.push_back(i);
    data.push_back(static_cast<std::uint8_t>(i));
  }
  // This clear code is written at 10 bits and the end code after it at 9, since the clear resets
  // the writer's width.
  wide.push_back(clear_code);
  wide.push_back(end_code);
  struct Case {
    std::vector<std::uint8_t> strip;
    std::vector<std::uint16_t> samples;
    const char* warning;
  };
  const std::vector<Case> cases = {
      {codes({clear_code, 65, 66, clear_code, end_code}), {65, 66}, ""},
      {codes(wide), widen(data), ""},
      {codes({clear_code, 65, 66, clear_code, 67, end_code}),
       {65, 66},
       "LZW too many code (warning).\n"},
      {codes({clear_code, 65, 66, clear_code}), {65, 66}, "LZW missing end of code (warning).\n"},
  };
  for (const Case& c : cases) {
    const Decoded decoded =
        decode(strip_image(static_cast<std::uint32_t>(c.samples.size()), 1, 8, c.strip, 5));
    EXPECT_EQ(decoded.samples, c.samples);
    EXPECT_EQ(decoded.warnings, c.warning);
  }
}

TEST(TiffLzw, EveryStripStartsAfresh) {
  // The second strip holds no clear code: its first code must be a byte.
  const std::vector<std::uint8_t> second = codes({70, 258, end_code});
  // With one row per strip, code 258 of the second strip must give 70 70; a table kept from the
  // first would give 65 65.
  const Decoded decoded =
      decode(strips_image(3, 2, 8, {codes({clear_code, 65, 258, end_code}), second}, 1, 5));
  EXPECT_EQ(decoded.samples, (std::vector<std::uint16_t>{65, 65, 65, 70, 70, 70}));
  EXPECT_EQ(decoded.warnings, "");
}

TEST(TiffLzw, StringsRunAcrossRowsAndFeedPackedAndWideSamples) {
  const std::vector<std::uint8_t> data = low_entropy_bytes(2 * 7 * 9, 3);
  const Decoded sixteen = decode(strip_image(7, 9, 16, lzw_encode(data), 5, true));
  std::vector<std::uint16_t> expected;
  for (std::size_t i = 0; i < data.size(); i += 2)
    expected.push_back(static_cast<std::uint16_t>(data[i] << 8 | data[i + 1]));
  EXPECT_EQ(sixteen.samples, expected);
  const Decoded twelve = decode(strip_image(2, 42, 12, lzw_encode(data), 5));
  expected.clear();
  for (std::size_t i = 0; i < data.size(); i += 3) {
    // Three bytes hold two samples: 0x78, 0x3C, 0x01 give 0x783 and 0xC01.
    expected.push_back(static_cast<std::uint16_t>(data[i] << 4 | data[i + 1] >> 4));
    expected.push_back(static_cast<std::uint16_t>((data[i + 1] & 0x0F) << 8 | data[i + 2]));
  }
  EXPECT_EQ(twelve.samples, expected);
}

TEST(TiffLzw, FillOrderTwoReversesTheCodeBytes) {
  const std::vector<std::uint8_t> data = low_entropy_bytes(40 * 30, 11);
  // The bits of each byte are mirrored after encoding, 0x80 becoming 0x01. The reader has to
  // mirror the codes back before decoding and must leave the decoded samples alone.
  std::vector<std::uint8_t> reversed = lzw_encode(data);
  for (std::uint8_t& byte : reversed) {
    std::uint8_t r = 0;
    for (int bit = 0; bit < 8; ++bit)
      r = static_cast<std::uint8_t>(r | ((byte >> bit) & 1) << (7 - bit));
    byte = r;
  }
  TiffFileBuilder file = strip_image(40, 30, 8, reversed, 5);
  file.set_short(266, 2);
  EXPECT_EQ(decode(file).samples, widen(data));
}

TEST(TiffLzw, StripsLargerThanTheFileBlockDecodeInEveryLayout) {
  // About 160 KiB of codes: the file block is refilled in the middle of the strip.
  const std::uint32_t width = 400;
  const std::uint32_t height = 400;
  const std::vector<std::uint8_t> data = low_entropy_bytes(2 * width * height, 13);
  for (bool big_endian : {false, true}) {
    for (bool reversed : {false, true}) {
      SCOPED_TRACE(testing::Message() << "big endian " << big_endian << ", reversed " << reversed);
      std::vector<std::uint8_t> strip = lzw_encode(data);
      ASSERT_GT(strip.size(), 100000u);
      if (reversed) {
        for (std::uint8_t& byte : strip) {
          std::uint8_t r = 0;
          for (int bit = 0; bit < 8; ++bit)
            r = static_cast<std::uint8_t>(r | ((byte >> bit) & 1) << (7 - bit));
          byte = r;
        }
      }
      TiffFileBuilder sixteen = strip_image(width, height, 16, strip, 5, big_endian);
      TiffFileBuilder eight = strip_image(2 * width, height, 8, strip, 5, big_endian);
      for (TiffFileBuilder* file : {&sixteen, &eight}) {
        if (reversed) file->set_short(266, 2);
        file->set_short(317, 2);
      }
      std::vector<std::uint16_t> expected_sixteen;
      std::vector<std::uint16_t> expected_eight;
      for (std::uint32_t r = 0; r < height; ++r) {
        std::uint16_t sum16 = 0;
        std::uint8_t sum8 = 0;
        for (std::uint32_t c = 0; c < 2 * width; ++c) {
          const std::uint8_t byte = data[2 * width * r + c];
          sum8 = static_cast<std::uint8_t>(sum8 + byte);
          expected_eight.push_back(sum8);
          if (c % 2 == 1) {
            const std::uint8_t before = data[2 * width * r + c - 1];
            // The difference is put together in the file's byte order before it is added: bytes 1,
            // 2 mean 258 in a big-endian file and 513 in a little-endian one.
            sum16 = static_cast<std::uint16_t>(
                sum16 + (big_endian ? before << 8 | byte : byte << 8 | before));
            expected_sixteen.push_back(sum16);
          }
        }
      }
      const Decoded decoded_sixteen = decode(sixteen);
      EXPECT_EQ(decoded_sixteen.samples, expected_sixteen);
      EXPECT_EQ(decoded_sixteen.warnings, "");
      const Decoded decoded_eight = decode(eight);
      EXPECT_EQ(decoded_eight.samples, expected_eight);
      EXPECT_EQ(decoded_eight.warnings, "");
    }
  }
}

TEST(TiffLzw, TheEndOfALongStripIsJudgedAtItsLastBytes) {
  // 3000 literal codes, read with widths 9 to 12.
  std::vector<int> list = {clear_code};
  std::vector<std::uint8_t> data;
  for (int i = 0; i < 3000; ++i) {
    list.push_back(i % 251);
    data.push_back(static_cast<std::uint8_t>(i % 251));
  }
  // After 3000 codes the width is 12, so the cases below write the end code at 12, 11 and 10 bits:
  // one bit less is accepted, two count as missing.
  std::vector<int> ended = list;
  ended.push_back(end_code);
  std::vector<std::uint8_t> extra = codes(ended);
  extra.push_back(0);
  struct Case {
    std::vector<std::uint8_t> strip;
    const char* warnings;
  };
  const std::vector<Case> cases = {
      {codes(ended), ""},
      {codes(ended, -1), ""},
      {codes(ended, -2), "LZW missing end of code (warning).\n"},
      {codes(list), "LZW missing end of code (warning).\n"},
      {extra, "LZW too many code (warning).\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.warnings);
    const Decoded decoded = decode(strip_image(1000, 3, 8, c.strip, 5));
    EXPECT_EQ(decoded.samples, widen(data));
    EXPECT_EQ(decoded.warnings, c.warnings);
  }
}

// Escapes the characters that regular expressions treat specially and anchors both ends, so a
// second message on stderr fails the match.
std::string exactly(const std::string& text) {
  std::string pattern = "^";
  for (char c : text) {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) pattern += '\\';
    pattern += c;
  }
  return pattern + "\n$";
}

TEST(TiffLzwDeath, EveryBadStreamEndsTheReadWithItsMessage) {
  // After the clear code and 3839 literals the table is full, so the code that follows would have
  // to be a clear code. The width of 3841 makes the reader go on to it.
  std::vector<int> full = {clear_code};
  for (int i = 0; i < 3839; ++i) full.push_back(i % 256);  // next free code 4096
  full.push_back(1);
  struct Case {
    std::vector<std::uint8_t> strip;
    std::uint32_t width;
    const char* message;
  };
  std::vector<std::uint8_t> cut = lzw_encode(low_entropy_bytes(100, 5));
  cut.resize(cut.size() / 2);
  // Running out of codes before the rows are full is fatal, while left-overs after full rows give
  // warnings. Right after a clear code only a byte is valid, so 300 and 258 fail; after one
  // literal the highest valid code is 258, so 259 fails.
  const std::vector<Case> cases = {
      {cut, 100, "LZW too few codes."},
      {codes({clear_code, 65}), 2, "LZW too few codes."},
      {codes({clear_code, 65, end_code}), 2, "LZW unexpected end of code."},
      {codes({clear_code, 300, end_code}), 1, "LZW bad code after clear code."},
      {codes({clear_code, 65, clear_code, 258, end_code}), 2, "LZW bad code after clear code."},
      {codes({clear_code, 65, 259, end_code}), 3, "LZW bad code."},
      {codes(full), 3841, "LZW missing clear code."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const std::string path = write_temp_file(strip_image(c.width, 1, 8, c.strip, 5).build());
    EXPECT_EXIT(read_tiff(path), ::testing::ExitedWithCode(1), exactly(path + " : " + c.message));
  }
}

}  // namespace
}  // namespace gridshift
