#include "outofcore/disk_store.h"

#include <algorithm>

#include "common/allocate.h"
#include "common/fatal.h"
#include "common/messages.h"
#include "common/ordered_pipeline.h"
#include "common/progress.h"
#include "common/threads.h"
#include "fft/lines.h"
#include "fft/volume.h"

namespace gridshift {

namespace {

// The memory pass 1 may always take for planes read ahead.
constexpr double read_ahead_bytes = 64.0 * 1024 * 1024;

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
  const std::int32_t lx = plan.x.fft.length;
  transform_line_block(column_of(table, x0, lx), std::min(line_block, lx - x0), plan.y.fft, sign,
                       columns);
}

// Transforms along y the columns of the first Ly rows of a row table, blocks
// of columns spread over the threads (each through its own scratch).
void transform_columns(const VolumePlan& plan, RowTable<Complex>& table, int sign,
                       std::vector<ThreadLines>& lines) {
  const std::int32_t lx = plan.x.fft.length;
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
  const std::int32_t lx = plan.x.fft.length;
  const std::int32_t rows = std::max(plan.y.window.size1, plan.y.window.size2);
  for (std::int32_t y = 0; y < rows; ++y) {
    fft_inplace(plan.x.fft, table.rows[static_cast<std::size_t>(y)], -1);
  }
  for (std::int32_t x0 = 0; x0 < lx; x0 += line_block) {
    transform_column_block(plan, table, x0, -1, columns);
  }
}

// The tables of one plane of each volume.
struct PlaneTables {
  RowTable<Complex>* first;
  RowTable<Complex>* second;
};

// The plane tables of slot k of pass 1: the working rows for slot 0, the
// read-ahead planes after it.
PlaneTables slot_tables(DiskRows& rows, std::size_t k) {
  if (k == 0) return {&rows.first, &rows.second};
  return {&rows.ahead[k - 1].first, &rows.ahead[k - 1].second};
}

// Packs plane p of `packing` into the first Ly rows of a table.
void pack_plane(const VolumePlan& plan, const PlaneSource& source, int reader, std::int32_t p,
                Packing packing, RowTable<Complex>& table) {
  for (std::int32_t y = 0; y < plan.y.fft.length; ++y) {
    pack_plane_row(source, reader, p, y, packing, table.rows[static_cast<std::size_t>(y)],
                   plan.x.fft.length);
  }
}

// ---- pass 2 ----

struct PassWork {
  const VolumePlan& plan;
  DiskRows& rows;
  bool two;  // whether the step reads family 2 too
};

// Loads row ky (with mirror_ky, when it is not ky) of every plane of both
// families: the planes spread over the threads, their messages in the order
// of family 1's planes, then family 2's.
void load_rows(const PassWork& work, const PlaneFiles& files, std::int32_t ky,
               std::int32_t mirror_ky) {
  const std::int32_t lx = work.plan.x.fft.length;
  const std::size_t lz = static_cast<std::size_t>(work.plan.z.fft.length);
  run_in_order(
      (work.two ? 2 : 1) * lz, 0,
      [&](std::size_t i, int) {
        const bool second = i >= lz;
        const PlaneFamily& family = second ? files.second : files.first;
        const std::size_t p = i % lz;
        Complex* row = (second ? work.rows.second : work.rows.first).rows[p];
        if (mirror_ky == ky) {
          load_plane_row(family, lx, ky, static_cast<std::int32_t>(p), row);
        } else {
          Complex* mirror = (second ? work.rows.mirror_second : work.rows.mirror_first).rows[p];
          load_plane_row_pair(family, lx, ky, mirror_ky, static_cast<std::int32_t>(p), row, mirror);
        }
      },
      [](std::size_t) {});
}

// Writes row ky (with mirror_ky) of every plane of family 1 back, the planes
// spread over the threads, their messages in plane order.
void replace_rows(const PassWork& work, const PlaneFiles& files, std::int32_t ky,
                  std::int32_t mirror_ky) {
  const std::int32_t lx = work.plan.x.fft.length;
  run_in_order(
      static_cast<std::size_t>(work.plan.z.fft.length), 0,
      [&](std::size_t p, int) {
        const Complex* row = work.rows.first.rows[p];
        if (mirror_ky == ky) {
          replace_plane_row(files.first, lx, ky, static_cast<std::int32_t>(p), row);
        } else {
          replace_plane_row_pair(files.first, lx, ky, mirror_ky, static_cast<std::int32_t>(p), row,
                                 work.rows.mirror_first.rows[p]);
        }
      },
      [](std::size_t) {});
}

// The z-line of column x of a table (row p of the table holds plane p's row),
// into line, transformed forward.
void take_z_line(const PassWork& work, RowTable<Complex>& table, std::int32_t x, Complex* line) {
  const FftPlan& z = work.plan.z.fft;
  gather_lines<1, LineOrder::natural>(column_of(table, x, work.plan.x.fft.length), z.length, z,
                                      line);
  fft_inplace(z, line, -1);
}

// The line transformed back into column x of the table.
void put_z_line(const PassWork& work, Complex* line, RowTable<Complex>& table, std::int32_t x) {
  fft_inplace(work.plan.z.fft, line, +1);
  scatter_lines<1>(line, work.plan.z.fft, column_of(table, x, work.plan.x.fft.length));
}

// The tables of one row of every plane of both volumes.
struct RowTables {
  RowTable<Complex>& first;
  RowTable<Complex>& second;
};

// Line (kx, ky) of `row` with its distinct mirror line, column mirror_kx of
// `mirror_row` (the same tables when the row is its own mirror).
template <Combination combination>
void process_line_pair(const PassWork& work, std::int32_t kx, std::int32_t ky, RowTables row,
                       std::int32_t mirror_kx, RowTables mirror_row, ThreadLines& lines) {
  Complex* line = lines.first_line.data();
  Complex* mirror = lines.mirror_first_line.data();
  Complex* beside = lines.second_line.data();
  Complex* beside_mirror = lines.mirror_second_line.data();
  take_z_line(work, row.first, kx, line);
  take_z_line(work, mirror_row.first, mirror_kx, mirror);
  if constexpr (reads_two_spectra(combination)) {
    take_z_line(work, row.second, kx, beside);
    take_z_line(work, mirror_row.second, mirror_kx, beside_mirror);
  }
  combine_line_pair<combination>(work.plan.z.fft.length, line_factors(work.plan, kx, ky),
                                 table_factors(work.plan.z),
                                 LinePair{line, mirror, beside, beside_mirror, 1});
  put_z_line(work, line, row.first, kx);
  put_z_line(work, mirror, mirror_row.first, mirror_kx);
}

// Line (kx, ky) of `row`, which is its own mirror.
template <Combination combination>
void process_line_alone(const PassWork& work, std::int32_t kx, std::int32_t ky, RowTables row,
                        ThreadLines& lines) {
  Complex* line = lines.first_line.data();
  Complex* beside = lines.second_line.data();
  take_z_line(work, row.first, kx, line);
  if constexpr (reads_two_spectra(combination)) take_z_line(work, row.second, kx, beside);
  combine_self_line<combination>(work.plan.z.fft.length, line_factors(work.plan, kx, ky),
                                 table_factors(work.plan.z),
                                 LinePair{line, line, beside, beside, 1});
  put_z_line(work, line, row.first, kx);
}

// A row that is its own mirror (ky = 0 or Ly/2): columns 0 and Lx/2 alone,
// column kx with Lx - kx in between.
template <Combination combination>
void process_row_alone(const PassWork& work, const PlaneFiles& files, std::int32_t ky) {
  const std::int32_t lx = work.plan.x.fft.length;
  const RowTables row = {work.rows.first, work.rows.second};
  load_rows(work, files, ky, ky);
  // Column 0, then the pairs kx = 1 .. Lx/2 - 1, then column Lx/2: each unit
  // touches only its own columns.
  const std::int32_t half = lx / 2;
  for_column_blocks(half + 1, [&](std::int32_t kx, int worker) {
    ThreadLines& lines = work.rows.lines[static_cast<std::size_t>(worker)];
    if (kx == 0 || kx == half) {
      process_line_alone<combination>(work, kx, ky, row, lines);
    } else {
      process_line_pair<combination>(work, kx, ky, row, lx - kx, row, lines);
    }
  });
  replace_rows(work, files, ky, ky);
  progress_advance(1);
}

// Row ky with its mirror row Ly - ky; no line here is its own mirror.
template <Combination combination>
void process_row_pair(const PassWork& work, const PlaneFiles& files, std::int32_t ky) {
  const std::int32_t lx = work.plan.x.fft.length;
  const std::int32_t mirror_ky = work.plan.y.fft.length - ky;
  const RowTables row = {work.rows.first, work.rows.second};
  const RowTables mirror_row = {work.rows.mirror_first, work.rows.mirror_second};
  load_rows(work, files, ky, mirror_ky);
  for_column_blocks(lx, [&](std::int32_t kx, int worker) {
    process_line_pair<combination>(work, kx, ky, row, (lx - kx) & (lx - 1), mirror_row,
                                   work.rows.lines[static_cast<std::size_t>(worker)]);
  });
  replace_rows(work, files, ky, mirror_ky);
  progress_advance(2);
}

template <Combination combination>
void combine_rows(const PassWork& work, const PlaneFiles& files) {
  const std::int32_t half = work.plan.y.fft.length / 2;
  process_row_alone<combination>(work, files, 0);
  for (std::int32_t ky = 1; ky < half; ++ky) process_row_pair<combination>(work, files, ky);
  process_row_alone<combination>(work, files, half);
}

}  // namespace

