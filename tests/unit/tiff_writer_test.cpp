/*
 * Checks the TIFF writer from both ends: the bytes it stores and the samples that readers get
 * back. Images come from fixed seeds or literal rows, are written to the temporary directory, and
 * the file is read back as raw bytes. A small directory parser and an LZW decoder kept apart from
 * the library then unpack the strips, which must equal rows packed by the test's own code. Later
 * groups go through the library's reader, compare the two encoders with what write_tiff stores,
 * and build files of several pages. Death tests run the failing calls in a child process and match
 * its exit code and message.
 */
#include "imagelib/tiff_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/fatal.h"
#include "imagelib/codecs.h"
#include "imagelib/tiff_format.h"
#include "imagelib/tiff_reader.h"

namespace gridshift {
namespace {

using Bytes = std::vector<std::uint8_t>;

// An image held as rows, with the row pointers write_tiff takes.
struct TestImage {
  std::int32_t width;
  std::int32_t height;
  std::int32_t bits;
  std::vector<std::vector<std::uint16_t>> rows;

  // The pointers refer to the vectors inside rows, so they hold only while this image lives and
  // its rows are not resized. Callers therefore keep the image in a named variable until the write
  // is done.
  std::vector<const std::uint16_t*> pointers() const {
    std::vector<const std::uint16_t*> result;
    for (const auto& row : rows) result.push_back(row.data());
    return result;
  }
};

// The same arguments give the same samples on each run, because the generator is seeded here and
// its sequence is fixed by the C++ standard. A spread of 0 means the full range, not an image of
// zeros; a spread of 1 gives that.
TestImage random_image(std::int32_t width, std::int32_t height, std::int32_t bits, unsigned seed,
                       std::uint32_t spread = 0) {
  std::mt19937 random(seed);
  // The mask keeps samples within the bit width, for example 0xFFF for 12 bits. It is applied
  // after the modulo, so a spread of 3 at one bit turns the values 0, 1, 2 into 0, 1, 0.
  const std::uint32_t mask = (1u << bits) - 1;
  TestImage image{width, height, bits, {}};
  image.rows.assign(height, std::vector<std::uint16_t>(width));
  for (auto& row : image.rows) {
    for (auto& sample : row) {
      // A small spread gives long repeated strings, a full one incompressible data.
      sample = static_cast<std::uint16_t>((spread == 0 ? random() : random() % spread) & mask);
    }
  }
  return image;
}

// A name maps to one fixed path, so loops that reuse a name write over their previous file and
// must read it before the next round.
std::string temp_path(const std::string& name) { return testing::TempDir() + "writer_" + name; }

// A file that cannot be opened gives an empty vector rather than an error, so callers that index
// the result rely on the write having succeeded.
Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Returns the stored bytes. The row pointers point into the caller's image, which outlives the
// call.
Bytes write_and_read(const TestImage& image, const std::string& name,
                     const char* description = nullptr) {
  const std::string path = temp_path(name);
  const auto rows = image.pointers();
  write_tiff(path.c_str(), image.width, image.height, image.bits, rows, description);
  return read_file(path);
}

// Values in host order, as the writer stores them.
std::uint16_t u16_at(const Bytes& file, std::size_t offset) {
  // Copying with memcpy avoids a misaligned read, as offsets here can be any byte position. There
  // is no bounds check, so the offset must lie within the file.
  std::uint16_t value;
  std::memcpy(&value, file.data() + offset, sizeof value);
  return value;
}
std::uint32_t u32_at(const Bytes& file, std::size_t offset) {
  std::uint32_t value;
  std::memcpy(&value, file.data() + offset, sizeof value);
  return value;
}

// One 12-byte directory entry in decoded form. For a description of up to four bytes the text
// itself sits in the value field, which is why its file offset is kept beside the number.
struct Entry {
  std::uint16_t tag, type;
  std::uint32_t count, value;
  std::size_t field;  // file offset of the value field
};

// Parses the directory whose offset stands at byte 4 of a classic header. A 2-byte count comes
// first, then 12 bytes an entry: with the directory at 14, entry 0 starts at 16 and entry 1 at 28.
std::vector<Entry> directory(const Bytes& file) {
  const std::uint32_t ifd = u32_at(file, 4);
  std::vector<Entry> entries;
  const std::uint16_t count = u16_at(file, ifd);
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::size_t at = ifd + 2 + 12 * std::size_t{i};
    Entry entry{u16_at(file, at), u16_at(file, at + 2), u32_at(file, at + 4), 0, at + 8};
    // A SHORT (type 3) fills just the first two bytes of the field. Reading four bytes would give
    // a shifted number on a big-endian host, so the width of the read follows the type.
    entry.value = entry.type == 3 ? u16_at(file, at + 8) : u32_at(file, at + 8);
    entries.push_back(entry);
  }
  return entries;
}

// The result refers into the vector passed in, so that vector must be a named one that outlives
// it.
const Entry& find(const std::vector<Entry>& entries, std::uint16_t tag) {
  for (const Entry& entry : entries) {
    if (entry.tag == tag) return entry;
  }
  // A missing tag marks the test as failed but does not stop it; the first entry is returned so
  // that the caller has something to refer to.
  ADD_FAILURE() << "no tag " << tag;
  return entries.front();
}

// Strip offsets and byte counts, from the entries or the arrays they point to.
std::vector<std::uint32_t> strip_array(const Bytes& file, const Entry& entry) {
  // With a single strip the value field holds the number itself; with more it holds the file
  // offset of an array of 4-byte numbers.
  if (entry.count == 1) return {entry.value};
  std::vector<std::uint32_t> values;
  for (std::uint32_t i = 0; i < entry.count; ++i) {
    values.push_back(u32_at(file, entry.value + 4 * i));
  }
  return values;
}

// An independent, strict LZW decoder with the early width change: any
// irregularity (bad code, missing end code, bytes after it) fails the test.
Bytes lzw_decode(const Bytes& file, std::uint32_t offset, std::uint32_t count) {
  // The table maps a code to its string and grows by one entry for each code after the first one
  // following a clear. The strip 256, 65, 258, 257 decodes to three bytes 65: code 65 gives the
  // first, and 258, not yet in the table, gives the other two.
  std::vector<Bytes> table;
  std::uint64_t bit = 0;
  const std::uint64_t end_bit = std::uint64_t{count} * 8;
  int width = 9;
  auto next_code = [&]() -> std::uint32_t {
    EXPECT_LE(bit + width, end_bit) << "code beyond the strip";
    // Returning the end code here makes the main loop finish when the data runs out. Each
    // successful read uses at least 9 bits, so the loop ends on damaged data too.
    if (bit + width > end_bit) return 257;
    std::uint32_t code = 0;
    for (int i = 0; i < width; ++i, ++bit) {
      const std::uint8_t byte = file[offset + bit / 8];
      // Codes are packed from the most significant bit down, so bit 0 of the strip is the top bit
      // of its first byte and a code may run across byte borders.
      code = (code << 1) | ((byte >> (7 - bit % 8)) & 1);
    }
    return code;
  };
  auto reset = [&] {
    // Slots 256 and 257 stand for the clear and end codes and stay empty. They are there so that
    // the first string added gets index 258.
    table.assign(258, Bytes{});
    for (int i = 0; i < 256; ++i) table[i] = {static_cast<std::uint8_t>(i)};
    width = 9;
  };
  reset();
  Bytes out;
  Bytes previous;
  // This read also moves past the clear code; the table has already been set up by the reset
  // above, so nothing else needs doing for it.
  EXPECT_EQ(next_code(), 256u) << "strip must start with a clear code";
  for (;;) {
    const std::uint32_t code = next_code();
    if (code == 257) break;
    if (code == 256) {
      reset();
      // With no previous string, the next code must be a plain byte and adds no table entry, just
      // as at the start of the strip.
      previous.clear();
      continue;
    }
    Bytes string;
    if (previous.empty()) {
      EXPECT_LT(code, 256u);
      // The checked at() throws for a code past the table instead of reading outside it, since the
      // expectation above does not stop the decoder.
      string = table.at(code);
    } else {
      if (code < table.size()) {
        string = table[code];
      } else {
        // The one valid code not in the table is the very next one. The encoder has just made that
        // entry from the previous string and its own first byte, so the string can be rebuilt
        // without looking it up.
        EXPECT_EQ(code, table.size()) << "bad code";
        string = previous;
        string.push_back(previous[0]);
      }
      // The new entry is the previous string plus the first byte of the current one. It must be
      // added before the width test below, which depends on the table's new size.
      Bytes entry = previous;
      entry.push_back(string[0]);
      table.push_back(entry);
      EXPECT_LE(table.size(), 4095u) << "table overflow without clear code";
      // The width grows one entry early. Adding entry 510 makes the size 511, and 511 + 1 = 512,
      // so the next code is read with 10 bits although 511 would still fit in 9. The width stops
      // at 12.
      if (table.size() + 1 == (1u << width) && width < 12) ++width;
    }
    out.insert(out.end(), string.begin(), string.end());
    previous = string;
  }
  // The last partial byte counts as a whole one: four 9-bit codes are 36 bits, and (36 + 7) / 8
  // gives 5 bytes.
  EXPECT_EQ((bit + 7) / 8, count) << "bytes after the end code";
  return out;
}

// The packed bytes of a row: 8 bits as bytes, 16 bits in host order, other
// widths as a bit string, most significant bit first, zero-filled.
Bytes pack_rows(const TestImage& image) {
  // Builds the expected bytes straight from the samples, without calling the library, so that an
  // error in the writer's packing cannot repeat itself here.
  Bytes packed;
  for (const auto& row : image.rows) {
    if (image.bits == 16) {
      for (std::uint16_t sample : row) {
        std::uint8_t bytes[2];
        std::memcpy(bytes, &sample, 2);
        packed.insert(packed.end(), bytes, bytes + 2);
      }
      continue;
    }
    // The accumulator starts afresh for each row, so that no byte holds bits of two rows.
    std::uint8_t current = 0;
    int used = 0;
    for (std::uint16_t sample : row) {
      for (int b = image.bits - 1; b >= 0; --b) {
        current = static_cast<std::uint8_t>((current << 1) | ((sample >> b) & 1));
        if (++used == 8) {
          packed.push_back(current);
          current = 0;
          used = 0;
        }
      }
    }
    // Moves the leftover bits to the top of the byte and fills the rest with zeros. Ten 1-bit
    // samples leave two bits: 0 and 1 become 01, shifted left by 6, which is 0x40.
    if (used > 0) packed.push_back(static_cast<std::uint8_t>(current << (8 - used)));
  }
  return packed;
}

// Decodes every strip of a written file and compares with the packed rows.
void expect_strips_decode_to(const Bytes& file, const TestImage& image) {
  // The strips are decoded in directory order and joined before the comparison, so a wrong order
  // or a missing strip shows up as well as a wrong byte.
  const auto entries = directory(file);
  const auto offsets = strip_array(file, find(entries, 273));
  const auto counts = strip_array(file, find(entries, 279));
  ASSERT_EQ(offsets.size(), counts.size());
  Bytes decoded;
  for (std::size_t s = 0; s < offsets.size(); ++s) {
    // The sum is taken in 64 bits because two 32-bit values could wrap and pass the test. A
    // failure returns before the decoder reads beyond the file.
    ASSERT_LE(std::uint64_t{offsets[s]} + counts[s], file.size());
    const Bytes strip = lzw_decode(file, offsets[s], counts[s]);
    decoded.insert(decoded.end(), strip.begin(), strip.end());
  }
  EXPECT_EQ(decoded, pack_rows(image));
}

bool little_endian_host() { return std::endian::native == std::endian::little; }

TEST(TiffWriter, ThreeEqualBytesGiveTheSmallestFile) {
  if (!little_endian_host()) GTEST_SKIP() << "expected bytes are little-endian";
  // The layout follows from the numbers: 8 header bytes, 5 strip bytes and 1 padding byte put the
  // directory at 14. Rows per strip is 8192 / 3 = 2730, even though the image has a single row.
  const TestImage image{3, 1, 8, {{65, 65, 65}}};
  const Bytes file = write_and_read(image, "aaa.tif");
  // Codes 256, 65, 258, 257 at 9 bits, zero-filled: 0x80 0x10 0x60 0x50 0x10.
  Bytes expected = {'I', 'I', 42, 0, 14, 0, 0, 0, 0x80, 0x10, 0x60, 0x50, 0x10, 0, 10, 0};
  const std::uint16_t entries[10][4] = {
      {256, 3, 1, 3}, {257, 3, 1, 1}, {258, 3, 1, 8},    {259, 3, 1, 5}, {262, 3, 1, 1},
      {273, 4, 1, 8}, {277, 3, 1, 1}, {278, 3, 1, 2730}, {279, 4, 1, 5}, {284, 3, 1, 1}};
  for (const auto& e : entries) {
    const std::uint8_t bytes[12] = {static_cast<std::uint8_t>(e[0] & 255),
                                    static_cast<std::uint8_t>(e[0] >> 8),
                                    static_cast<std::uint8_t>(e[1]),
                                    0,
                                    static_cast<std::uint8_t>(e[2]),
                                    0,
                                    0,
                                    0,
                                    static_cast<std::uint8_t>(e[3] & 255),
                                    static_cast<std::uint8_t>(e[3] >> 8),
                                    0,
                                    0};
    expected.insert(expected.end(), bytes, bytes + 12);
  }
  // The zero offset after the last entry says that no further directory follows.
  expected.insert(expected.end(), {0, 0, 0, 0});
  EXPECT_EQ(file, expected);
}

TEST(TiffWriter, HeaderNamesTheHostByteOrder) {
  const Bytes file = write_and_read(random_image(5, 5, 8, 1), "order.tif");
  const char* mark = little_endian_host() ? "II" : "MM";
  EXPECT_EQ(file[0], mark[0]);
  EXPECT_EQ(file[1], mark[1]);
  // Reading in host order gives 42 on either kind of host, provided that the number was written in
  // the order the first two bytes announce.
  EXPECT_EQ(u16_at(file, 2), 42);
}

TEST(TiffWriter, DirectoryEntriesInOrder) {
  const Bytes file = write_and_read(random_image(100, 100, 8, 2), "order100.tif");
  const auto entries = directory(file);
  // TIFF requires the entries in ascending tag order, so the position in the list is checked along
  // with the tag.
  const std::uint16_t tags[] = {256, 257, 258, 259, 262, 273, 277, 278, 279, 284};
  const std::uint16_t types[] = {3, 3, 3, 3, 3, 4, 3, 3, 4, 3};
  ASSERT_EQ(entries.size(), 10u);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].tag, tags[i]);
    EXPECT_EQ(entries[i].type, types[i]);
    if (entries[i].type == 3) {
      // A SHORT leaves two bytes of its 4-byte field unused, and the writer must set them to zero.
      EXPECT_EQ(u16_at(file, entries[i].field + 2), 0) << "SHORT padding";
    }
  }
  const std::uint32_t ifd = u32_at(file, 4);
  EXPECT_EQ(u32_at(file, ifd + 2 + 12 * 10), 0u) << "next directory";
  // The directory is the last thing in the file: a 2-byte count, ten 12-byte entries and the
  // 4-byte next offset.
  EXPECT_EQ(file.size(), ifd + 2 + 12 * 10 + 4u);
}

