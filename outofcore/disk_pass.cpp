#include "outofcore/disk_pass.h"

#include <algorithm>

#include "common/allocate.h"
#include "common/messages.h"
#include "common/ordered_lines.h"
#include "common/ordered_pipeline.h"
#include "common/progress.h"
#include "common/result_lines.h"
#include "common/threads.h"
#include "fft/lines.h"
#include "fft/volume.h"

namespace gridshift {

namespace {

// The memory pass 1 may always take for planes read ahead.
constexpr double read_ahead_bytes = 64.0 * 1024 * 1024;

// Lines of results formatted per chunk.
constexpr std::size_t lines_per_chunk = 1024;

// Column x of a row table of rows `width` values long, as a strided line.
StridedLines column_of(RowTable<Complex>& table, std::int32_t x, std::int32_t width) {
  return {table.values.data() + x, static_cast<std::size_t>(width)};
}

// Columns handed to a thread at a time: neighbouring columns share cache
// lines, which two threads writing them would pass back and forth.
constexpr std::int32_t columns_per_task = 16;

// Calls visit(kx, worker) for kx = 0 .. count - 1, blocks of
// columns_per_task columns spread over the threads, in order within a block.
template <typename Visit>
void for_column_blocks(std::int32_t count, const Visit& visit) {
  const std::size_t blocks =
      static_cast<std::size_t>((count + columns_per_task - 1) / columns_per_task);
  parallel_for(blocks, [&](std::size_t block, int worker) {
    const std::int32_t first = static_cast<std::int32_t>(block) * columns_per_task;
    const std::int32_t end = std::min(count, first + columns_per_task);
    for (std::int32_t kx = first; kx < end; ++kx) visit(kx, worker);
  });
}

// Transforms along y the columns x0 .. x0 + line_block - 1 (fewer at the
// right edge) of the first Ly rows of a row table, together, through
// `columns` (line_block·Ly values); each column's result is fft_inplace's.
void transform_column_block(const VolumePlan& plan, RowTable<Complex>& table, std::int32_t x0,
                            int sign, Complex* columns) {
  const std::int32_t lx = plan.x.length;
  transform_line_block(column_of(table, x0, lx), std::min(line_block, lx - x0), plan.y.length,
                       plan.y.table.data(), sign, columns);
}

// Transforms along y the columns of the first Ly rows of a row table, blocks
// of columns spread over the threads (each through its own scratch).
void transform_columns(const VolumePlan& plan, RowTable<Complex>& table, int sign,
                       std::vector<ThreadLines>& lines) {
  const std::int32_t lx = plan.x.length;
  const std::size_t blocks = static_cast<std::size_t>((lx + line_block - 1) / line_block);
  parallel_for(blocks, [&](std::size_t block, int worker) {
    transform_column_block(plan, table, static_cast<std::int32_t>(block) * line_block, sign,
                           lines[static_cast<std::size_t>(worker)].columns.data());
  });
}

// ---- pass 1 ----

// Transforms along x the rows a window reaches, then along y every column,
// in the calling thread (through `columns`, line_block·Ly values).
void transform_plane(const VolumePlan& plan, RowTable<Complex>& table, Complex* columns) {
  const std::int32_t lx = plan.x.length;
  const std::int32_t rows = std::max(plan.y.window.size1, plan.y.window.size2);
  for (std::int32_t y = 0; y < rows; ++y) {
    fft_inplace(lx, plan.x.table.data(), table.rows[static_cast<std::size_t>(y)], -1);
  }
  for (std::int32_t x0 = 0; x0 < lx; x0 += line_block) {
    transform_column_block(plan, table, x0, -1, columns);
  }
}

// The plane tables of slot k of pass 1: the working rows for slot 0, the
// read-ahead planes after it.
PlaneTables slot_tables(DiskRows& rows, std::size_t k) {
  if (k == 0) return {&rows.squares, &rows.values};
  return {&rows.ahead[k - 1].squares, &rows.ahead[k - 1].values};
}

// ---- pass 2 ----

struct PassWork {
  const VolumePlan& plan;
  DiskRows& rows;
};

// Loads row ky (with mirror_ky, when it is not ky) of every plane of both
// families: the planes spread over the threads, their messages in the order
// of the squares family's planes, then the values family's.
void load_rows(const PassWork& work, const PlaneFiles& files, std::int32_t ky,
               std::int32_t mirror_ky) {
  const std::int32_t lx = work.plan.x.length;
  const std::size_t lz = static_cast<std::size_t>(work.plan.z.length);
  run_in_order(
      2 * lz, 0,
      [&](std::size_t i, int) {
        const bool values = i >= lz;
        const PlaneFamily& family = values ? files.values : files.squares;
        const std::size_t p = i % lz;
        Complex* row = (values ? work.rows.values : work.rows.squares).rows[p];
        if (mirror_ky == ky) {
          load_plane_row(family, lx, ky, static_cast<std::int32_t>(p), row);
        } else {
          Complex* mirror = (values ? work.rows.mirror_values : work.rows.mirror_squares).rows[p];
          load_plane_row_pair(family, lx, ky, mirror_ky, static_cast<std::int32_t>(p), row, mirror);
        }
      },
      [](std::size_t) {});
}

// Writes row ky (with mirror_ky) of every plane of the squares family back,
// the planes spread over the threads, their messages in plane order.
void replace_rows(const PassWork& work, const PlaneFiles& files, std::int32_t ky,
                  std::int32_t mirror_ky) {
  const std::int32_t lx = work.plan.x.length;
  run_in_order(
      static_cast<std::size_t>(work.plan.z.length), 0,
      [&](std::size_t p, int) {
        const Complex* row = work.rows.squares.rows[p];
        if (mirror_ky == ky) {
          replace_plane_row(files.squares, lx, ky, static_cast<std::int32_t>(p), row);
        } else {
          replace_plane_row_pair(files.squares, lx, ky, mirror_ky, static_cast<std::int32_t>(p),
                                 row, work.rows.mirror_squares.rows[p]);
        }
      },
      [](std::size_t) {});
}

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
  const RowTables row = {work.rows.squares, work.rows.values};
  load_rows(work, files, ky, ky);
  // Column 0, then the pairs kx = 1 .. Lx/2 - 1, then column Lx/2: each unit
  // touches only its own columns.
  const std::int32_t half = lx / 2;
  for_column_blocks(half + 1, [&](std::int32_t kx, int worker) {
    ThreadLines& lines = work.rows.lines[static_cast<std::size_t>(worker)];
    if (kx == 0 || kx == half) {
      process_line_alone(work, kx, ky, row, lines);
    } else {
      process_line_pair(work, kx, ky, row, lx - kx, row, lines);
    }
  });
  replace_rows(work, files, ky, ky);
  progress_advance(1);
}

// Row ky with its mirror row Ly - ky; no line here is its own mirror.
void process_row_pair(const PassWork& work, const PlaneFiles& files, std::int32_t ky) {
  const std::int32_t lx = work.plan.x.length;
  const std::int32_t mirror_ky = work.plan.y.length - ky;
  const RowTables row = {work.rows.squares, work.rows.values};
  const RowTables mirror_row = {work.rows.mirror_squares, work.rows.mirror_values};
  load_rows(work, files, ky, mirror_ky);
  for_column_blocks(lx, [&](std::int32_t kx, int worker) {
    process_line_pair(work, kx, ky, row, (lx - kx) & (lx - 1), mirror_row,
                      work.rows.lines[static_cast<std::size_t>(worker)]);
  });
  replace_rows(work, files, ky, mirror_ky);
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
    lines.columns = allocate_column_scratch(plan.y.length);
  }
  rows.squares = allocate_row_table<Complex>(longer, lx, memory_allocation_error);
  rows.values = allocate_row_table<Complex>(longer, lx, memory_allocation_error);
  rows.mirror_squares = allocate_row_table<Complex>(lz, lx, memory_allocation_error);
  rows.mirror_values = allocate_row_table<Complex>(lz, lx, memory_allocation_error);
  return rows;
}