DiskRows allocate_disk_rows(const VolumePlan& plan) {
  const std::int32_t lx = plan.x.fft.length;
  const std::int32_t ly = plan.y.fft.length;
  const std::int32_t lz = plan.z.fft.length;
  const std::int32_t longer = std::max(ly, lz);
  DiskRows rows;
  rows.lines.resize(static_cast<std::size_t>(thread_count()));
  for (ThreadLines& lines : rows.lines) {
    lines.first_line =
        allocate_or_fatal<Complex>(static_cast<std::size_t>(longer), memory_allocation_error);
    lines.second_line =
        allocate_or_fatal<Complex>(static_cast<std::size_t>(longer), memory_allocation_error);
    lines.mirror_first_line =
        allocate_or_fatal<Complex>(static_cast<std::size_t>(lz), memory_allocation_error);
    lines.mirror_second_line =
        allocate_or_fatal<Complex>(static_cast<std::size_t>(lz), memory_allocation_error);
    lines.columns = allocate_column_scratch(plan.y.fft);
  }
  rows.first = allocate_row_table<Complex>(longer, lx, memory_allocation_error);
  rows.second = allocate_row_table<Complex>(longer, lx, memory_allocation_error);
  rows.mirror_first = allocate_row_table<Complex>(lz, lx, memory_allocation_error);
  rows.mirror_second = allocate_row_table<Complex>(lz, lx, memory_allocation_error);
  return rows;
}

