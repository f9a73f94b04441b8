// mosaic3: image stacks placed at integer offsets into one grid, every
// position of the area the mean of the values the stacks have there (none
// where no stack has one), written as one image per slice of the area with
// the mapping of each printed.
#include <cstdint>
#include <vector>

#include "common/messages.h"
#include "common/numbers.h"
#include "common/output.h"
#include "common/progress.h"
#include "imagemath/code_plane.h"
#include "imagemath/derived_images.h"
#include "imagemath/mosaic.h"
#include "imagemath/slice_names.h"

using namespace gridshift;

int main(int argc, char** argv) {
  const MosaicArguments arguments = parse_mosaic_arguments(argc, argv, 3, mosaic3_usage);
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
  write_composite(
      {.placements = placements, .area = area, .skip_zero_samples = false, .none = none}, output);
  return finish_output();
}
