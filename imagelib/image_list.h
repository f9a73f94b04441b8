// Image lists: the ordered images of a stack named by a directory and an NBS
// argument (a name file, "-words" for an explicit list, "-" / "--r" / "--n" /
// "--rn" for a sorted directory listing), each with its value mapping
// value = base + step × sample, and the stack's largest sizes.
//
// A TIFF file named where the directory goes stands for the stack of its
// pages (tiff_reader.h), its headers read once, the chain of its pages walked
// once. The NBS argument then names pages by their numbers, 0 the first: a
// name file of page numbers (each optionally with base and step), "-0 1 2"
// for an explicit list, "-" or "--n" for all pages in file order, "--r" or
// "--rn" for all of them in reverse order. A word that is no page number of
// the file ends the program with "<file> : no page <word>.".
//
// Errors never return: they end the program through fatal_about or through
// the TIFF reader's errors (every image's header is read).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/sample_kind.h"
#include "displacement/displacement.h"
#include "displacement/pair_arguments.h"
#include "imagelib/tiff_reader.h"

namespace gridshift {

struct ImageEntry {
  std::string path;  // directory + "/" + name, or the multi-page file
  double base = 0.0;
  double step = 1.0;
  PageLocation page = {};  // the page of a multi-page file; by default the file's first
};

struct ImageList {
  std::vector<ImageEntry> entries;             // entry k is slice z = k
  std::int32_t count = 0;                      // entries.size(), at least 1
  std::int32_t width = 0;                      // largest width over the images
  std::int32_t height = 0;                     // largest height over the images
  std::int32_t bits = 0;                       // largest bits per sample over the images
  SampleHolding holding = SampleHolding::u16;  // the widest holding over the images
};

ImageList load_image_list(const std::string& directory, const std::string& nbs);

// Two stacks as the tools that compare them at every displacement take them:
// the first list, then the second (each with its errors, load_image_list), their
// largest sizes per axis x, y, z, and the displacement range settled over those
// sizes from the command line's range texts (settle_ranges, displacement.h).
struct StackPair {
  ImageList first;
  ImageList second;
  std::array<AxisSizes, 3> sizes;
  std::vector<DisplacementRange> ranges;
};

StackPair load_stack_pair(const StackPairArguments& arguments);

// The image of an entry (its page) read whole, its samples as the kinds
// taken allow (tiff_reader.h); no warning about further pages.
inline SampleImage read_tiff(const ImageEntry& entry, KindsTaken kinds = KindsTaken::u16_only) {
  return read_tiff_page(entry.path, entry.page, kinds);
}

}  // namespace gridshift
