/*
 * Loads a box of samples from an image stack into memory, one vector per slice. load_stack_window
 * allocates each slice, decodes its TIFF file and has copy_window_part copy the area that image
 * and window share, so samples beyond the image's right or bottom edge stay 0.
 */
#include "shift/stack_window.h"

#include <algorithm>
#include <cstring>

#include "common/allocate.h"
#include "imagelib/tiff_reader.h"

namespace gridshift {

namespace {

constexpr const char* allocation_message = "memory allocation error.";

// Copies the part of the image that lies inside the window into the slice,
// whose samples start out as 0.
void copy_window_part(const SampleImage& image, const StackWindow& window,
                      std::vector<std::uint16_t>& slice) {
  const std::size_t window_width = static_cast<std::size_t>(window.x1 - window.x0);
  const std::int32_t row_end = std::min(image.height, window.y1);
  const std::int32_t column_end = std::min(image.width, window.x1);
  // Without this return, an image ending left of the window would make the difference below
  // negative and wrap to a huge size.
  if (column_end <= window.x0) return;
  const std::size_t columns = static_cast<std::size_t>(column_end - window.x0);
  // Rows keep the full window width as stride: a window from x = 10 to 20 over an image 16 wide
  // copies 6 samples and leaves 4 at 0.
  for (std::int32_t y = window.y0; y < row_end; ++y) {
    std::memcpy(slice.data() + static_cast<std::size_t>(y - window.y0) * window_width,
                image.row(y) + window.x0, columns * sizeof(std::uint16_t));
  }
}

}  // namespace

StackWindow load_stack_window(const ImageList& list, std::int32_t x0, std::int32_t y0,
                              std::int32_t z0, std::int32_t x1, std::int32_t y1, std::int32_t z1) {
  StackWindow window{x0, y0, z0, x1, y1, z1, {}};
  window.slices =
      allocate_or_fatal<std::vector<std::uint16_t>>(static_cast<std::size_t>(z1 - z0),
                                                    allocation_message);
  const std::size_t slice_samples =
      static_cast<std::size_t>(x1 - x0) * static_cast<std::size_t>(y1 - y0);
  // z is not clamped, so z0 to z1 must lie within the list.
  for (std::int32_t z = z0; z < z1; ++z) {
    std::vector<std::uint16_t>& slice = window.slices[static_cast<std::size_t>(z - z0)];
    slice = allocate_or_fatal<std::uint16_t>(slice_samples, allocation_message);
    const SampleImage image = read_tiff(list.entries[static_cast<std::size_t>(z)].path);
    copy_window_part(image, window, slice);
  }
  return window;
}

}  // namespace gridshift
