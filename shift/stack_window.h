// The part of an image stack that a range of displacements can reach, held as
// the stored unsigned 16-bit samples of its images.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "imagelib/image_list.h"

namespace gridshift {

// Samples of the box [x0, x1) × [y0, y1) × [z0, z1) of a stack, addressed by
// absolute stack coordinates. Positions beyond the image of their slice (an
// image narrower or shorter than the stack's largest) hold sample 0.
struct StackWindow {
  std::int32_t x0 = 0, y0 = 0, z0 = 0;
  std::int32_t x1 = 0, y1 = 0, z1 = 0;
  // Slice z - z0: (y1 - y0) rows of (x1 - x0) samples, one row after another.
  std::vector<std::vector<std::uint16_t>> slices;

  // The samples of row y of slice z; element x - x0 is column x.
  const std::uint16_t* row(std::int32_t z, std::int32_t y) const {
    return slices[static_cast<std::size_t>(z - z0)].data() +
           static_cast<std::size_t>(y - y0) * static_cast<std::size_t>(x1 - x0);
  }
};

// Reads the images of slices z0 .. z1 - 1 of the list one at a time and keeps
// their window parts. A failed allocation ends the program with
// "memory allocation error."; image errors end it inside the TIFF reader.
// REQUIRES: 0 <= x0 < x1, 0 <= y0 < y1, 0 <= z0 < z1 <= list.count.
StackWindow load_stack_window(const ImageList& list, std::int32_t x0, std::int32_t y0,
                              std::int32_t z0, std::int32_t x1, std::int32_t y1, std::int32_t z1);

}  // namespace gridshift
