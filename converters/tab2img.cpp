// tab2img: averages the points of an (x, y, value) table read from standard
// input into the cells of a grid and writes the grid as one TIFF image.
#include <cstdio>

#include "common/fatal.h"
#include "common/numbers.h"
#include "common/output.h"
#include "converters/point_grid.h"

using namespace gridshift;

int main(int argc, char** argv) {
  if (argc != 10 && argc != 12) {
    fatal("usage : tab2img Bx By Sx Sy Nx Ny none {base step} BPS TIFF");
  }
  const bool mapping_given = argc == 12;
  PointGrid grid = allocate_point_grid(read_grid_axes(2, argv + 1));
  const TableSummary table = gather_points(stdin, grid);
  if (table.points == 0) fatal("no data.");
  print_column_ranges(table);
  const ValueEncoding encoding =
      table_encoding(argv[argc - 2], mapping_given ? argv[8] : nullptr,
                     mapping_given ? argv[9] : nullptr, table.columns.back());
  const double none = read_real(argv[7]);
  write_grid_plane(grid, 0, encoding, none, argv[argc - 1]);
  return finish_output();
}
