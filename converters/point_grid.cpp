/*
 * Bins points read as text into grid cells and writes each plane's cell means as a TIFF image. The
 * axes settle the shape of the grid; gather_points then adds each point's value to a count and a
 * sum in its cell, and write_grid_planes divides the two. The column ranges gathered on the way
 * can also set the value encoding, so table_encoding needs a finished summary when no base is
 * given. point_cell and write_grid_planes must agree on the order of the rows.
 */
#include "converters/point_grid.h"

#include <cmath>
#include <cstdio>
#include <utility>

#include "common/allocate.h"
#include "common/fatal.h"
#include "common/messages.h"
#include "common/numbers.h"
#include "common/ordered_pipeline.h"
#include "common/progress.h"
#include "common/text_input.h"
#include "imagelib/tiff_writer.h"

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

ValueEncoding table_encoding(const char* bps_text, const char* base_text, const char* step_text,
                             const ValueRange& values) {
  const std::int32_t bits = read_bps(bps_text);
  // step_text is used only together with a base.
  if (base_text != nullptr) return encoding_from_arguments(bits, base_text, step_text);
  return encoding_from_range(bits, values.smallest, values.largest);
}

void write_grid_planes(const PointGrid& grid, const ValueEncoding& encoding, double none,
                       const std::function<std::string(std::int32_t)>& path_of) {
  const std::int32_t width = grid.axes[0].count;
  const std::int32_t height = grid.axes[1].count;
  const std::int32_t planes = grid.axes.size() > 2 ? grid.axes[2].count : 1;
  const auto encode_plane_into = [&](std::int32_t z, EncodedTiff& encoded, bool on_all_threads) {
    const auto code_of_row = [&](std::int32_t y, std::uint16_t* codes) {
      // z is widened before the multiplication, so the row index is not computed in 32 bits.
      const GridCell* cells = grid.rows[static_cast<std::size_t>(z) * height + y].data();
      for (std::int32_t x = 0; x < width; ++x) {
        // A cell without points takes none, which also avoids dividing by zero; none is encoded
        // like any mean.
        const double value = cells[x].count > 0 ? cells[x].sum / cells[x].count : none;
        codes[x] = encode_value(encoding, value);
      }
      return codes;
    };
    const TiffImage image{width, height, encoding.bits, row_source(code_of_row)};
    const std::string path = path_of(z);
    if (on_all_threads) {
      encode_tiff_on_all_threads(path.c_str(), image, encoded);
    } else {
      encode_tiff(path.c_str(), image, encoded);
    }
  };
  // A single plane leaves nothing to share out between planes, so the threads work within it
  // instead.
  if (planes == 1) {
    EncodedTiff encoded;
    encode_plane_into(0, encoded, true);
    store_tiff(path_of(0).c_str(), encoded);
    progress_advance(1);
    return;
  }
  // A slot holds one encoded plane, about 3 bytes per cell at most.
  struct PlaneSlot {
    EncodedTiff encoded;
  };
  const std::uint64_t cells = std::uint64_t(width) * std::uint64_t(height);
  std::vector<PlaneSlot> slots =
      allocate_slots<PlaneSlot>(slots_wanted(static_cast<std::size_t>(planes), 3 * cells));
  // Encoding goes into the slot's own buffer; storing and progress are left to the second
  // function, which handles finished planes.
  run_in_order_in_slots(
      static_cast<std::size_t>(planes), slots,
      [&](std::size_t z, PlaneSlot& slot) {
        encode_plane_into(static_cast<std::int32_t>(z), slot.encoded, false);
      },
      [&](std::size_t z, const PlaneSlot& slot) {
        store_tiff(path_of(static_cast<std::int32_t>(z)).c_str(), slot.encoded);
        progress_advance(1);
      });
}

}  // namespace gridshift