void add_read_ahead(const VolumePlan& plan, DiskRows& rows) {
  // One thread reads no plane ahead; more read one plane pair each, as far
  // as the pairs together take no more than the working rows (or 64 MiB):
  // the tool's memory stays within about twice what one thread needs.
  const double pair_bytes =
      2.0 * static_cast<double>(plan.y.length) * plan.x.length * sizeof(Complex);
  const double row_bytes =
      static_cast<double>(rows.squares.values.size() + rows.values.values.size() +
                          rows.mirror_squares.values.size() + rows.mirror_values.values.size()) *
      sizeof(Complex);
  const double budget = std::max(row_bytes, read_ahead_bytes);
  const std::size_t affordable = static_cast<std::size_t>(std::max(1.0, budget / pair_bytes));
  const std::size_t wanted =
      thread_count() > 1 ? std::min(static_cast<std::size_t>(thread_count()), affordable) : 0;
  bool had = true;
  while (had && rows.ahead.size() < wanted) {
    allocate_or_else(
        [&] {
          PlanePair pair;
          const std::size_t values = checked_count({plan.y.length, plan.x.length});
          pair.squares.values.resize(values);
          pair.values.values.resize(values);
          for (RowTable<Complex>* table : {&pair.squares, &pair.values}) {
            table->rows.resize(static_cast<std::size_t>(plan.y.length));
            for (std::size_t y = 0; y < table->rows.size(); ++y) {
              table->rows[y] = table->values.data() + y * static_cast<std::size_t>(plan.x.length);
            }
          }
          rows.ahead.push_back(std::move(pair));
        },
        [&] { had = false; });
  }
}