TEST(TiffWriter, TwoStripsGetArraysBeforeTheDirectory) {
  const TestImage image = random_image(100, 100, 8, 3);
  const Bytes file = write_and_read(image, "two_strips.tif");
  const auto entries = directory(file);
  // A strip takes as many whole rows as fit in 8192 bytes: 8192 / 100 = 81. The 100 rows thus make
  // one strip of 81 and one of 19.
  EXPECT_EQ(find(entries, 278).value, 81u);
  const Entry& offsets = find(entries, 273);
  const Entry& counts = find(entries, 279);
  ASSERT_EQ(offsets.count, 2u);
  ASSERT_EQ(counts.count, 2u);
  const auto strip_offsets = strip_array(file, offsets);
  const auto strip_counts = strip_array(file, counts);
  EXPECT_EQ(strip_offsets[0], 8u);
  EXPECT_EQ(strip_offsets[1], 8u + strip_counts[0]);
  const std::uint32_t strips_end = strip_offsets[1] + strip_counts[1];
  // After the strips the position is rounded up to even. Then come the two offsets (8 bytes), the
  // two byte counts (8 bytes) and the directory, with no gaps between them.
  EXPECT_EQ(offsets.value, strips_end + strips_end % 2);
  EXPECT_EQ(counts.value, offsets.value + 8);
  EXPECT_EQ(u32_at(file, 4), counts.value + 8);
  expect_strips_decode_to(file, image);
}

