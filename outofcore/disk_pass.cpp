#include "outofcore/disk_pass.h"

#include <algorithm>

#include "common/allocate.h"
#include "common/messages.h"
#include "common/progress.h"
#include "fft/lines.h"

namespace gridshift {

namespace {

// Column x of a row table of rows `width` values long, as a strided line.
StridedLines column_of(RowTable<Complex>& table, std::int32_t x, std::int32_t width) {
  return {table.values.data() + x, static_cast<std::size_t>(width)};
}

// ---- pass 1 ----

// Transforms along y the columns of the first Ly rows of a row table.
void transform_columns(const VolumePlan& plan, RowTable<Complex>& table, int sign,
                       std::vector<Complex>& line) {
  const std::int32_t lx = plan.x.length;
  for (std::int32_t x = 0; x < lx; ++x) {
    transform_line(column_of(table, x, lx), plan.y.length, plan.y.table.data(), sign, line.data());
  }
}

// Transforms along x the rows a window reaches, then along y every column.
void transform_plane(const VolumePlan& plan, RowTable<Complex>& table, std::vector<Complex>& line) {
  const std::int32_t rows = std::max(plan.y.window.size1, plan.y.window.size2);
  for (std::int32_t y = 0; y < rows; ++y) {
    fft_inplace(plan.x.length, plan.x.table.data(), table.rows[static_cast<std::size_t>(y)], -1);
  }
  transform_columns(plan, table, -1, line);
}

// ---- pass 2 ----

struct PassWork {
  const VolumePlan& plan;
  DiskRows& rows;
};

void forward(const PassWork& work, Complex* line) {
  fft_inplace(work.plan.z.length, work.plan.z.table.data(), line, -1);
}

void inverse(const PassWork& work, Complex* line) {
  fft_inplace(work.plan.z.length, work.plan.z.table.data(), line, +1);
}

// The z-line of column x of a table (row p of the table holds plane p's row),
// into line and back.
void take_z_line(const PassWork& work, RowTable<Complex>& table, std::int32_t x, Complex* line) {
  const std::int32_t lz = work.plan.z.length;
  gather_lines<1, LineOrder::natural>(column_of(table, x, work.plan.x.length), lz, lz, line);
}

void put_z_line(const PassWork& work, const Complex* line, RowTable<Complex>& table,
                std::int32_t x) {
  scatter_lines<1>(line, work.plan.z.length, column_of(table, x, work.plan.x.length));
}

// The tables of one row of every plane of both volumes.
struct RowTables {
  RowTable<Complex>& squares;
  RowTable<Complex>& values;
};

// Line (kx, ky) of `row` with its distinct mirror line, column mirror_kx of
// `mirror_row` (the same tables when the row is its own mirror).
void process_line_pair(const PassWork& work, std::int32_t kx, std::int32_t ky, RowTables row,
                       std::int32_t mirror_kx, RowTables mirror_row) {
  DiskRows& rows = work.rows;
  Complex* line = rows.squares_line.data();
  Complex* mirror = rows.mirror_squares_line.data();
  Complex* values_line = rows.values_line.data();
  Complex* values_mirror = rows.mirror_values_line.data();
  take_z_line(work, row.squares, kx, line);
  take_z_line(work, mirror_row.squares, mirror_kx, mirror);
  take_z_line(work, row.values, kx, values_line);
  take_z_line(work, mirror_row.values, mirror_kx, values_mirror);
  forward(work, line);
  forward(work, mirror);
  forward(work, values_line);
  forward(work, values_mirror);
  combine_line_pair<Combination::deviation>(work.plan.z.length, line_factors(work.plan, kx, ky),
                                            table_factors(work.plan.z),
                                            LinePair{line, mirror, values_line, values_mirror, 1});
  inverse(work, line);
  inverse(work, mirror);
  put_z_line(work, line, row.squares, kx);
  put_z_line(work, mirror, mirror_row.squares, mirror_kx);
}

// Line (kx, ky) of `row`, which is its own mirror.
void process_line_alone(const PassWork& work, std::int32_t kx, std::int32_t ky, RowTables row) {
  DiskRows& rows = work.rows;
  Complex* line = rows.squares_line.data();
  Complex* values_line = rows.values_line.data();
  take_z_line(work, row.squares, kx, line);
  take_z_line(work, row.values, kx, values_line);
  forward(work, line);
  forward(work, values_line);
  combine_self_line<Combination::deviation>(work.plan.z.length, line_factors(work.plan, kx, ky),
                                            table_factors(work.plan.z),
                                            LinePair{line, line, values_line, values_line, 1});
  inverse(work, line);
  put_z_line(work, line, row.squares, kx);
}

// A row that is its own mirror (ky = 0 or Ly/2): columns 0 and Lx/2 alone,
// column kx with Lx - kx in between.
void process_row_alone(const PassWork& work, const PlaneFiles& files, std::int32_t ky) {
  const std::int32_t lx = work.plan.x.length;
  const std::int32_t lz = work.plan.z.length;
  const RowTables row = {work.rows.squares, work.rows.values};
  load_row(files.squares, lx, ky, lz, row.squares.rows);
  load_row(files.values, lx, ky, lz, row.values.rows);
  const std::int32_t half = lx / 2;
  process_line_alone(work, 0, ky, row);
  for (std::int32_t kx = 1; kx < half; ++kx) process_line_pair(work, kx, ky, row, lx - kx, row);
  process_line_alone(work, half, ky, row);
  replace_row(files.squares, lx, ky, lz, row.squares.rows);
  progress_advance(1);
}

// Row ky with its mirror row Ly - ky; no line here is its own mirror.
void process_row_pair(const PassWork& work, const PlaneFiles& files, std::int32_t ky) {
  const std::int32_t lx = work.plan.x.length;
  const std::int32_t lz = work.plan.z.length;
  const std::int32_t mirror_ky = work.plan.y.length - ky;
  const RowTables row = {work.rows.squares, work.rows.values};
  const RowTables mirror_row = {work.rows.mirror_squares, work.rows.mirror_values};
  load_row_pair(files.squares, lx, ky, mirror_ky, lz, row.squares.rows, mirror_row.squares.rows);
  load_row_pair(files.values, lx, ky, mirror_ky, lz, row.values.rows, mirror_row.values.rows);
  for (std::int32_t kx = 0; kx < lx; ++kx) {
    process_line_pair(work, kx, ky, row, (lx - kx) & (lx - 1), mirror_row);
  }
  replace_row_pair(files.squares, lx, ky, mirror_ky, lz, row.squares.rows, mirror_row.squares.rows);
  progress_advance(2);
}

}  // namespace

DiskRows allocate_disk_rows(const VolumePlan& plan) {
  const std::int32_t lx = plan.x.length;
  const std::int32_t lz = plan.z.length;
  const std::int32_t longer = std::max(plan.y.length, lz);
  DiskRows rows;
  rows.squares_line =
      allocate_or_fatal<Complex>(static_cast<std::size_t>(longer), memory_allocation_error);
  rows.values_line =
      allocate_or_fatal<Complex>(static_cast<std::size_t>(longer), memory_allocation_error);
  rows.mirror_squares_line =
      allocate_or_fatal<Complex>(static_cast<std::size_t>(lz), memory_allocation_error);
  rows.mirror_values_line =
      allocate_or_fatal<Complex>(static_cast<std::size_t>(lz), memory_allocation_error);
  rows.squares = allocate_row_table<Complex>(longer, lx, memory_allocation_error);
  rows.values = allocate_row_table<Complex>(longer, lx, memory_allocation_error);
  rows.mirror_squares = allocate_row_table<Complex>(lz, lx, memory_allocation_error);
  rows.mirror_values = allocate_row_table<Complex>(lz, lx, memory_allocation_error);
  return rows;
}

void store_transformed_planes(const VolumePlan& plan, PackedWindows& windows,
                              const SliceSource& source, const PlaneFiles& files, DiskRows& rows) {
  const std::int32_t lx = plan.x.length;
  const std::int32_t ly = plan.y.length;
  const PackedPlane plane = {rows.squares.values.data(), rows.values.values.data(),
                             static_cast<std::size_t>(lx), ly, lx};
  for (std::int32_t p = 0; p < plan.z.length; ++p) {
    load_packed_plane(windows, source, p, plane);
    if (p < windows.first.depth || p < windows.second.depth) {
      transform_plane(plan, rows.squares, rows.squares_line);
      transform_plane(plan, rows.values, rows.values_line);
    }
    store_plane(files.squares, lx, ly, p, rows.squares.rows);
    store_plane(files.values, lx, ly, p, rows.values.rows);
    progress_advance(1);
  }
}

void combine_plane_files(const VolumePlan& plan, const PlaneFiles& files, DiskRows& rows) {
  const PassWork work = {plan, rows};
  const std::int32_t half = plan.y.length / 2;
  process_row_alone(work, files, 0);
  for (std::int32_t ky = 1; ky < half; ++ky) process_row_pair(work, files, ky);
  process_row_alone(work, files, half);
}

void print_plane_results(const VolumePlan& plan, const PlaneFamily& squares, DiskRows& rows) {
  const std::int32_t lx = plan.x.length;
  const std::int32_t ly = plan.y.length;
  for (std::int32_t dz = plan.z.window.first_lag; dz <= plan.z.window.last_lag; ++dz) {
    load_plane(squares, lx, ly, lag_index(dz, plan.z.length), rows.squares.rows);
    transform_columns(plan, rows.squares, +1, rows.squares_line);
    for (std::int32_t dy = plan.y.window.first_lag; dy <= plan.y.window.last_lag; ++dy) {
      Complex* row = rows.squares.rows[static_cast<std::size_t>(lag_index(dy, ly))];
      fft_inplace(lx, plan.x.table.data(), row, +1);
      const double scale = lag_row_scale(plan, dy, dz);
      for (std::int32_t dx = plan.x.window.first_lag; dx <= plan.x.window.last_lag; ++dx) {
        print_volume_line(plan, dx, dy, dz, row[lag_index(dx, lx)].re, scale);
      }
    }
    progress_advance(1);
  }
}

}  // namespace gridshift
