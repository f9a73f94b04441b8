// The part of an image stack that a range of displacements can reach, held as
// the stored unsigned 16-bit samples of its images (the direct tools' input).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "displacement/displacement.h"
#include "imagelib/image_list.h"

namespace gridshift {

// Samples of a box of a stack, addressed by absolute stack coordinates.
// Positions beyond the image of their slice (an image narrower or shorter than
// the stack's largest) hold sample 0.
struct WindowSamples {
  WindowBox box;
  // Slice z - box.z.first: the box's rows one after another.
  std::vector<std::vector<std::uint16_t>> slices;

  // The samples of row y of slice z; element x - box.x.first is column x.
  const std::uint16_t* row(std::int32_t z, std::int32_t y) const {
    const std::size_t width = static_cast<std::size_t>(box.x.end - box.x.first);
    return slices[static_cast<std::size_t>(z - box.z.first)].data() +
           static_cast<std::size_t>(y - box.y.first) * width;
  }
};

// Reads the images of the box's slices, on all threads (ordered_pipeline.h), and
// keeps their parts in the box. What reaches standard error is what reading
// them one after another prints: the warnings in slice order, and at the
// first slice that fails its messages up to the error, then the end of the
// program. A failed allocation ends it with "memory allocation error."; image
// errors end it with the TIFF reader's messages.
// REQUIRES: a non-empty box within [0, width) × [0, height) × [0, count) of the list.
WindowSamples load_window_samples(const ImageList& list, const WindowBox& box);

}  // namespace gridshift
