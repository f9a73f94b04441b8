#include "imagelib/window_samples.h"

#include <algorithm>
#include <cstring>

#include "common/allocate.h"
#include "common/messages.h"
#include "common/ordered_pipeline.h"
#include "common/progress.h"
#include "imagelib/tiff_reader.h"

namespace gridshift {

namespace {

// Copies the part of the image that lies inside the box into the slice, whose
// samples start out as 0.
void copy_box_part(const SampleImage& image, const WindowBox& box,
                   std::vector<std::uint16_t>& slice) {
  const std::size_t box_width = static_cast<std::size_t>(box.x.end - box.x.first);
  const std::int32_t row_end = std::min(image.height, box.y.end);
  const std::int32_t column_end = std::min(image.width, box.x.end);
  if (column_end <= box.x.first) return;
  const std::size_t columns = static_cast<std::size_t>(column_end - box.x.first);
  for (std::int32_t y = box.y.first; y < row_end; ++y) {
    std::memcpy(slice.data() + static_cast<std::size_t>(y - box.y.first) * box_width,
                image.row(y) + box.x.first, columns * sizeof(std::uint16_t));
  }
}

}  // namespace

WindowSamples load_window_samples(const ImageList& list, const WindowBox& box) {
  WindowSamples samples{box, {}};
  const std::size_t depth = static_cast<std::size_t>(box.z.end - box.z.first);
  samples.slices = allocate_or_fatal<std::vector<std::uint16_t>>(depth, memory_allocation_error);
  const std::size_t slice_samples = static_cast<std::size_t>(box.x.end - box.x.first) *
                                    static_cast<std::size_t>(box.y.end - box.y.first);
  // Each slice is allocated and decoded by itself, on all threads; its
  // messages come out in slice order, and the first slice that fails ends the
  // run with what one thread would have printed up to it.
  run_in_order(
      depth, 0,
      [&](std::size_t k, int) {
        std::vector<std::uint16_t>& slice = samples.slices[k];
        slice = allocate_or_fatal<std::uint16_t>(slice_samples, memory_allocation_error);
        const SampleImage image =
            read_tiff(list.entries[static_cast<std::size_t>(box.z.first) + k].path);
        copy_box_part(image, box, slice);
      },
      [](std::size_t) { progress_advance(1); });
  return samples;
}

}  // namespace gridshift