TEST(TiffWriter, OneStripHoldsOffsetAndCountInTheEntries) {
  const TestImage image = random_image(10, 10, 16, 4);
  const Bytes file = write_and_read(image, "one_strip16.tif");
  const auto entries = directory(file);
  // A row is 10 samples of 2 bytes, and 8192 / 20 = 409. The value is the strip capacity and is
  // not cut down to the image's 10 rows.
  EXPECT_EQ(find(entries, 278).value, 409u);
  EXPECT_EQ(find(entries, 273).count, 1u);
  EXPECT_EQ(find(entries, 273).value, 8u);
  const std::uint32_t bytes = find(entries, 279).value;
  EXPECT_EQ(u32_at(file, 4), 8 + bytes + bytes % 2);
  if (bytes % 2 == 1) {
    EXPECT_EQ(file[8 + bytes], 0);
  }
  expect_strips_decode_to(file, image);
}

TEST(TiffWriter, OddStripLengthIsPaddedToAnEvenDirectory) {
  // Vary the image until the strip length is odd.
  for (unsigned seed = 0; seed < 20; ++seed) {
    const Bytes file = write_and_read(random_image(7 + seed, 3, 8, seed), "odd.tif");
    // Index 8 is the strip byte count (tag 279) in a directory without a description. The images
    // are at most 26 by 3 bytes, so there is one strip and the value is the count itself.
    const std::uint32_t bytes = directory(file)[8].value;
    EXPECT_EQ(u32_at(file, 4) % 2, 0u);
    if (bytes % 2 == 1) {
      EXPECT_EQ(u32_at(file, 4), 8 + bytes + 1);
      EXPECT_EQ(file[8 + bytes], 0);
      return;
    }
  }
  // Reaching this point means the padding was never put to the test, which must not pass as
  // success.
  FAIL() << "no odd strip length met";
}

