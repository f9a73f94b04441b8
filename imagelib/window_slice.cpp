#include "imagelib/window_slice.h"

#include <algorithm>

#include "imagelib/tiff_reader.h"

namespace gridshift {

namespace {

// Calls take(out, value) for every window position, row by row, with the
// value of the image's sample there (sample × step + base) or the base
// beyond the image.
template <SampleHolding holding, typename Take>
void visit_held_window(const SampleImage& image, const ImageEntry& entry, std::int32_t x0,
                       std::int32_t y0, std::int32_t w, std::int32_t h,
                       std::span<double* const> rows, const Take& take) {
  const double base = entry.base;
  const double step = entry.step;
  // Columns x0 .. x0 + inside - 1 of the window lie in the image, the rest
  // beyond its right edge.
  const std::int64_t columns_left = std::int64_t{image.width} - x0;
  const std::int32_t inside =
      static_cast<std::int32_t>(std::clamp<std::int64_t>(columns_left, 0, w));
  for (std::int32_t r = 0; r < h; ++r) {
    double* out = rows[static_cast<std::size_t>(r)];
    const std::int64_t y = std::int64_t{y0} + r;
    std::int32_t c = 0;
    if (y < image.height && inside > 0) {
      const HeldElement<holding>* samples =
          image.row_of<holding>(static_cast<std::int32_t>(y)) + x0;
      for (; c < inside; ++c) take(out[c], static_cast<double>(samples[c]) * step + base);
    }
    for (; c < w; ++c) take(out[c], base);
  }
}

// Reads the entry's image, of any sample kind, and visits its window.
template <typename Take>
void visit_window_slice(const ImageEntry& entry, std::int32_t x0, std::int32_t y0, std::int32_t w,
                        std::int32_t h, std::span<double* const> rows, const Take& take) {
  const SampleImage image = read_tiff(entry, KindsTaken::any);
  switch (image.holding) {
    case SampleHolding::u16:
      visit_held_window<SampleHolding::u16>(image, entry, x0, y0, w, h, rows, take);
      break;
    case SampleHolding::f32:
      visit_held_window<SampleHolding::f32>(image, entry, x0, y0, w, h, rows, take);
      break;
    case SampleHolding::f64:
      visit_held_window<SampleHolding::f64>(image, entry, x0, y0, w, h, rows, take);
      break;
  }
}

}  // namespace

void load_window_slice(const ImageEntry& entry, std::int32_t x0, std::int32_t y0, std::int32_t w,
                       std::int32_t h, std::span<double* const> rows) {
  visit_window_slice(entry, x0, y0, w, h, rows, [](double& out, double value) { out = value; });
}

void subtract_window_slice(const ImageEntry& entry, std::int32_t x0, std::int32_t y0,
                           std::int32_t w, std::int32_t h, std::span<double* const> rows) {
  visit_window_slice(entry, x0, y0, w, h, rows, [](double& out, double value) { out -= value; });
}

void read_stack_window_slice(const void* windows, int set, std::int32_t z,
                             std::span<double* const> rows) {
  const StackPairWindows& pair = *static_cast<const StackPairWindows*>(windows);
  const WindowBox& box = pair.boxes[set];
  const ImageEntry& entry = pair.lists[set]->entries[static_cast<std::size_t>(box.z.first + z)];
  load_window_slice(entry, box.x.first, box.y.first, box.x.end - box.x.first,
                    box.y.end - box.y.first, rows);
}

}  // namespace gridshift
