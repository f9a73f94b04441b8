// mosaic2-all: single images placed at integer offsets into one grid, every
// position of the area the mean of the values the images have there (none
// where no image has one), written as one image with its mapping printed.
#include <vector>

#include "common/numbers.h"
#include "common/output.h"
#include "common/progress.h"
#include "imagemath/code_plane.h"
#include "imagemath/derived_images.h"
#include "imagemath/mosaic.h"

using namespace gridshift;

namespace {

// The usage text names the program mosaic2.
constexpr char usage[] =
    "usage : mosaic2 {(TIFF[1] base[1] step[1] Dx[1] Dy[1]) ...\n"
    "                (TIFF[N] base[N] step[N] Dx[N] Dy[N])}\n"
    "               none {base step} BPS {x1 y1 x2 y2} TIFF";

}  // namespace

int main(int argc, char** argv) {
  const MosaicArguments arguments = parse_mosaic_arguments(argc, argv, 2, usage);
  progress_phase("reading the placements", 0,
                 arguments.group_count == 0 ? PhaseStream::reads_input : PhaseStream::none);
  const std::vector<Placement> placements = take_placements(arguments, 2);
  GridArea area = bounding_box(placements);
  if (arguments.area != nullptr) area = read_area(area, arguments.area, 2);
  const OutputMapping mapping =
      settle_output_mapping(arguments.bps, arguments.base, arguments.step);
  const double none = read_real(arguments.none);
  const DerivedImages output{.mapping = mapping, .path = arguments.output, .reported = true};
  write_composite(
      {.placements = placements, .area = area, .skip_zero_samples = false, .none = none}, output);
  return finish_output();
}