TEST(TiffWriter, PhotometricIsZeroForOneBitOnly) {
  for (std::int32_t bits = 1; bits <= 16; ++bits) {
    const Bytes file = write_and_read(random_image(10, 3, bits, 5), "bits.tif");
    const auto entries = directory(file);
    // In TIFF, 0 means that a zero sample is white and 1 that it is black, so 1-bit images are
    // stored with the opposite meaning to the others.
    EXPECT_EQ(find(entries, 262).value, bits == 1 ? 0u : 1u) << bits;
    EXPECT_EQ(find(entries, 258).value, static_cast<std::uint32_t>(bits));
  }
}

TEST(TiffWriter, EveryWidthDecodesToThePackedRows) {
  // Widths that do and do not fill whole bytes, 1 to 16 bits.
  for (std::int32_t bits = 1; bits <= 16; ++bits) {
    for (std::int32_t width : {1, 3, 10, 37}) {
      // From 4 bits up the samples are limited to 0 to 6, which leaves the high bits zero and
      // makes strings repeat; narrower samples use their full range.
      const TestImage image = random_image(width, 23, bits, 100 + bits, bits < 4 ? 0 : 7);
      expect_strips_decode_to(write_and_read(image, "widths.tif"), image);
    }
  }
}

TEST(TiffWriter, TwelveBitSamplesPackIntoThreeBytes) {
  const TestImage image{2, 1, 12, {{0xABC, 0xDEF}}};
  // The literal bytes check pack_rows itself, on which the strip comparison relies: two 12-bit
  // samples are 24 bits and leave nothing to fill.
  EXPECT_EQ(pack_rows(image), (Bytes{0xAB, 0xCD, 0xEF}));
  expect_strips_decode_to(write_and_read(image, "twelve.tif"), image);
}

TEST(TiffWriter, OneBitRowsStartOnByteBoundaries) {
  const TestImage image{10,
                        3,
                        1,
                        {{1, 0, 0, 0, 0, 0, 0, 0, 0, 1},
                         {0, 1, 1, 1, 1, 1, 1, 1, 1, 0},
                         {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}}};
  EXPECT_EQ(pack_rows(image), (Bytes{0x80, 0x40, 0x7F, 0x80, 0xFF, 0xC0}));
  expect_strips_decode_to(write_and_read(image, "onebit.tif"), image);
}

TEST(TiffWriter, LongWidthAndShortWidth) {
  // A width of 70000 does not fit in 16 bits, so its entry must be a LONG (type 4). The spread of
  // 5 keeps the data compressible.
  const TestImage wide = random_image(70000, 2, 8, 6, 5);
  const Bytes file = write_and_read(wide, "wide.tif");
  auto entries = directory(file);
  EXPECT_EQ(find(entries, 256).type, 4);
  EXPECT_EQ(find(entries, 256).value, 70000u);
  EXPECT_EQ(find(entries, 278).value, 1u) << "a row beyond 8192 bytes is a strip of its own";
  EXPECT_EQ(find(entries, 273).count, 2u);
  expect_strips_decode_to(file, wide);

  // 65535 is the largest width that a SHORT can hold, so this is the last one before the type
  // changes.
  entries = directory(write_and_read(random_image(65535, 1, 1, 7), "short.tif"));
  EXPECT_EQ(find(entries, 256).type, 3);
  EXPECT_EQ(find(entries, 256).value, 65535u);
}

TEST(TiffWriter, LongHeight) {
  const TestImage tall = random_image(1, 70000, 1, 8);
  const Bytes file = write_and_read(tall, "tall.tif");
  const auto entries = directory(file);
  EXPECT_EQ(find(entries, 257).type, 4);
  EXPECT_EQ(find(entries, 257).value, 70000u);
  // A row of one 1-bit sample still takes a whole byte, so 8192 rows fill a strip and the 70000
  // rows need nine.
  EXPECT_EQ(find(entries, 278).value, 8192u);
  expect_strips_decode_to(file, tall);
}

