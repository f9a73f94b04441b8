// Gridding scattered points read as a text table: the grid axes from the
// command line, the cells that average the points falling into them, the
// ranges of the table's columns, and the writing of the grid's planes as
// images.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

#include "imagemath/derived_images.h"
#include "imagemath/grid_cell.h"
#include "imagemath/value_range.h"

namespace gridshift {

// The command line of a converter of points with `axes` coordinates:
// B1 .. Bd S1 .. Sd N1 .. Nd (d = axes, x first) none {base step} BPS output.
struct TableArguments {
  char* const* grid;  // the 3 × axes grid arguments
  const char* none;
  const char* base;  // null unless base and step are given
  const char* step;
  const char* bps;
  const char* output;
};

// Ends the program with usage for any argument count but 3 × axes + 3 or
// 3 × axes + 5.
TableArguments parse_table_arguments(int argc, char** argv, int axes, std::string_view usage);

// One axis of the grid: cell k covers [lower + k × size, lower + (k + 1) × size).
struct GridAxis {
  double size = 0.0;
  std::int32_t count = 0;
  double lower = 0.0;  // centre of cell 0 minus half a cell
  double upper = 0.0;  // lower + count × size
};

// Reads the axes from the arguments B1 .. Bd S1 .. Sd N1 .. Nd (d = dimensions,
// x first). Sizes not above 0 end with "bad pixel size.", counts not above 0
// with "bad pixel number.".
std::vector<GridAxis> read_grid_axes(std::int32_t dimensions, char* const* arguments);

// The cell of a coordinate on an axis, or -1 when it lies outside
// [lower, upper). A coordinate just below the upper edge whose quotient rounds
// up to count lands in the last cell.
std::int32_t axis_cell(const GridAxis& axis, double coordinate);

// The cells of planes × rows × columns (x = column, y = row, z = plane; a
// two-dimensional grid has one plane).
struct PointGrid {
  std::vector<GridAxis> axes;
  std::vector<std::vector<GridCell>> rows;  // row y of plane z at z × rows + y
};

// All cells empty. Failures end with "memory allocation error.".
PointGrid allocate_point_grid(std::vector<GridAxis> axes);

struct TableSummary {
  std::int64_t points = 0;          // complete points read
  std::vector<ValueRange> columns;  // coordinates in axis order, then the value
};

// Reads points of (axes + 1) numbers from input (standard input, as the
// warnings name it) until the input ends or a number cannot be read; an
// incomplete last point is ignored. Points inside the grid add their value to
// their cell; every point counts in the column ranges. A point whose value is
// not a number or infinite is left out of both and of the point count.
// Warnings on standard error: text left where reading stopped (one line,
// common/text_input.h), and the number of points left out, if any:
//   standard input : <n> point(s) whose value is not finite left out (warning).
TableSummary gather_points(std::FILE* input, PointGrid& grid);

// "%lf\t%lf\n" per column.
void print_column_ranges(const TableSummary& summary);

// The table of standard input gathered into the grid (gather_points) in the
// progress phase "reading points"; "no data." when no point was read;
// otherwise its column ranges printed.
TableSummary read_point_table(PointGrid& grid);

// Writes every plane z as image z of output (imagemath/derived_images.h), in
// plane order, each cell encoded from its mean, or from none when it is
// empty, with the output's mapping. The planes are encoded a few per thread
// at once, or a single plane's strips on all threads; each file is stored
// (and counted in the progress phase when the output counts images) in turn,
// and the first failure ends the program as writing the planes one after the
// other does. REQUIRES: output.mapping fixed (mapping_for_run).
void write_grid_planes(const PointGrid& grid, double none, const DerivedImages& output);

}  // namespace gridshift