void add_read_ahead(const VolumePlan& plan, DiskRows& rows) {
  // One thread reads no plane ahead; more read one plane pair each, as far
  // as the pairs together take no more than the working rows (or 64 MiB):
  // the tool's memory stays within about twice what one thread needs.
  const std::int32_t lx = plan.x.fft.length;
  const std::int32_t ly = plan.y.fft.length;
  const double pair_bytes = 2.0 * static_cast<double>(ly) * lx * sizeof(Complex);
  const double row_bytes =
      static_cast<double>(rows.first.values.size() + rows.second.values.size() +
                          rows.mirror_first.values.size() + rows.mirror_second.values.size()) *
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
          const std::size_t values = checked_count({ly, lx});
          pair.first.values.resize(values);
          pair.second.values.resize(values);
          for (RowTable<Complex>* table : {&pair.first, &pair.second}) {
            table->rows.resize(static_cast<std::size_t>(ly));
            for (std::size_t y = 0; y < table->rows.size(); ++y) {
              table->rows[y] = table->values.data() + y * static_cast<std::size_t>(lx);
            }
          }
          rows.ahead.push_back(std::move(pair));
        },
        [&] { had = false; });
  }
}

void store_transformed_planes(const VolumePlan& plan, PlaneSource& source, const PassStep& step,
                              const PlaneFiles& files, DiskRows& rows) {
  const std::int32_t lx = plan.x.fft.length;
  const std::int32_t ly = plan.y.fft.length;
  const std::int32_t depth = std::max(plan.z.window.size1, plan.z.window.size2);
  const bool two = reads_two_spectra(step.combination);
  const std::size_t planes = static_cast<std::size_t>(plan.z.fft.length);
  // Every plane is read, packed and transformed by one thread into the
  // tables of its slot, while the planes before it are stored in order.
  const int threads = std::min(plane_readers(source), static_cast<int>(rows.lines.size()));
  const std::size_t slots =
      std::min({planes, 1 + rows.ahead.size(), static_cast<std::size_t>(threads) + 1});
  // The squares of the values read so far: data whose values are not finite
  // or too large for the transforms are refused before the plane that shows
  // it is stored, and before any line.
  std::vector<long double> plane_sums =
      allocate_or_fatal<long double>(slots, memory_allocation_error);
  long double squares = 0.0L;
  const double lengths = total_length(plan);
  run_in_order(
      planes, slots,
      [&](std::size_t p, int worker) {
        const PlaneTables tables = slot_tables(rows, p % slots);
        const auto z = static_cast<std::int32_t>(p);
        plane_sums[p % slots] = 0.0L;
        if (z < depth) {
          read_plane(source, worker, z);
          plane_sums[p % slots] = plane_squares(source, worker, z);
        }
        pack_plane(plan, source, worker, z, step.first, *tables.first);
        if (two) pack_plane(plan, source, worker, z, step.second, *tables.second);
        if (z < depth) {
          Complex* columns = rows.lines[static_cast<std::size_t>(worker)].columns.data();
          transform_plane(plan, *tables.first, columns);
          if (two) transform_plane(plan, *tables.second, columns);
        }
      },
      [&](std::size_t p) {
        const PlaneTables tables = slot_tables(rows, p % slots);
        squares += plane_sums[p % slots];
        if (!squares_fit_transforms(squares, lengths)) fatal(values_unfit_message);
        store_plane(files.first, lx, ly, static_cast<std::int32_t>(p), tables.first->rows);
        if (two)
          store_plane(files.second, lx, ly, static_cast<std::int32_t>(p), tables.second->rows);
        progress_advance(1);
      },
      threads);
}