TEST(TiffWriter, TableIsClearedInTheMiddleOfAStrip) {
  // 8192 bytes of noise need far more than 3836 table entries in one strip.
  const TestImage image = random_image(8192, 3, 8, 9);
  const Bytes file = write_and_read(image, "clear.tif");
  const auto entries = directory(file);
  EXPECT_EQ(find(entries, 278).value, 1u);
  EXPECT_GT(find(entries, 279).count, 1u);
  // The decoder fails once its table outgrows its limit without a clear code, so decoding these
  // strips shows that the clears come in time.
  expect_strips_decode_to(file, image);
}

TEST(TiffWriter, ShortDescriptionLivesInTheEntry) {
  const TestImage image = random_image(4, 4, 8, 10);
  const Bytes file = write_and_read(image, "desc_short.tif", "abc");
  const auto entries = directory(file);
  ASSERT_EQ(entries.size(), 11u);
  // Tag 270 sorts between 262 and 273, so the description is entry 5 and the strip offsets move to
  // entry 6.
  EXPECT_EQ(entries[5].tag, 270);
  EXPECT_EQ(entries[5].type, 2);
  EXPECT_EQ(entries[5].count, 4u);
  // "abc" and its terminating zero take exactly the four bytes of the field. The bytes are
  // compared in place, since the same field read as a number would depend on the host's byte
  // order.
  EXPECT_EQ(std::memcmp(file.data() + entries[5].field, "abc", 4), 0);
  EXPECT_EQ(find(entries, 273).value, 8u);
  EXPECT_EQ(entries[6].tag, 273);

  const Bytes tiny = write_and_read(image, "desc_tiny.tif", "a");
  const auto tiny_entries = directory(tiny);
  EXPECT_EQ(tiny_entries[5].count, 2u);
  // The count covers the text and its zero, two bytes here, and the unused rest of the field must
  // be zero as well.
  EXPECT_EQ(std::memcmp(tiny.data() + tiny_entries[5].field, "a\0\0\0", 4), 0);
}

TEST(TiffWriter, LongDescriptionFollowsTheHeader) {
  const TestImage image = random_image(4, 4, 8, 11);
  // "four" is the shortest kind that no longer fits, as its terminating zero makes five bytes. It
  // is padded to six, so the strip starts at 14; "longer text" takes 12 bytes and the strip starts
  // at 20.
  for (const std::string text : {"four", "longer text"}) {
    const Bytes file = write_and_read(image, "desc_long.tif", text.c_str());
    const auto entries = directory(file);
    const std::uint32_t n = static_cast<std::uint32_t>(text.size() + 1);
    EXPECT_EQ(entries[5].count, n);
    EXPECT_EQ(entries[5].value, 8u);
    EXPECT_EQ(std::memcmp(file.data() + 8, text.c_str(), n), 0);
    if (n % 2 == 1) {
      EXPECT_EQ(file[8 + n], 0);
    }
    EXPECT_EQ(find(entries, 273).value, 8 + n + n % 2);
    expect_strips_decode_to(file, image);
  }
}

TEST(TiffWriter, ReplacesAnExistingFile) {
  const std::string path = temp_path("replace.tif");
  { std::ofstream(path, std::ios::binary) << std::string(100000, 'x'); }
  const TestImage image = random_image(3, 3, 8, 12);
  const auto rows = image.pointers();
  write_tiff(path.c_str(), 3, 3, 8, rows);
  const Bytes file = read_file(path);
  // Nine samples need far less than 1000 bytes, so a larger file would still hold part of the old
  // 100000.
  EXPECT_LT(file.size(), 1000u);
  expect_strips_decode_to(file, image);
}

// Writes the image, reads it back through the suite's reader and expects the
// same samples and no warning.
void expect_read_back(const TestImage& image, const std::string& name,
                      const char* description = nullptr) {
  const std::string path = temp_path(name);
  const auto rows = image.pointers();
  write_tiff(path.c_str(), image.width, image.height, image.bits, rows, description);
  // The capture covers just the reader's call and ends before the first ASSERT, which would
  // otherwise leave the function with standard error still redirected.
  testing::internal::CaptureStderr();
  std::optional<std::string> text;
  const SampleImage read = read_tiff(path, &text);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << name;
  ASSERT_EQ(read.width, image.width);
  ASSERT_EQ(read.height, image.height);
  EXPECT_EQ(read.bits, image.bits);
  for (std::int32_t r = 0; r < image.height; ++r) {
    ASSERT_TRUE(std::equal(image.rows[r].begin(), image.rows[r].end(), read.row(r)))
        << name << ": row " << r;
  }
  if (description == nullptr) {
    // A null description and an empty one are different cases: the first must read back as no text
    // at all, the second as a present but empty string.
    EXPECT_FALSE(text.has_value());
  } else {
    EXPECT_EQ(text, std::optional<std::string>(description));
  }
}

TEST(TiffWriterReadBack, EveryBitsPerSampleAndWidth) {
  for (std::int32_t bits = 1; bits <= 16; ++bits) {
    for (std::int32_t width : {1, 7, 8, 37, 301}) {
      expect_read_back(random_image(width, 300, bits, 200 + bits), "back.tif");
      // A spread of 3 gives long matches, while the image before it uses the full range of the
      // samples.
      expect_read_back(random_image(width, 50, bits, 300 + bits, 3), "back_runs.tif");
    }
  }
}

TEST(TiffWriterReadBack, StripsOfOneRowLongRowsAndClearedTables) {
  // 8192 bytes fill a strip exactly. The 4097 samples of 16 bits make rows of 8194 bytes, just
  // over the limit, and the last image has nine strips of one-byte rows.
  expect_read_back(random_image(8192, 3, 8, 15), "back_clear8.tif");
  expect_read_back(random_image(4097, 3, 16, 16), "back_clear16.tif");
  expect_read_back(random_image(70000, 2, 8, 17, 9), "back_wide.tif");
  expect_read_back(random_image(70000, 1, 13, 18), "back_wide13.tif");
  expect_read_back(random_image(1, 70000, 2, 19), "back_tall.tif");
}

