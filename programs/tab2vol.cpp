// tab2vol: averages the points of an (x, y, z, value) table read from standard
// input into the cells of a grid and writes each z layer as a TIFF image of a
// stack.
#include <cstdint>
#include <cstdio>

#include "common/fatal.h"
#include "common/numbers.h"
#include "common/output.h"
#include "common/progress.h"
#include "converters/point_grid.h"
#include "imagemath/code_plane.h"
#include "imagemath/slice_names.h"

using namespace gridshift;

namespace {

struct Arguments {
  char* const* grid;  // Bx By Bz Sx Sy Sz Nx Ny Nz
  const char* none;
  const char* base;  // null unless base and step are given
  const char* step;
  const char* bps;
  const char* output_directory;
};

Arguments parse_arguments(int argc, char** argv) {
  if (argc != 13 && argc != 15) {
    fatal("usage : tab2vol Bx By Bz Sx Sy Sz Nx Ny Nz none {base step} BPS directory");
  }
  const bool mapping_given = argc == 15;
  return {argv + 1,
          argv[10],
          mapping_given ? argv[11] : nullptr,
          mapping_given ? argv[12] : nullptr,
          argv[argc - 2],
          argv[argc - 1]};
}

}  // namespace

int main(int argc, char** argv) {
  const Arguments arguments = parse_arguments(argc, argv);
  PointGrid grid = allocate_point_grid(read_grid_axes(3, arguments.grid));
  progress_reading_phase("reading points", stdin);
  const TableSummary table = gather_points(stdin, grid);
  if (table.points == 0) fatal("no data.");
  print_column_ranges(table);
  const OutputMapping mapping = mapping_for_run(
      settle_output_mapping(arguments.bps, arguments.base, arguments.step), table.columns.back());
  const double none = read_real(arguments.none);
  const std::int32_t planes = grid.axes[2].count;
  progress_phase("writing images", static_cast<std::uint64_t>(planes));
  write_grid_planes(grid, none,
                    {.mapping = mapping,
                     .path = arguments.output_directory,
                     .stack = true,
                     .digits = slice_name_digits(planes - 1),
                     .counts_progress = true});
  return finish_output();
}
