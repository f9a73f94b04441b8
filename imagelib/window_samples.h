// The part of an image stack that a range of displacements can reach, held as
// the stored samples of its images (the direct tools' input): unsigned 16-bit
// samples, or, for a caller that takes every kind, the stack's widest holding
// (sample_kind.h), each stored number exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/sample_kind.h"
#include "displacement/displacement.h"
#include "imagelib/image_list.h"

namespace gridshift {

// Samples of a box of a stack, addressed by absolute stack coordinates.
// Positions beyond the image of their slice (an image narrower or shorter than
// the stack's largest) hold sample 0.
struct WindowSamples {
  WindowBox box;
  SampleHolding holding = SampleHolding::u16;
  // Slice z - box.z.first: the box's rows one after another, in the one
  // array of the holding.
  std::vector<std::vector<std::uint16_t>> slices;  // holding u16
  std::vector<std::vector<float>> float_slices;    // holding f32
  std::vector<std::vector<double>> double_slices;  // holding f64

  // The samples of row y of slice z; element x - box.x.first is column x.
  // REQUIRES: holding u16.
  const std::uint16_t* row(std::int32_t z, std::int32_t y) const {
    return row_of<SampleHolding::u16>(z, y);
  }

  // The same untyped, for a reader that keeps the holding beside it.
  const void* held_row(std::int32_t z, std::int32_t y) const {
    if (holding == SampleHolding::u16) return row_of<SampleHolding::u16>(z, y);
    if (holding == SampleHolding::f32) return row_of<SampleHolding::f32>(z, y);
    return row_of<SampleHolding::f64>(z, y);
  }

  // The same in the element type of the holding. REQUIRES: h == holding.
  template <SampleHolding h>
  const HeldElement<h>* row_of(std::int32_t z, std::int32_t y) const {
    const std::size_t width = static_cast<std::size_t>(box.x.end - box.x.first);
    const std::size_t at = static_cast<std::size_t>(y - box.y.first) * width;
    const std::size_t slice = static_cast<std::size_t>(z - box.z.first);
    if constexpr (h == SampleHolding::u16) {
      return slices[slice].data() + at;
    } else if constexpr (h == SampleHolding::f32) {
      return float_slices[slice].data() + at;
    } else {
      return double_slices[slice].data() + at;
    }
  }
};

// Reads the images of the box's slices, on all threads (ordered_pipeline.h), and
// keeps their parts in the box. What reaches standard error is what reading
// them one after another prints: the warnings in slice order, and at the
// first slice that fails its messages up to the error, then the end of the
// program. A failed allocation ends it with "memory allocation error."; image
// errors end it with the TIFF reader's messages. With kinds u16_only an image
// of another kind is refused (tiff_reader.h); with any, the window is held in
// list.holding, 2, 4 or 8 bytes a sample.
// REQUIRES: a non-empty box within [0, width) × [0, height) × [0, count) of the list.
WindowSamples load_window_samples(const ImageList& list, const WindowBox& box,
                                  KindsTaken kinds = KindsTaken::u16_only);

// The same of every sample kind, held in `holding` (2, 4 or 8 bytes a
// sample), each stored number exactly: what two stacks compared with each
// other load, both in the wider of their holdings.
// REQUIRES: holding at least as wide as list.holding.
WindowSamples load_window_samples(const ImageList& list, const WindowBox& box,
                                  SampleHolding holding);

}  // namespace gridshift
