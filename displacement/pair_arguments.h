// The command lines of the tools that compare two series, two stacks or two
// images at every displacement: the two inputs, then nothing or a whole
// displacement range, whose texts settle_ranges (displacement.h) reads.
#pragma once

#include <span>
#include <string_view>

#include "common/fatal.h"

namespace gridshift {

// data1 data2 {D1 D2}
struct SeriesPairArguments {
  const char* data1;
  const char* data2;
  std::span<char* const> range_texts;  // empty, or D1 D2
};

// The arguments of a series pair; ends the program with usage for any other
// count.
inline SeriesPairArguments parse_series_pair_arguments(int argc, char** argv,
                                                       std::string_view usage) {
  if (argc != 3 && argc != 5) fatal(usage);
  return {argv[1], argv[2], std::span<char* const>(argv + 3, argc - 3)};
}

// dir1 NBS1 dir2 NBS2 {Dx1 Dy1 Dz1 Dx2 Dy2 Dz2}
struct StackPairArguments {
  const char* directory1;
  const char* nbs1;
  const char* directory2;
  const char* nbs2;
  std::span<char* const> range_texts;  // empty, or Dx1 Dy1 Dz1 Dx2 Dy2 Dz2
};

// The arguments of a stack pair; ends the program with usage for any other
// count.
inline StackPairArguments parse_stack_pair_arguments(int argc, char** argv,
                                                     std::string_view usage) {
  if (argc != 5 && argc != 11) fatal(usage);
  return {argv[1], argv[2], argv[3], argv[4], std::span<char* const>(argv + 5, argc - 5)};
}

// One image and the mapping value = base + step × sample of its samples.
struct MappedImage {
  const char* path;
  const char* base;
  const char* step;
};

// TIFF1 base1 step1 TIFF2 base2 step2 {Dx1 Dy1 Dx2 Dy2}
struct ImagePairArguments {
  MappedImage first;
  MappedImage second;
  std::span<char* const> range_texts;  // empty, or Dx1 Dy1 Dx2 Dy2
};

// The arguments of an image pair; ends the program with usage for any other
// count.
inline ImagePairArguments parse_image_pair_arguments(int argc, char** argv,
                                                     std::string_view usage) {
  if (argc != 7 && argc != 11) fatal(usage);
  return {{argv[1], argv[2], argv[3]},
          {argv[4], argv[5], argv[6]},
          std::span<char* const>(argv + 7, argc - 7)};
}

}  // namespace gridshift
