#include "imagelib/window_samples.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "common/allocate.h"
#include "common/fatal.h"
#include "common/messages.h"
#include "common/ordered_pipeline.h"
#include "common/progress.h"
#include "imagelib/tiff_reader.h"

namespace gridshift {

namespace {

// Copies the part of the image that lies inside the box into the slice, whose
// samples start out as 0, each held element converted exactly to the
// slice's (as wide or wider).
template <SampleHolding from, typename Element>
void copy_held_part(const SampleImage& image, const WindowBox& box, std::vector<Element>& slice) {
  const std::size_t box_width = static_cast<std::size_t>(box.x.end - box.x.first);
  const std::int32_t row_end = std::min(image.height, box.y.end);
  const std::int32_t column_end = std::min(image.width, box.x.end);
  if (column_end <= box.x.first) return;
  const std::size_t columns = static_cast<std::size_t>(column_end - box.x.first);
  for (std::int32_t y = box.y.first; y < row_end; ++y) {
    const HeldElement<from>* in = image.row_of<from>(y) + box.x.first;
    Element* out = slice.data() + static_cast<std::size_t>(y - box.y.first) * box_width;
    if constexpr (std::is_same_v<HeldElement<from>, Element>) {
      std::memcpy(out, in, columns * sizeof(Element));
    } else {
      std::copy(in, in + columns, out);
    }
  }
}

template <typename Element>
void copy_box_part(const SampleImage& image, const WindowBox& box, std::vector<Element>& slice) {
  switch (image.holding) {
    case SampleHolding::u16: copy_held_part<SampleHolding::u16>(image, box, slice); break;
    case SampleHolding::f32:
      if constexpr (!std::is_same_v<Element, std::uint16_t>) {
        copy_held_part<SampleHolding::f32>(image, box, slice);
      }
      break;
    case SampleHolding::f64:
      if constexpr (std::is_same_v<Element, double>) {
        copy_held_part<SampleHolding::f64>(image, box, slice);
      }
      break;
  }
}

template <typename Element>
constexpr SampleHolding window_holding() {
  if constexpr (std::is_same_v<Element, std::uint16_t>) return SampleHolding::u16;
  if constexpr (std::is_same_v<Element, float>) return SampleHolding::f32;
  return SampleHolding::f64;
}

// Reads the box's slices into slices, held as Element.
template <typename Element>
void load_slices(const ImageList& list, const WindowBox& box, KindsTaken kinds,
                 std::vector<std::vector<Element>>& slices) {
  const std::size_t depth = static_cast<std::size_t>(box.z.end - box.z.first);
  slices = allocate_or_fatal<std::vector<Element>>(depth, memory_allocation_error);
  const std::size_t slice_samples = static_cast<std::size_t>(box.x.end - box.x.first) *
                                    static_cast<std::size_t>(box.y.end - box.y.first);
  // Each slice is allocated and decoded by itself, on all threads; its
  // messages come out in slice order, and the first slice that fails ends the
  // run with what one thread would have printed up to it.
  run_in_order(
      depth, 0,
      [&](std::size_t k, int) {
        std::vector<Element>& slice = slices[k];
        slice = allocate_or_fatal<Element>(slice_samples, memory_allocation_error);
        const ImageEntry& entry = list.entries[static_cast<std::size_t>(box.z.first) + k];
        const SampleImage image = read_tiff(entry, kinds);
        // An image wider than its list said (a file changed since) is refused
        // rather than left out.
        if (widest_holding(image.holding, window_holding<Element>()) != window_holding<Element>()) {
          fatal(entry.path + " : bad bits per sample.");
        }
        copy_box_part(image, box, slice);
      },
      [](std::size_t) { progress_advance(1); });
}

}  // namespace

namespace {

WindowSamples load_held_window(const ImageList& list, const WindowBox& box, KindsTaken kinds,
                               SampleHolding holding) {
  WindowSamples samples;
  samples.box = box;
  samples.holding = holding;
  switch (samples.holding) {
    case SampleHolding::u16: load_slices(list, box, kinds, samples.slices); break;
    case SampleHolding::f32: load_slices(list, box, kinds, samples.float_slices); break;
    case SampleHolding::f64: load_slices(list, box, kinds, samples.double_slices); break;
  }
  return samples;
}

}  // namespace

WindowSamples load_window_samples(const ImageList& list, const WindowBox& box, KindsTaken kinds) {
  return load_held_window(list, box, kinds,
                          kinds == KindsTaken::any ? list.holding : SampleHolding::u16);
}

WindowSamples load_window_samples(const ImageList& list, const WindowBox& box,
                                  SampleHolding holding) {
  return load_held_window(list, box, KindsTaken::any, holding);
}

}  // namespace gridshift
