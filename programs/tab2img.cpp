// tab2img: averages the points of an (x, y, value) table read from standard
// input into the cells of a grid and writes the grid as one TIFF image.
#include "common/numbers.h"
#include "common/output.h"
#include "common/progress.h"
#include "converters/point_grid.h"
#include "imagemath/code_plane.h"

using namespace gridshift;

int main(int argc, char** argv) {
  const TableArguments arguments = parse_table_arguments(
      argc, argv, 2, "usage : tab2img Bx By Sx Sy Nx Ny none {base step} BPS TIFF");
  PointGrid grid = allocate_point_grid(read_grid_axes(2, arguments.grid));
  const TableSummary table = read_point_table(grid);
  const OutputMapping mapping = mapping_for_run(
      settle_output_mapping(arguments.bps, arguments.base, arguments.step), table.columns.back());
  const double none = read_real(arguments.none);
  progress_phase("writing the image", 0);
  write_grid_planes(grid, none,
                    {.mapping = mapping, .path = arguments.output, .counts_progress = true});
  return finish_output();
}
