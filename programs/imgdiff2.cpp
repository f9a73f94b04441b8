// imgdiff2: the difference of two images, the second placed at one
// displacement, over their overlap, written as one image with its mapping
// printed.
#include <cstdint>

#include "common/fatal.h"
#include "common/numbers.h"
#include "common/output.h"
#include "displacement/pair_arguments.h"
#include "imagelib/image_pair.h"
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

// The second image placed on the first: the two mappings and the overlap.
struct Placing {
  double base_difference;  // base1 - base2
  double step1;
  double step2;
  AxisOverlap ox;
  AxisOverlap oy;
};

// The difference image of the overlap, first value minus second, each
// stored number converted to double exactly, written to output with its
// mapping printed.
template <SampleHolding holding>
void write_difference(const ImagePair& images, const Placing& placing,
                      const DerivedImages& output) {
  const auto difference = [&](std::int32_t x, std::int32_t y) {
    const double s1 = images.first.row_of<holding>(placing.oy.start1 + y)[placing.ox.start1 + x];
    const double s2 = images.second.row_of<holding>(placing.oy.start2 + y)[placing.ox.start2 + x];
    return placing.base_difference + placing.step1 * s1 - placing.step2 * s2;
  };
  write_derived_image(output, 0, placing.ox.length, placing.oy.length, difference);
}

}  // namespace

int main(int argc, char** argv) {
  const Arguments arguments = parse_arguments(argc, argv);
  const ImagePair images = read_image_pair(arguments.first.path, arguments.second.path);
  Placing placing{};
  placing.base_difference = read_real(arguments.first.base) - read_real(arguments.second.base);
  placing.step1 = read_real(arguments.first.step);
  placing.step2 = read_real(arguments.second.step);

  const AxisSizes x_sizes{images.first.width, images.second.width};
  const AxisSizes y_sizes{images.first.height, images.second.height};
  const std::int32_t dx = read_displacement(arguments.displacement[0], x_sizes);
  const std::int32_t dy = read_displacement(arguments.displacement[1], y_sizes);
  const OutputMapping mapping =
      settle_output_mapping(arguments.bps, arguments.base, arguments.step);
  placing.ox = axis_overlap(x_sizes, dx);
  placing.oy = axis_overlap(y_sizes, dy);

  // Both images are read whole before the output replaces anything, so the
  // output may be one of them.
  const DerivedImages output{.mapping = mapping, .path = arguments.output, .reported = true};
  switch (images.first.holding) {
    case SampleHolding::u16: write_difference<SampleHolding::u16>(images, placing, output); break;
    case SampleHolding::f32: write_difference<SampleHolding::f32>(images, placing, output); break;
    case SampleHolding::f64: write_difference<SampleHolding::f64>(images, placing, output); break;
  }
  return finish_output();
}
