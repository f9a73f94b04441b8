#include "converters/point_grid.h"

#include <cmath>
#include <cstdio>
#include <utility>

#include "common/allocate.h"
#include "common/fatal.h"
#include "common/messages.h"
#include "common/numbers.h"
#include "common/progress.h"
#include "common/text_input.h"

namespace gridshift {

namespace {

// The cell a point falls into, or null when it lies outside the grid.
GridCell* point_cell(PointGrid& grid, const std::vector<double>& point) {
  std::int64_t row = 0;
  std::int32_t column = 0;
  // Goes from the last axis down, so that the first picks the column and the others combine into
  // one row index. With 4 cells on axis 1, cell 3 there and cell 2 on axis 2 give row 2 · 4 + 3 =
  // 11.
  for (std::size_t a = grid.axes.size(); a-- > 0;) {
    const std::int32_t cell = axis_cell(grid.axes[a], point[a]);
    if (cell < 0) return nullptr;
    if (a == 0) {
      column = cell;
    } else {
      row = row * grid.axes[a].count + cell;
    }
  }
  return &grid.rows[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
}

// Reads numbers into point; false when the input ends or a number cannot be
// read before the point is complete.
bool read_point(TextInput& in, std::vector<double>& point) {
  // Line ends are plain white space to scan_real, so a point may span lines or share one. After
  // false, point can hold a mix of new and old numbers.
  for (double& number : point) {
    if (!scan_real(in, number)) return false;
  }
  return true;
}

void warn_left_out(std::int64_t left_out) {
  if (left_out == 0) return;
  const ProgressPause pause;
  std::fprintf(stderr, "standard input : %lld %s whose value is not finite left out (warning).\n",
               static_cast<long long>(left_out), left_out == 1 ? "point" : "points");
}

}  // namespace

TableArguments parse_table_arguments(int argc, char** argv, int axes, std::string_view usage) {
  const int grid_arguments = 3 * axes;
  if (argc != grid_arguments + 4 && argc != grid_arguments + 6) fatal(usage);
  const bool mapping_given = argc == grid_arguments + 6;
  return {argv + 1,
          argv[grid_arguments + 1],
          mapping_given ? argv[grid_arguments + 2] : nullptr,
          mapping_given ? argv[grid_arguments + 3] : nullptr,
          argv[argc - 2],
          argv[argc - 1]};
}

// arguments holds 3 · dimensions texts: the centres of the first cells, then the cell sizes, then
// the cell counts, each group in axis order.
std::vector<GridAxis> read_grid_axes(std::int32_t dimensions, char* const* arguments) {
  std::vector<GridAxis> axes(static_cast<std::size_t>(dimensions));
  std::vector<double> centres(axes.size());
  for (std::int32_t a = 0; a < dimensions; ++a) {
    centres[a] = read_real(arguments[a]);
    axes[a].size = read_real(arguments[dimensions + a]);
  }
  for (const GridAxis& axis : axes) {
    // Written as a negation so that NaN is refused too.
    if (!(axis.size > 0.0)) fatal("bad pixel size.");
  }
  for (std::int32_t a = 0; a < dimensions; ++a) {
    axes[a].count = read_int(arguments[2 * dimensions + a]);
  }
  for (const GridAxis& axis : axes) {
    if (axis.count <= 0) fatal("bad pixel number.");
  }
  for (std::int32_t a = 0; a < dimensions; ++a) {
    // The given centre is that of cell 0, so the axis starts half a cell before it: centre 10,
    // size 2 and count 5 give the range 9 to 19.
    axes[a].lower = centres[a] - axes[a].size / 2;
    axes[a].upper = axes[a].lower + axes[a].count * axes[a].size;
  }
  return axes;
}

std::int32_t axis_cell(const GridAxis& axis, double coordinate) {
  // The range is half-open: with lower 9, upper 19 and size 2, 11 falls into cell 1 and 19 lies
  // outside. A NaN coordinate fails the comparison and gives -1.
  if (!(axis.lower <= coordinate && coordinate < axis.upper)) return -1;
  const double cell = std::floor((coordinate - axis.lower) / axis.size);
  // Below the upper edge the quotient can still round up to count.
  return cell < axis.count ? static_cast<std::int32_t>(cell) : axis.count - 1;
}

// Needs at least two axes; a third one adds planes, stored one after another as further rows.
PointGrid allocate_point_grid(std::vector<GridAxis> axes) {
  PointGrid grid;
  grid.axes = std::move(axes);
  const std::int64_t width = grid.axes[0].count;
  const std::int64_t height = grid.axes[1].count;
  const std::int64_t planes = grid.axes.size() > 2 ? grid.axes[2].count : 1;
  grid.rows = allocate_or_fatal<std::vector<GridCell>>(static_cast<std::size_t>(planes * height),
                                                       memory_allocation_error);
  for (auto& row : grid.rows) {
    row = allocate_or_fatal<GridCell>(static_cast<std::size_t>(width), memory_allocation_error);
  }
  return grid;
}

TableSummary gather_points(std::FILE* input, PointGrid& grid) {
  TableSummary summary;
  summary.columns.resize(grid.axes.size() + 1);
  // One number per axis, then the value in last place.
  std::vector<double> point(summary.columns.size());
  std::int64_t left_out = 0;
  TextInput in = text_input(input);
  while (read_point(in, point)) {
    // True at the first point and then once every 65536 points read, left-out ones included.
    if (((summary.points + left_out) & 0xffff) == 0) progress_reach_position(input);
    // A value that is not a number or infinite would make its cell's mean and
    // the value range, and with them every sample of the image, meaningless.
    if (!std::isfinite(point.back())) {
      ++left_out;
      continue;
    }
    // A point outside the grid adds to no cell but still counts in the summary and its ranges.
    if (GridCell* cell = point_cell(grid, point)) {
      ++cell->count;
      cell->sum += point.back();
    }
    for (std::size_t c = 0; c < point.size(); ++c) {
      note_value(summary.columns[c], point[c]);
    }
    ++summary.points;
  }
  warn_if_unread(in, "standard input");
  warn_left_out(left_out);
  return summary;
}

void print_column_ranges(const TableSummary& summary) {
  const ProgressPause pause(PhaseStream::writes_output);
  for (const ValueRange& range : summary.columns) {
    std::printf("%lf\t%lf\n", range.smallest, range.largest);
  }
}

TableSummary read_point_table(PointGrid& grid) {
  progress_reading_phase("reading points", stdin);
  const TableSummary table = gather_points(stdin, grid);
  if (table.points == 0) fatal("no data.");
  print_column_ranges(table);
  return table;
}

void write_grid_planes(const PointGrid& grid, double none, const DerivedImages& output) {
  const std::int32_t width = grid.axes[0].count;
  const std::int32_t height = grid.axes[1].count;
  const std::int32_t planes = grid.axes.size() > 2 ? grid.axes[2].count : 1;
  const auto cell_values = [&](std::int32_t z) {
    return [&grid, none, height, z](std::int32_t x, std::int32_t y) {
      return cell_mean(grid.rows[static_cast<std::size_t>(z) * height + y][x], none);
    };
  };
  if (planes == 1) {
    write_derived_image(output, 0, width, height, cell_values(0));
    return;
  }
  // A slot holds one encoded plane.
  struct PlaneSlot {
    DerivedImage image;
  };
  std::vector<PlaneSlot> slots = allocate_derived_slots<PlaneSlot>(
      static_cast<std::size_t>(planes),
      derived_slot_bytes(std::uint64_t(width) * std::uint64_t(height), 0, 0));
  write_derived_stack(
      output, static_cast<std::size_t>(planes), slots, [&](std::size_t z, PlaneSlot& slot) {
        const std::int32_t plane = static_cast<std::int32_t>(z);
        derive_image(output, plane, width, height, cell_values(plane), false, slot.image);
      });
}

}  // namespace gridshift
