#include "outofcore/disk_pass.h"

#include <algorithm>

#include "common/allocate.h"
#include "common/messages.h"
#include "common/ordered_lines.h"
#include "common/progress.h"
#include "common/result_lines.h"
#include "common/threads.h"
#include "fft/lines.h"

namespace gridshift {

namespace {

// Lines of results formatted per chunk.
constexpr std::size_t lines_per_chunk = 1024;

// Column x of a row table of rows `width` values long, as a strided line.
StridedLines column_of(RowTable<Complex>& table, std::int32_t x, std::int32_t width) {
  return {table.values.data() + x, static_cast<std::size_t>(width)};
}

// ---- pass 1 ----

// Transforms along y the columns of the first Ly rows of a row table, the
// columns spread over the threads (each through its own line).
void transform_columns(const VolumePlan& plan, RowTable<Complex>& table, int sign,
                       std::vector<ThreadLines>& lines) {
  const std::int32_t lx = plan.x.length;
  parallel_for(static_cast<std::size_t>(lx), [&](std::size_t x, int worker) {
    transform_line(column_of(table, static_cast<std::int32_t>(x), lx), plan.y.length,
                   plan.y.table.data(), sign,
                   lines[static_cast<std::size_t>(worker)].squares_line.data());
  });
}

// Transforms along x the rows a window reaches, then along y every column.
void transform_plane(const VolumePlan& plan, RowTable<Complex>& table,
                     std::vector<ThreadLines>& lines) {
  const std::int32_t rows = std::max(plan.y.window.size1, plan.y.window.size2);
  parallel_for(static_cast<std::size_t>(rows), [&](std::size_t y, int) {
    fft_inplace(plan.x.length, plan.x.table.data(), table.rows[y], -1);
  });
  transform_columns(plan, table, -1, lines);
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
                       std::int32_t mirror_kx, RowTables mirror_row, ThreadLines& rows) {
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
void process_line_alone(const PassWork& work, std::int32_t kx, std::int32_t ky, RowTables row,
                        ThreadLines& rows) {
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
  // Column 0, then the pairs kx = 1 .. Lx/2 - 1, then column Lx/2: each unit
  // touches only its own columns.
  const std::int32_t half = lx / 2;
  parallel_for(static_cast<std::size_t>(half + 1), [&](std::size_t unit, int worker) {
    ThreadLines& lines = work.rows.lines[static_cast<std::size_t>(worker)];
    const auto kx = static_cast<std::int32_t>(unit);
    if (kx == 0 || kx == half) {
      process_line_alone(work, kx, ky, row, lines);
    } else {
      process_line_pair(work, kx, ky, row, lx - kx, row, lines);
    }
  });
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
  parallel_for(static_cast<std::size_t>(lx), [&](std::size_t unit, int worker) {
    const auto kx = static_cast<std::int32_t>(unit);
    process_line_pair(work, kx, ky, row, (lx - kx) & (lx - 1), mirror_row,
                      work.rows.lines[static_cast<std::size_t>(worker)]);
  });
  replace_row_pair(files.squares, lx, ky, mirror_ky, lz, row.squares.rows, mirror_row.squares.rows);
  progress_advance(2);
}

}  // namespace

DiskRows allocate_disk_rows(const VolumePlan& plan) {
  const std::int32_t lx = plan.x.length;
  const std::int32_t lz = plan.z.length;
  const std::int32_t longer = std::max(plan.y.length, lz);
  DiskRows rows;
  rows.lines.resize(static_cast<std::size_t>(thread_count()));
  for (ThreadLines& lines : rows.lines) {
    lines.squares_line =
        allocate_or_fatal<Complex>(static_cast<std::size_t>(longer), memory_allocation_error);
    lines.values_line =
        allocate_or_fatal<Complex>(static_cast<std::size_t>(longer), memory_allocation_error);
    lines.mirror_squares_line =
        allocate_or_fatal<Complex>(static_cast<std::size_t>(lz), memory_allocation_error);
    lines.mirror_values_line =
        allocate_or_fatal<Complex>(static_cast<std::size_t>(lz), memory_allocation_error);
  }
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
      transform_plane(plan, rows.squares, rows.lines);
      transform_plane(plan, rows.values, rows.lines);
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
  const std::size_t rx = static_cast<std::size_t>(plan.x.window.count);
  const std::size_t ry = static_cast<std::size_t>(plan.y.window.count);
  for (std::int32_t dz = plan.z.window.first_lag; dz <= plan.z.window.last_lag; ++dz) {
    load_plane(squares, lx, ly, lag_index(dz, plan.z.length), rows.squares.rows);
    transform_columns(plan, rows.squares, +1, rows.lines);
    const auto lag_row = [&](std::int32_t dy) {
      return rows.squares.rows[static_cast<std::size_t>(lag_index(dy, ly))];
    };
    parallel_for(ry, [&](std::size_t j, int) {
      fft_inplace(lx, plan.x.table.data(),
                  lag_row(plan.y.window.first_lag + static_cast<std::int32_t>(j)), +1);
    });
    // A lag row's lines are formatted together (its scale once).
    write_ordered_lines(
        stdout, ry, std::max<std::size_t>(1, lines_per_chunk / rx),
        checked_count({plan.x.window.count, longest_result_line}), [&](std::size_t j, char* out) {
          const std::int32_t dy = plan.y.window.first_lag + static_cast<std::int32_t>(j);
          const Complex* row = lag_row(dy);
          const double scale = lag_row_scale(plan, dy, dz);
          for (std::size_t i = 0; i < rx; ++i) {
            const std::int32_t dx = plan.x.window.first_lag + static_cast<std::int32_t>(i);
            out = put_volume_line(out, plan, dx, dy, dz, row[lag_index(dx, lx)].re, scale);
          }
          return out;
        });
    progress_advance(1);
  }
}

}  // namespace gridshift