void combine_plane_files(const VolumePlan& plan, const PassStep& step, const PlaneFiles& files,
                         DiskRows& rows) {
  const PassWork work = {plan, rows, reads_two_spectra(step.combination)};
  switch (step.combination) {
    case Combination::squares: combine_rows<Combination::squares>(work, files); break;
    case Combination::cross: combine_rows<Combination::cross>(work, files); break;
    case Combination::deviation: combine_rows<Combination::deviation>(work, files); break;
    case Combination::pairs_and_squares:
      combine_rows<Combination::pairs_and_squares>(work, files);
      break;
    case Combination::support_sums: combine_rows<Combination::support_sums>(work, files); break;
    case Combination::masked_sums: combine_rows<Combination::masked_sums>(work, files); break;
  }
}

void write_plane_lines(const VolumePlan& plan, const PlaneFamily& first, const LineValues& values,
                       DiskRows& rows, std::FILE* stream) {
  const std::int32_t lx = plan.x.fft.length;
  const std::int32_t ly = plan.y.fft.length;
  const LagGrid grid = volume_lag_grid(plan, 3);
  const std::size_t ry = static_cast<std::size_t>(plan.y.window.count);
  for (std::size_t k = 0; k < static_cast<std::size_t>(plan.z.window.count); ++k) {
    const std::int32_t dz = plan.z.window.first_lag + static_cast<std::int32_t>(k);
    load_plane(first, lx, ly, lag_index(dz, plan.z.fft.length), rows.first.rows);
    transform_columns(plan, rows.first, +1, rows.lines);
    const auto lag_row = [&](std::size_t row) -> Complex* {
      const LagRow lag = lag_row_of(grid, row);
      return rows.first.rows[static_cast<std::size_t>(lag_index(lag.dy, ly))];
    };
    parallel_for(ry, [&](std::size_t j, int) { fft_inplace(plan.x.fft, lag_row(k * ry + j), +1); });
    emit_lag_rows(stream, grid, values, k * ry, (k + 1) * ry, lag_row);
  }
}

void run_out_of_core(const VolumePlan& plan, PlaneSource& source,
                     const ToolPasses<Store::plane_files>& passes, const std::string& directory1,
                     const std::string& directory2, std::FILE* stream) {
  const PassStep& step = passes.steps.front();
  DiskRows rows = allocate_disk_rows(plan);
  add_read_ahead(plan, rows);
  add_plane_readers(source);
  const PlaneFiles files = {make_plane_family(directory1, '1', plan.z.fft.length),
                            make_plane_family(directory2, '2', plan.z.fft.length)};
  lock_plane_directories(files.first, files.second);
  begin_step_phase(step.phases.loading, static_cast<std::uint64_t>(plan.z.fft.length));
  store_transformed_planes(plan, source, step, files, rows);
  begin_step_phase(step.phases.transforms, static_cast<std::uint64_t>(plan.y.fft.length));
  combine_plane_files(plan, step, files, rows);
  begin_step_phase(step.phases.lags, lag_row_count(volume_lag_grid(plan, 3)),
                   PhaseStream::writes_output);
  write_plane_lines(plan, files.first, {passes.lines}, rows, stream);
}

}  // namespace gridshift
