// tab2vol: averages the points of an (x, y, z, value) table read from standard
// input into the cells of a grid and writes each z layer as a TIFF image of a
// stack.
#include <cstdint>

#include "common/numbers.h"
#include "common/output.h"
#include "common/progress.h"
#include "converters/point_grid.h"
#include "imagemath/code_plane.h"
#include "imagemath/slice_names.h"

using namespace gridshift;

int main(int argc, char** argv) {
  const TableArguments arguments = parse_table_arguments(
      argc, argv, 3, "usage : tab2vol Bx By Bz Sx Sy Sz Nx Ny Nz none {base step} BPS directory");
  PointGrid grid = allocate_point_grid(read_grid_axes(3, arguments.grid));
  const TableSummary table = read_point_table(grid);
  const OutputMapping mapping = mapping_for_run(
      settle_output_mapping(arguments.bps, arguments.base, arguments.step), table.columns.back());
  const double none = read_real(arguments.none);
  const std::int32_t planes = grid.axes[2].count;
  progress_phase("writing images", static_cast<std::uint64_t>(planes));
  write_grid_planes(grid, none,
                    {.mapping = mapping,
                     .path = arguments.output,
                     .stack = true,
                     .pages = stack_in_one_file(arguments.output),
                     .digits = slice_name_digits(planes - 1),
                     .counts_progress = true});
  return finish_output();
}
