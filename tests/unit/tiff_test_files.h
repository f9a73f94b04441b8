// Building small TIFF files byte by byte for the reader's unit tests: a header,
// data blocks, and one image directory whose entries are written exactly as
// given (in the given order, with any type and count).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

namespace gridshift::test {

constexpr std::uint16_t field_ascii = 2;
constexpr std::uint16_t field_short = 3;
constexpr std::uint16_t field_long = 4;

struct TiffEntry {
  std::uint16_t tag = 0;
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  std::vector<std::uint8_t> value;  // the four bytes of the value field, in file order
};

struct TiffFileBuilder {
  bool big_endian = false;
  std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(8, 0);  // header, then data
  std::vector<TiffEntry> entries;

  void put16(std::vector<std::uint8_t>& out, std::uint32_t v) const {
    if (big_endian) {
      out.push_back(static_cast<std::uint8_t>(v >> 8));
      out.push_back(static_cast<std::uint8_t>(v));
    } else {
      out.push_back(static_cast<std::uint8_t>(v));
      out.push_back(static_cast<std::uint8_t>(v >> 8));
    }
  }
  void put32(std::vector<std::uint8_t>& out, std::uint32_t v) const {
    if (big_endian) {
      put16(out, v >> 16);
      put16(out, v & 0xFFFF);
    } else {
      put16(out, v & 0xFFFF);
      put16(out, v >> 16);
    }
  }

  // Appends raw bytes to the file; returns their offset.
  std::uint32_t data(const std::vector<std::uint8_t>& block) {
    const auto offset = static_cast<std::uint32_t>(bytes.size());
    bytes.insert(bytes.end(), block.begin(), block.end());
    return offset;
  }
  // Appends 16-bit or 32-bit values in the file's byte order; returns their offset.
  std::uint32_t shorts(std::initializer_list<std::uint32_t> values) {
    std::vector<std::uint8_t> block;
    for (std::uint32_t v : values) put16(block, v);
    return data(block);
  }
  std::uint32_t longs(std::initializer_list<std::uint32_t> values) {
    std::vector<std::uint8_t> block;
    for (std::uint32_t v : values) put32(block, v);
    return data(block);
  }

  void entry(std::uint16_t tag, std::uint16_t type, std::uint32_t count,
             std::vector<std::uint8_t> value) {
    value.resize(4, 0);
    entries.push_back({tag, type, count, value});
  }
  void short_tag(std::uint16_t tag, std::uint32_t value) {
    std::vector<std::uint8_t> field;
    put16(field, value);
    entry(tag, field_short, 1, field);
  }
  void long_tag(std::uint16_t tag, std::uint32_t value) {
    std::vector<std::uint8_t> field;
    put32(field, value);
    entry(tag, field_long, 1, field);
  }
  // An entry whose value field holds a 32-bit offset (or value).
  void offset_tag(std::uint16_t tag, std::uint16_t type, std::uint32_t count,
                  std::uint32_t offset) {
    std::vector<std::uint8_t> field;
    put32(field, offset);
    entry(tag, type, count, field);
  }
  // Two SHORT values packed into the value field.
  void two_shorts_tag(std::uint16_t tag, std::uint32_t first, std::uint32_t second) {
    std::vector<std::uint8_t> field;
    put16(field, first);
    put16(field, second);
    entry(tag, field_short, 2, field);
  }

  void remove(std::uint16_t tag) {
    std::erase_if(entries, [tag](const TiffEntry& e) { return e.tag == tag; });
  }
  // Replaces the first entry of tag (keeping its place) by a single SHORT.
  void set_short(std::uint16_t tag, std::uint32_t value) {
    std::vector<std::uint8_t> field;
    put16(field, value);
    field.resize(4, 0);
    for (TiffEntry& e : entries) {
      if (e.tag == tag) {
        e = {tag, field_short, 1, field};
        return;
      }
    }
    entries.push_back({tag, field_short, 1, field});
  }

  // The whole file: header, data, then the directory.
  std::vector<std::uint8_t> build() const {
    std::vector<std::uint8_t> out = bytes;
    if (out.size() % 2) out.push_back(0);
    const auto ifd = static_cast<std::uint32_t>(out.size());
    out[0] = out[1] = big_endian ? 'M' : 'I';
    std::vector<std::uint8_t> header;
    put16(header, 42);
    put32(header, ifd);
    std::copy(header.begin(), header.end(), out.begin() + 2);
    put16(out, static_cast<std::uint32_t>(entries.size()));
    for (const TiffEntry& e : entries) {
      put16(out, e.tag);
      put16(out, e.type);
      put32(out, e.count);
      out.insert(out.end(), e.value.begin(), e.value.end());
    }
    put32(out, 0);
    return out;
  }
};

// An image of the given strips (each rows_per_strip rows but the last), with
// the usual tags in ascending order; the offsets and byte counts are LONG.
inline TiffFileBuilder strips_image(std::uint32_t width, std::uint32_t height, std::uint32_t bits,
                                    const std::vector<std::vector<std::uint8_t>>& strips,
                                    std::uint32_t rows_per_strip, std::uint32_t compression = 1,
                                    bool big_endian = false) {
  TiffFileBuilder file;
  file.big_endian = big_endian;
  std::vector<std::uint32_t> offsets;
  std::vector<std::uint32_t> counts;
  for (const auto& strip : strips) {
    offsets.push_back(file.data(strip));
    counts.push_back(static_cast<std::uint32_t>(strip.size()));
  }
  const auto count = static_cast<std::uint32_t>(strips.size());
  auto array_tag = [&](std::uint16_t tag, const std::vector<std::uint32_t>& values) {
    if (count == 1) {
      file.long_tag(tag, values[0]);
      return;
    }
    std::vector<std::uint8_t> block;
    for (std::uint32_t v : values) file.put32(block, v);
    file.offset_tag(tag, field_long, count, file.data(block));
  };
  file.short_tag(256, width);
  file.short_tag(257, height);
  file.short_tag(258, bits);
  file.short_tag(259, compression);
  file.short_tag(262, 1);
  array_tag(273, offsets);
  file.short_tag(277, 1);
  file.short_tag(278, rows_per_strip);
  array_tag(279, counts);
  return file;
}

inline TiffFileBuilder strip_image(std::uint32_t width, std::uint32_t height, std::uint32_t bits,
                                   const std::vector<std::uint8_t>& strip,
                                   std::uint32_t compression = 1, bool big_endian = false) {
  return strips_image(width, height, bits, {strip}, height, compression, big_endian);
}

// Writes bytes to a fresh file in the test's temporary folder; returns its path.
inline std::string write_temp_file(const std::vector<std::uint8_t>& bytes,
                                   const std::string& name = "image.tif") {
  static int serial = 0;
  const std::string path = ::testing::TempDir() + "tiff_reader_" + std::to_string(getpid()) + "_" +
                           std::to_string(++serial) + "_" + name;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  EXPECT_NE(file, nullptr);
  if (file == nullptr) return path;
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
  return path;
}

}  // namespace gridshift::test