void store_transformed_planes(const VolumePlan& plan, std::span<PackedWindows> windows,
                              const SliceSource& source, const PlaneFiles& files, DiskRows& rows) {
  const std::int32_t lx = plan.x.length;
  const std::int32_t ly = plan.y.length;
  const std::size_t planes = static_cast<std::size_t>(plan.z.length);
  // Every plane is read, packed and transformed by one thread into the
  // tables of its slot, while the planes before it are stored in order.
  const int threads = static_cast<int>(std::min(windows.size(), rows.lines.size()));
  const std::size_t slots =
      std::min({planes, 1 + rows.ahead.size(), static_cast<std::size_t>(threads) + 1});
  run_in_order(
      planes, slots,
      [&](std::size_t p, int worker) {
        const PlaneTables tables = slot_tables(rows, p % slots);
        const PackedWindows& own = windows[static_cast<std::size_t>(worker)];
        load_packed_plane(windows[static_cast<std::size_t>(worker)], source,
                          static_cast<std::int32_t>(p),
                          {tables.squares->values.data(), tables.values->values.data(),
                           static_cast<std::size_t>(lx), ly, lx});
        if (static_cast<std::int32_t>(p) < own.first.depth ||
            static_cast<std::int32_t>(p) < own.second.depth) {
          Complex* columns = rows.lines[static_cast<std::size_t>(worker)].columns.data();
          transform_plane(plan, *tables.squares, columns);
          transform_plane(plan, *tables.values, columns);
        }
      },
      [&](std::size_t p) {
        const PlaneTables tables = slot_tables(rows, p % slots);
        store_plane(files.squares, lx, ly, static_cast<std::int32_t>(p), tables.squares->rows);
        store_plane(files.values, lx, ly, static_cast<std::int32_t>(p), tables.values->rows);
        progress_advance(1);
      },
      threads);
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
  const VolumeLineTexts texts = make_volume_line_texts(plan);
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
          double deviations[volume_row_piece];
          for (std::size_t first = 0; first < rx; first += volume_row_piece) {
            const std::size_t count = std::min(volume_row_piece, rx - first);
            for (std::size_t i = 0; i < count; ++i) {
              const std::int32_t dx =
                  plan.x.window.first_lag + static_cast<std::int32_t>(first + i);
              deviations[i] = row[lag_index(dx, lx)].re;
            }
            out = put_volume_row(out, plan, texts, dy, dz, first, {deviations, count}, scale);
          }
          return out;
        });
    progress_advance(1);
  }
}

}  // namespace gridshift
