// imgdiff2: the difference of two images, the second placed at one
// displacement, over their overlap, written as one image with its mapping
// printed.
#include <cstdint>
#include <utility>
#include <vector>

#include "common/allocate.h"
#include "common/fatal.h"
#include "common/messages.h"
#include "common/numbers.h"
#include "common/ordered_pipeline.h"
#include "common/output.h"
#include "displacement/pair_arguments.h"
#include "imagelib/tiff_reader.h"
#include "imagemath/code_plane.h"
#include "imagemath/derived_images.h"
#include "imagemath/difference.h"

using namespace gridshift;

namespace {

struct Arguments {
  MappedImage first;
  MappedImage second;
  const char* displacement[2];  // Dx Dy
  const char* base;             // null unless base and step are given
  const char* step;
  const char* bps;
  const char* output;
};

Arguments parse_arguments(int argc, char** argv) {
  if (argc != 11 && argc != 13) {
    fatal("usage : imgdiff2 TIFF1 base1 step1 TIFF2 base2 step2 Dx Dy {base step} BPS TIFF");
  }
  const bool mapping_given = argc == 13;
  return {{argv[1], argv[2], argv[3]},
          {argv[4], argv[5], argv[6]},
          {argv[7], argv[8]},
          mapping_given ? argv[9] : nullptr,
          mapping_given ? argv[10] : nullptr,
          argv[argc - 2],
          argv[argc - 1]};
}

// Both images read whole, first TIFF1, then TIFF2, decoded at once on two
// threads; messages as reading them one after the other prints.
struct ImageSlot {
  SampleImage image;
};

void read_both(const Arguments& arguments, SampleImage& first, SampleImage& second) {
  const char* const paths[2] = {arguments.first.path, arguments.second.path};
  SampleImage* images[2] = {&first, &second};
  std::vector<ImageSlot> slots = allocate_slots<ImageSlot>(slots_wanted(2, 0));
  run_in_order_in_slots(
      2, slots, [&](std::size_t i, ImageSlot& slot) { slot.image = read_tiff(paths[i]); },
      [&](std::size_t i, ImageSlot& slot) { *images[i] = std::move(slot.image); });
}

}  // namespace

int main(int argc, char** argv) {
  const Arguments arguments = parse_arguments(argc, argv);
  SampleImage first;
  SampleImage second;
  read_both(arguments, first, second);
  const double base_difference = read_real(arguments.first.base) - read_real(arguments.second.base);
  const double step1 = read_real(arguments.first.step);
  const double step2 = read_real(arguments.second.step);

  const AxisSizes x_sizes{first.width, second.width};
  const AxisSizes y_sizes{first.height, second.height};
  const std::int32_t dx = read_displacement(arguments.displacement[0], x_sizes);
  const std::int32_t dy = read_displacement(arguments.displacement[1], y_sizes);
  const OutputMapping mapping =
      settle_output_mapping(arguments.bps, arguments.base, arguments.step);

  const AxisOverlap ox = axis_overlap(x_sizes, dx);
  const AxisOverlap oy = axis_overlap(y_sizes, dy);
  const auto difference = [&](std::int32_t x, std::int32_t y) {
    const double s1 = first.row(oy.start1 + y)[ox.start1 + x];
    const double s2 = second.row(oy.start2 + y)[ox.start2 + x];
    return base_difference + step1 * s1 - step2 * s2;
  };
  // Both images are read whole before the output replaces anything, so the
  // output may be one of them.
  write_derived_image({.mapping = mapping, .path = arguments.output, .reported = true}, 0,
                      ox.length, oy.length, difference);
  return finish_output();
}
