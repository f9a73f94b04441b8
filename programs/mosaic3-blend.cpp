// mosaic3-blend: image stacks placed at integer offsets into one grid, every
// position of the area the mean of the values the stacks have there weighted
// by each sample's distance to the border of its stack, so that overlapping
// stacks fade into each other (none where no stack has a value), written as
// one image per slice of the area with the mapping of each printed.
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/numbers.h"
#include "common/output.h"
#include "common/progress.h"
#include "imagemath/code_plane.h"
#include "imagemath/derived_images.h"
#include "imagemath/mosaic.h"
#include "imagemath/slice_names.h"

using namespace gridshift;

namespace {

constexpr std::string_view usage =
    "usage : mosaic3-blend {(dir[1] NBS[1] Dx[1] Dy[1] Dz[1]) ...\n"
    "                      (dir[N] NBS[N] Dx[N] Dy[N] Dz[N])}\n"
    "                     none {base step} BPS {x1 y1 z1 x2 y2 z2} dir";

}  // namespace

int main(int argc, char** argv) {
  const MosaicArguments arguments = parse_mosaic_arguments(argc, argv, 3, usage);
  progress_phase("reading the placements", 0,
                 arguments.group_count == 0 ? PhaseStream::reads_input : PhaseStream::none);
  const std::vector<Placement> placements = take_placements(arguments, 3);
  GridArea area = bounding_box(placements);
  if (arguments.area != nullptr) area = read_area(area, arguments.area, 3);
  const OutputMapping mapping =
      settle_output_mapping(arguments.bps, arguments.base, arguments.step);
  const double none = read_real(arguments.none);
  const DerivedImages output{.mapping = mapping,
                             .path = arguments.output,
                             .stack = true,
                             .pages = stack_in_one_file(arguments.output),
                             .digits = slice_name_digits(area_depth(area) - 1),
                             .reported = true};
  write_composite({.placements = placements,
                   .area = area,
                   .skip_zero_samples = false,
                   .none = none,
                   .feathered = true},
                  output);
  return finish_output();
}