TEST(TiffWriterReadBack, RepeatedDataFillsTheTable) {
  // Constant and slowly varying rows make long strings, so the table fills
  // with long entries rather than with pairs.
  TestImage image = random_image(8192, 8, 8, 20, 1);
  for (std::int32_t r = 0; r < 4; ++r) {
    // The division gives runs of 97 equal samples, with values from 0 to 84. The other four rows
    // stay at zero, because a spread of 1 leaves no other value.
    for (std::int32_t c = 0; c < 8192; ++c) image.rows[r][c] = static_cast<std::uint16_t>(c / 97);
  }
  expect_read_back(image, "back_long_strings.tif");
}

TEST(TiffWriterReadBack, Descriptions) {
  const TestImage image = random_image(5, 4, 8, 21);
  for (const char* text : {"", "a", "abc", "abcd", "an image description"}) {
    expect_read_back(image, "back_desc.tif", text);
  }
}

TEST(TiffWriterDeathTest, FileThatCannotBeCreated) {
  const TestImage image = random_image(3, 3, 8, 13);
  const auto rows = image.pointers();
  // EXPECT_EXIT runs the call in a child process, since write_tiff ends the program on failure.
  // The pattern is anchored at both ends, so any further output on standard error fails the test.
  EXPECT_EXIT(write_tiff("/nonexistent-dir/x.tif", 3, 3, 8, rows), testing::ExitedWithCode(1),
              "^/nonexistent-dir/x.tif : file not stored\\.\n$");
}

TEST(TiffWriterDeathTest, FailedWritesAreNotReportedAsSuccess) {
  // Small and large files: the failure must show whether it comes with the
  // first block or only when the file is finished.
  for (const std::int32_t size : {2, 600}) {
    const TestImage image = random_image(size, size, 16, 14);
    const auto rows = image.pointers();
    // On Linux, /dev/full can be opened but each write to it fails for lack of space. With
    // buffered output a small file may meet that error only at the final flush.
    EXPECT_EXIT(write_tiff("/dev/full", size, size, 16, rows), testing::ExitedWithCode(1),
                "^/dev/full : file not stored\\.\n$");
  }
}

// ---- the encoder without module state, and its strips on all threads ----

// The file's bytes of an encoded image, its pieces one after the other.
Bytes joined(const EncodedTiff& encoded) {
  // The pieces must be joined in their stored order, as the offsets inside the file depend on it.
  Bytes file;
  for (const auto& piece : encoded.pieces) file.insert(file.end(), piece.begin(), piece.end());
  return file;
}

// The rows of a TestImage as a RowSource that fills the scratch row, as the
// tools' sources do.
struct CopiedRows {
  // Refers to the image without owning it, so the image must stay alive while rows are being
  // fetched.
  const TestImage* image;
  const std::uint16_t* operator()(std::int32_t y, std::uint16_t* scratch) const {
    std::copy(image->rows[y].begin(), image->rows[y].end(), scratch);
    return scratch;
  }
};

TEST(TiffEncoder, EveryWayOfEncodingGivesTheBytesWriteTiffStores) {
  struct Case {
    std::int32_t width, height, bits;
    std::uint32_t spread;
    const char* description;
  };
  // The cases range from a single sample to 250 strips: 1000 samples of 16 bits are 2000 bytes a
  // row, so 4 rows a strip. Among them are rows over 8192 bytes, 1-bit rows and both lengths of
  // description.
  const Case cases[] = {
      {1, 1, 8, 0, nullptr},        {100, 100, 8, 0, nullptr},  {10, 3, 1, 0, nullptr},
      {37, 301, 12, 0, nullptr},    {600, 600, 16, 0, nullptr}, {4097, 9, 16, 0, nullptr},
      {8193, 5, 8, 3, nullptr},     {301, 700, 5, 2, "abc"},    {64, 500, 16, 7, "a longer text"},
      {1000, 1000, 16, 0, nullptr}, {3, 70000, 2, 0, nullptr},
  };
  for (const Case& c : cases) {
    const TestImage image = random_image(c.width, c.height, c.bits, 700 + c.width, c.spread);
    const std::string label = std::to_string(c.width) + "x" + std::to_string(c.height) + " " +
                              std::to_string(c.bits) + " bits";
    // The file from write_tiff is the reference that both encoders must match byte for byte.
    const Bytes stored = write_and_read(image, "encoder.tif", c.description);
    const CopiedRows rows{&image};
    const TiffImage tiff{image.width, image.height, image.bits, row_source(rows), c.description};
    EncodedTiff one_thread;
    encode_tiff("encoder.tif", tiff, one_thread);
    EXPECT_FALSE(one_thread.too_large);
    EXPECT_EQ(joined(one_thread), stored) << label;
    EncodedTiff all_threads;
    encode_tiff_on_all_threads("encoder.tif", tiff, all_threads);
    EXPECT_FALSE(all_threads.too_large);
    EXPECT_EQ(joined(all_threads), stored) << label;
    EXPECT_EQ(all_threads.strip_bytes, one_thread.strip_bytes) << label;
  }
}

// An EncodedTiff used for one image after another (as a slot of a stack
// tool is) holds nothing of the earlier ones.
TEST(TiffEncoder, ReusedForAnotherImageHoldsOnlyThatImage) {
  EncodedTiff reused;
  // The sizes shrink and then grow again. 300 samples are 600 bytes a row, so 13 rows a strip and
  // 24 strips for 303 rows; size 20 needs one strip, so pieces left over from before would show.
  for (const std::int32_t size : {300, 20, 1, 150}) {
    const TestImage image = random_image(size, size + 3, 16, 900 + size);
    const CopiedRows rows{&image};
    encode_tiff("reused.tif", {image.width, image.height, 16, row_source(rows)}, reused);
    EXPECT_EQ(joined(reused), write_and_read(image, "reused.tif")) << size;
    // The same object goes from one encoder to the other, so neither may depend on what the other
    // left in it.
    encode_tiff_on_all_threads("reused.tif", {image.width, image.height, 16, row_source(rows)},
                               reused);
    EXPECT_EQ(joined(reused), write_and_read(image, "reused.tif")) << size;
  }
}

