// Image lists: the ordered images of a stack named by a directory and an NBS
// argument (a name file, "-words" for an explicit list, "-" / "--r" / "--n" /
// "--rn" for a sorted directory listing), each with its value mapping
// value = base + step × sample, and the stack's largest sizes.
//
// Errors never return: they end the program through fatal_about or through
// the TIFF reader's errors (every image's header is read).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gridshift {

struct ImageEntry {
  std::string path;  // directory + "/" + name
  double base = 0.0;
  double step = 1.0;
};

struct ImageList {
  std::vector<ImageEntry> entries;  // entry k is slice z = k
  std::int32_t count = 0;           // entries.size(), at least 1
  std::int32_t width = 0;           // largest width over the images
  std::int32_t height = 0;          // largest height over the images
  std::int32_t bits = 0;            // largest bits per sample over the images
};

ImageList load_image_list(const std::string& directory, const std::string& nbs);

}  // namespace gridshift
