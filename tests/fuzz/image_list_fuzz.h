// What the two image-list fuzz targets share: a private directory of small
// images (gridshift-list-fuzz-<pid> under /dev/shm, removed by run-fuzz.sh)
// that fuzzed names can find, and the checks of a list or of an error.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "imagelib/image_list.h"
#include "tests/fuzz/fuzz_exit.h"
#include "tests/fuzz/fuzz_support.h"

namespace gridshift {

struct FuzzImage {
  const char* name;
  std::uint32_t width;
  std::uint32_t height;
  std::uint16_t bits;
};

// Names of every NBS form's interest: plain, numbered for "--n", a name
// without a number, one without an extension.
inline const FuzzImage fuzz_images[] = {
    {"a.tif", 2, 1, 8},  {"b.tif", 1, 3, 16},  {"1.tif", 1, 1, 8},
    {"10.tif", 3, 2, 8}, {"s-2.tif", 1, 1, 8}, {"x", 1, 1, 8},
};

// A little-endian TIFF with one uncompressed strip of zero samples.
inline std::vector<std::uint8_t> tiff_bytes(const FuzzImage& image) {
  std::vector<std::uint8_t> out = {'I', 'I', 42, 0};
  const auto put16 = [&out](std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  const auto put32 = [&put16](std::uint32_t v) {
    put16(v & 0xffff);
    put16(v >> 16);
  };
  const std::uint32_t data_bytes = image.width * image.height * (image.bits / 8);
  put32(8 + data_bytes);
  out.resize(out.size() + data_bytes, 0);
  const std::uint32_t entries[][3] = {{256, 4, image.width}, {257, 4, image.height},
                                      {258, 3, image.bits},  {259, 3, 1},
                                      {262, 3, 1},           {273, 4, 8},
                                      {277, 3, 1},           {278, 4, image.height},
                                      {279, 4, data_bytes}};
  put16(std::size(entries));
  for (const auto& entry : entries) {
    put16(entry[0]);
    put16(entry[1]);
    put32(1);
    if (entry[1] == 3) {
      put16(entry[2]);
      put16(0);
    } else {
      put32(entry[2]);
    }
  }
  put32(0);
  return out;
}

// The directory of images, made on first use.
inline const std::string& fuzz_image_directory() {
  static const std::string directory = [] {
    const std::string path = fuzz_path("list", "");
    if (mkdir(path.c_str(), 0700) != 0) std::abort();
    for (const FuzzImage& image : fuzz_images) {
      const std::vector<std::uint8_t> bytes = tiff_bytes(image);
      write_fuzz_file(path + "/" + image.name, bytes.data(), bytes.size());
    }
    return path;
  }();
  return directory;
}

// Names that climb out of the directory could reach files that block when
// read (a FIFO, /proc/kmsg); such inputs are not run.
inline bool climbs_out(std::string_view text) { return text.find("..") != std::string_view::npos; }

// A list read: at least one entry, each a path in the directory naming one of
// its images, and the largest sizes over them.
inline void check_list(const ImageList& list, const std::string& directory) {
  if (list.count < 1 || list.entries.size() != static_cast<std::size_t>(list.count)) std::abort();
  std::int32_t width = 0, height = 0, bits = 0;
  for (const ImageEntry& entry : list.entries) {
    if (!starts_with(entry.path, directory + "/")) std::abort();
    // The name may reach an image by another spelling ("./a.tif", "/a.tif").
    struct stat entry_file;
    if (stat(entry.path.c_str(), &entry_file) != 0) std::abort();
    const FuzzImage* found = nullptr;
    for (const FuzzImage& image : fuzz_images) {
      struct stat image_file;
      if (stat((directory + "/" + image.name).c_str(), &image_file) != 0) std::abort();
      if (image_file.st_ino == entry_file.st_ino && image_file.st_dev == entry_file.st_dev) {
        found = &image;
      }
    }
    if (found == nullptr) std::abort();  // only the directory's images have a header
    width = std::max<std::int32_t>(width, found->width);
    height = std::max<std::int32_t>(height, found->height);
    bits = std::max<std::int32_t>(bits, found->bits);
  }
  if (width != list.width || height != list.height || bits != list.bits) std::abort();
}

// An error: a message ending with a full stop, either the list's form
// "subject : message." or the reader's "path : message." for an image. (The
// subject is the argument as given, which may hold any byte but NUL.)
inline void check_error(const FuzzExit& exit) {
  const std::string& message = exit.message;
  if (message.empty() || message.back() != '.') std::abort();
  if (message != "memory allocation error." && message.find(" : ") == std::string::npos) {
    std::abort();
  }
}

}  // namespace gridshift