// Incompressible strips, full 8192-byte ones and one-row ones, stay within
// the bound the encoder reserves.
TEST(TiffEncoder, StripsStayWithinTheirBound) {
  for (const std::int32_t width : {4096, 4095, 70000, 13}) {
    for (const std::int32_t bits : {8, 16, 11}) {
      const TestImage image = random_image(width, 9, bits, 1000 + width + bits);
      const CopiedRows rows{&image};
      EncodedTiff encoded;
      encode_tiff("bound.tif", {image.width, image.height, bits, row_source(rows)}, encoded);
      const std::size_t row_bytes = (static_cast<std::size_t>(width) * bits + 7) / 8;
      // Works out the strip height as the writer's directory gives it: whole rows within 8192
      // bytes, but at least one. For 13 samples of 11 bits, 143 bits round up to 18 bytes and give
      // 455 rows.
      const std::size_t rows_per_strip = row_bytes > 8192 ? 1 : 8192 / row_bytes;
      for (std::size_t strip = 0; strip < encoded.strip_bytes.size(); ++strip) {
        // The last strip may be shorter. With 2 rows a strip, strip 4 of the 9 rows has min(2, 9 -
        // 8) = 1, and the bound must be taken from that smaller size.
        const std::size_t strip_rows =
            std::min<std::size_t>(rows_per_strip, 9 - strip * rows_per_strip);
        EXPECT_LE(encoded.strip_bytes[strip], lzw_strip_bound(row_bytes * strip_rows))
            << width << " " << bits << " strip " << strip;
      }
    }
  }
}

TEST(TiffEncoderDeathTest, StoringWhereNoFileCanBeCreated) {
  const TestImage image = random_image(3, 3, 8, 14);
  const CopiedRows rows{&image};
  EncodedTiff encoded;
  // Encoding happens in the test's own process with the same impossible path, so the test also
  // shows that no file is needed until store_tiff runs.
  encode_tiff("/nonexistent-dir/y.tif", {3, 3, 8, row_source(rows)}, encoded);
  EXPECT_EXIT(store_tiff("/nonexistent-dir/y.tif", encoded), testing::ExitedWithCode(1),
              "^/nonexistent-dir/y.tif : file not stored\\.\n$");
}

// ---- the pages of one file ----

// Pages of different sizes and widths: one strip, several strips (the arrays
// after the directory), 1-bit rows.
std::vector<TestImage> test_pages() {
  // The second page is the one with several strips: 700 samples of 12 bits are 1050 bytes, 7 rows
  // fit in a strip, and the 9 rows make two.
  return {random_image(5, 3, 16, 30), random_image(700, 9, 12, 31, 7), random_image(9, 4, 1, 32),
          random_image(3, 1, 8, 33)};
}

// Writes the images as the pages of one file, classic unless the file would
// end beyond classic_limit.
void write_pages(const std::string& path, const std::vector<TestImage>& images,
                 std::uint64_t classic_limit = 0xFFFFFFFFu) {
  // The order is fixed: open, add the pages one by one, then close. The limit is set before the
  // first page; its default is the largest offset that 32 bits can hold.
  PageFile file;
  file.classic_limit = classic_limit;
  open_page_file(path.c_str(), file);
  for (const TestImage& image : images) {
    const CopiedRows rows{&image};
    EncodedTiff encoded;
    encode_tiff(path.c_str(), {image.width, image.height, image.bits, row_source(rows)}, encoded);
    add_page(file, encoded);
  }
  close_page_file(file);
}

