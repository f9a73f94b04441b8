/*
 * Decodes two images at the same time, each into its own slot, and moves them into the pair in
 * order. An image keeps its elements in one of several buffers, and its holding tells which one.
 * Widening compares both holdings, so it runs only after the pipeline has returned.
 */
#include "imagelib/image_pair.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "common/fatal.h"
#include "common/ordered_pipeline.h"

namespace gridshift {

namespace {

template <typename To, typename From>
std::unique_ptr<To[]> widened_elements(const From* from, std::size_t count,
                                       const std::string& path) {
  // The nothrow form gives null instead of an exception, so the error can name the image's path.
  std::unique_ptr<To[]> to(new (std::nothrow) To[count]);
  if (!to) fatal(path + " : no allocatable memory for cell.");
  std::copy(from, from + count, to.get());
  return to;
}

}  // namespace

void widen_image(SampleImage& image, SampleHolding holding, const std::string& path) {
  if (image.holding == holding) return;
  const std::size_t count =
      static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
  // Only u16 is narrower than f32, so the source here must be samples; a double target can come
  // from either buffer.
  if (holding == SampleHolding::f32) {
    image.floats = widened_elements<float>(image.samples.get(), count, path);
    image.samples.reset();
  } else if (image.holding == SampleHolding::u16) {
    image.doubles = widened_elements<double>(image.samples.get(), count, path);
    image.samples.reset();
  } else {
    image.doubles = widened_elements<double>(image.floats.get(), count, path);
    image.floats.reset();
  }
  image.holding = holding;
}

ImagePair read_image_pair(const std::string& first_path, const std::string& second_path) {
  struct ImageSlot {
    SampleImage image;
  };
  const std::string* const paths[2] = {&first_path, &second_path};
  ImagePair pair;
  SampleImage* images[2] = {&pair.first, &pair.second};
  std::vector<ImageSlot> slots = allocate_slots<ImageSlot>(slots_wanted(2, 0));
  run_in_order_in_slots(
      2, slots,
      [&](std::size_t i, ImageSlot& slot) {
        slot.image = read_tiff(*paths[i], nullptr, KindsTaken::any);
      },
      [&](std::size_t i, ImageSlot& slot) { *images[i] = std::move(slot.image); });
  // The widest is one of the two holdings, so at most one call below converts and the other
  // returns at once.
  const SampleHolding holding = widest_holding(pair.first.holding, pair.second.holding);
  widen_image(pair.first, holding, first_path);
  widen_image(pair.second, holding, second_path);
  return pair;
}

}  // namespace gridshift
