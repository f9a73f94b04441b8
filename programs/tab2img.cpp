// tab2img: averages the points of an (x, y, value) table read from standard
// input into the cells of a grid and writes the grid as one TIFF image.
#include <cstdio>

#include "common/fatal.h"
#include "common/numbers.h"
#include "common/output.h"
#include "common/progress.h"
#include "converters/point_grid.h"
#include "imagemath/code_plane.h"

using namespace gridshift;

namespace {

struct Arguments {
  char* const* grid;  // Bx By Sx Sy Nx Ny
  const char* none;
  const char* base;  // null unless base and step are given
  const char* step;
  const char* bps;
  const char* output;
};

Arguments parse_arguments(int argc, char** argv) {
  if (argc != 10 && argc != 12) {
    fatal("usage : tab2img Bx By Sx Sy Nx Ny none {base step} BPS TIFF");
  }
  const bool mapping_given = argc == 12;
  return {argv + 1,
          argv[7],
          mapping_given ? argv[8] : nullptr,
          mapping_given ? argv[9] : nullptr,
          argv[argc - 2],
          argv[argc - 1]};
}

}  // namespace

int main(int argc, char** argv) {
  const Arguments arguments = parse_arguments(argc, argv);
  PointGrid grid = allocate_point_grid(read_grid_axes(2, arguments.grid));
  progress_reading_phase("reading points", stdin);
  const TableSummary table = gather_points(stdin, grid);
  if (table.points == 0) fatal("no data.");
  print_column_ranges(table);
  const OutputMapping mapping = mapping_for_run(
      settle_output_mapping(arguments.bps, arguments.base, arguments.step), table.columns.back());
  const double none = read_real(arguments.none);
  progress_phase("writing the image", 0);
  write_grid_planes(grid, none,
                    {.mapping = mapping, .path = arguments.output, .counts_progress = true});
  return finish_output();
}