// Every page reads back through the suite's reader, sample for sample, in
// order and without a word on standard error.
void expect_pages_read_back(const std::string& path, const std::vector<TestImage>& images) {
  testing::internal::CaptureStderr();
  // Reading takes two steps: the first lists the pages with their headers and locations, the
  // second fetches the samples of one page by its location.
  const std::vector<TiffPage> pages = read_tiff_pages(path);
  ASSERT_EQ(pages.size(), images.size());
  for (std::size_t k = 0; k < images.size(); ++k) {
    const TestImage& image = images[k];
    EXPECT_EQ(pages[k].header.width, image.width);
    EXPECT_EQ(pages[k].header.bits, image.bits);
    const SampleImage read = read_tiff_page(path, pages[k].location, KindsTaken::u16_only);
    ASSERT_EQ(read.width, image.width);
    ASSERT_EQ(read.height, image.height);
    for (std::int32_t r = 0; r < image.height; ++r) {
      ASSERT_TRUE(std::equal(image.rows[r].begin(), image.rows[r].end(), read.row(r)))
          << path << " page " << k << " row " << r;
    }
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// What an outside reader prints and its exit status; empty when the tool is
// missing (the test packages install it).
struct ToolRun {
  bool ran = false;
  int status = 0;
  std::string output;
};

ToolRun run_tool(const std::string& command) {
  ToolRun run;
  std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  // Reads until the pipe is empty before pclose waits for the command, which could otherwise block
  // on a full pipe or lose output.
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    run.output.append(buffer, got);
  }
  // This is the raw wait status, not the bare exit code; zero still means that the command ended
  // normally with exit code 0.
  run.status = pclose(pipe);
  run.ran = true;
  return run;
}

// libtiff's tiffinfo decodes every strip of every directory without a word,
// and tifffile finds the pages, each of its size, without a warning.
void expect_outside_readers_agree(const std::string& path, const std::vector<TestImage>& images) {
  const ToolRun info = run_tool("tiffinfo -D '" + path + "' >/dev/null");
  ASSERT_TRUE(info.ran);
  EXPECT_EQ(info.status, 0) << info.output;
  EXPECT_EQ(info.output, "");
  std::string shapes;
  for (const TestImage& image : images) {
    // The height comes first, in the order in which the Python script prints each page.
    shapes += std::to_string(image.height) + " " + std::to_string(image.width) + "\n";
  }
  // With -W error Python turns warnings into exceptions, so a warning about the file ends the
  // script with a nonzero status. The first line printed tells whether the file is BigTIFF, and
  // one line a page follows.
  const ToolRun tifffile =
      run_tool(std::string(GRIDSHIFT_TEST_PYTHON) +
               " -W error -c \"import sys, tifffile\n"
               "with tifffile.TiffFile(sys.argv[1]) as tif:\n"
               "    print(int(tif.is_bigtiff))\n"
               "    for page in tif.pages: print(page.imagelength, page.imagewidth)\" '" +
               path + "'");
  ASSERT_TRUE(tifffile.ran);
  EXPECT_EQ(tifffile.status, 0) << tifffile.output;
  const bool big = read_file(path)[2] == bigtiff_magic_number;
  EXPECT_EQ(tifffile.output, std::string(big ? "1\n" : "0\n") + shapes);
}

TEST(TiffPageFile, ClassicFileOfPages) {
  const std::string path = temp_path("pages.tif");
  const std::vector<TestImage> images = test_pages();
  write_pages(path, images);
  const Bytes file = read_file(path);
  EXPECT_EQ(u16_at(file, 2), tiff_magic_number);
  // The classic header leaves the rest of the room for either header unused.
  EXPECT_EQ(Bytes(file.begin() + 8, file.begin() + 16), Bytes(8, 0));
  EXPECT_EQ(u32_at(file, 4) % 2, 0u);
  expect_pages_read_back(path, images);
  expect_outside_readers_agree(path, images);
}

TEST(TiffPageFile, BigTiffBeyondTheClassicLimit) {
  const std::string classic = temp_path("pages-classic.tif");
  const std::vector<TestImage> images = test_pages();
  write_pages(classic, images);
  // The size of the classic file serves as the limit, so the switch can be tested without writing
  // gigabytes.
  const std::uint64_t classic_end = read_file(classic).size();
  // Ending exactly at the limit stays classic; one byte less makes BigTIFF.
  const std::string at_limit = temp_path("pages-at-limit.tif");
  write_pages(at_limit, images, classic_end);
  EXPECT_EQ(read_file(at_limit), read_file(classic));
  const std::string path = temp_path("pages-big.tif");
  write_pages(path, images, classic_end - 1);
  const Bytes file = read_file(path);
  EXPECT_EQ(u16_at(file, 2), bigtiff_magic_number);
  // A BigTIFF header gives the size of its offsets, 8 bytes, then a zero, and then the 64-bit
  // offset of the first directory at byte 8.
  EXPECT_EQ(u16_at(file, 4), 8);
  EXPECT_EQ(u16_at(file, 6), 0);
  std::uint64_t first = 0;
  std::memcpy(&first, file.data() + 8, sizeof first);
  EXPECT_EQ(first % 8, 0u);
  expect_pages_read_back(path, images);
  expect_outside_readers_agree(path, images);
}

TEST(TiffPageFile, OnePage) {
  const std::string path = temp_path("one-page.tif");
  const std::vector<TestImage> images = {random_image(4, 4, 8, 34)};
  write_pages(path, images);
  expect_pages_read_back(path, images);
  expect_outside_readers_agree(path, images);
}

TEST(TiffPageFileDeathTest, FileThatCannotBeCreated) {
  PageFile file;
  EXPECT_EXIT(open_page_file("/nonexistent-dir/p.tif", file), testing::ExitedWithCode(1),
              "^/nonexistent-dir/p.tif : file not stored\\.\n$");
}

TEST(TiffPageFileDeathTest, FailedWritesAreNotReportedAsSuccess) {
  const std::vector<TestImage> images = test_pages();
  // The whole sequence runs in the child, so the test leaves open whether opening, adding or
  // closing meets the error.
  EXPECT_EXIT(write_pages("/dev/full", images), testing::ExitedWithCode(1),
              "^/dev/full : file not stored\\.\n$");
}

// A run that ends before the last page leaves the old file under the name
// and no staging file beside it.
TEST(TiffPageFileDeathTest, EndingBeforeTheLastPageKeepsTheOldFile) {
  const std::string folder = temp_path("pages-interrupted");
  // Leftovers from an earlier run must go first, because the test ends by counting the files in
  // this folder.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const std::string path = folder + "/stack.tif";
  { std::ofstream(path, std::ios::binary) << "old"; }
  const std::vector<TestImage> images = test_pages();
  EXPECT_EXIT(
      {
        PageFile file;
        open_page_file(path.c_str(), file);
        const CopiedRows rows{&images[0]};
        EncodedTiff encoded;
        encode_tiff(path.c_str(), {images[0].width, images[0].height, 16, row_source(rows)},
                    encoded);
        add_page(file, encoded);
        fatal("stopped.");
      },
      testing::ExitedWithCode(1), "^stopped\\.\n$");
  // The child works on the same file system, so its effects can be seen here after it has ended.
  // It stopped without calling close_page_file, and the old bytes must still be under the name.
  EXPECT_EQ(read_file(path), Bytes({'o', 'l', 'd'}));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                          std::filesystem::directory_iterator()),
            1);
}

}  // namespace
}  // namespace gridshift
