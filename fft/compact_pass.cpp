#include "fft/compact_pass.h"

#include <algorithm>
#include <bit>
#include <span>
#include <utility>
#include <vector>

#include "common/allocate.h"
#include "common/fatal.h"
#include "common/messages.h"
#include "common/ordered_pipeline.h"
#include "common/threads.h"
#include "fft/fft_lines.h"
#include "fft/lines.h"

namespace gridshift {

namespace {

// Columns in the block of a unit: enough to fill a cache line, fewer on very
// narrow volumes where the planes would outweigh the volume.
std::int32_t block_width(std::int32_t lx) {
  if (lx >= 64) return 4;
  if (lx >= 16) return 2;
  return 1;
}

// A block of W columns from `first` and the block of their mirror columns from
// mirror_first; in a half volume its columns start at `offset` of each row,
// the block's, then the mirror block's.
struct Unit {
  std::int32_t first;
  std::int32_t mirror_first;
  std::int32_t offset = 0;
};

// What every step of a pass works on: the loaded rows of `volume` (and of
// `second` for pairs_and_squares), the lag slices of `lags`; which of the
// loaded volumes holds the columns of half the units only.
struct CompactWork {
  ComplexVolume* volume;
  ComplexVolume* second;
  ComplexVolume* lags;
  const VolumePlan* plan;
  CompactScratch* scratch;
  bool volume_half;
  bool second_half;
};

// Gathers columns first .. first + W - 1 of the loaded rows of `volume` into
// the plane, one slice z after the other as [z][y][column], and transforms
// them along y (rows beyond the loaded ones are zero).
template <int W>
void load_plane(const CompactWork& work, ComplexVolume& volume, std::int32_t first,
                Complex* plane) {
  const std::int32_t ly = volume.ly;
  for (std::int32_t z = 0; z < volume.layout.loaded_slices; ++z) {
    Complex* slice = plane + static_cast<std::size_t>(z) * ly * W;
    const StridedLines columns = {loaded_row(volume, z, 0) + first,
                                  static_cast<std::size_t>(volume.lx)};
    gather_lines<W, LineOrder::bit_reversed>(columns, volume.layout.loaded_rows, ly, slice);
    fft_lines_reversed(ly, work.plan->y.table.data(), slice, W, -1);
  }
}

// The z-lines of row ky of the plane's columns (zero beyond the loaded
// slices), transformed forward.
template <int W>
void forward_lines(const CompactWork& work, Complex* plane, std::int32_t ky, Complex* lines) {
  const ComplexVolume& volume = *work.volume;
  const StridedLines z_lines = {plane + static_cast<std::size_t>(ky) * W,
                                static_cast<std::size_t>(volume.ly) * W};
  gather_lines<W, LineOrder::bit_reversed>(z_lines, volume.layout.loaded_slices, volume.lz, lines);
  fft_lines_reversed(volume.lz, work.plan->z.table.data(), lines, W, -1);
}

// Row `row` of W interleaved lag values added to target as −2i times
// themselves: (re, im) + (2·v.im, −2·v.re), the doubling exact.
template <int W>
void subtract_twice_i_row(Complex* target, const Complex* lines, std::int32_t row) {
  const Complex* from = lines + static_cast<std::size_t>(row) * W;
  for (int b = 0; b < W; ++b) {
    target[b].re += 2.0 * from[b].im;
    target[b].im -= 2.0 * from[b].re;
  }
}

// Transforms the combined z-lines back and stores their lag values in row ky
// of the lag slices, columns first .. first + W - 1.
template <LagStore store, int W>
void inverse_and_store(const CompactWork& work, std::int32_t first, std::int32_t ky,
                       Complex* lines) {
  ComplexVolume& lags = *work.lags;
  fft_lines(lags.lz, work.plan->z.table.data(), lines, W, +1);
  const std::size_t row = static_cast<std::size_t>(ky) * lags.lx + first;
  for (std::int32_t j = 0; j < lags.layout.lag_count; ++j) {
    const std::int32_t d = lags.layout.first_lag + j;
    if constexpr (store == LagStore::assign) {
      copy_scratch_row<W>(lag_slice(lags, d) + row, lines, lag_index(d, lags.lz));
    } else {
      subtract_twice_i_row<W>(lag_slice(lags, d) + row, lines, lag_index(d, lags.lz));
    }
  }
}

template <Combination combination>
FactorPair factors_of_line(const CompactWork& work, std::int32_t kx, std::int32_t ky) {
  if constexpr (!spectral_detail::uses_box_factors(combination)) return {};
  return line_factors(*work.plan, kx, ky);
}

// The z-lines of one row of a unit: those of the first volume, which the
// combination overwrites, and for pairs_and_squares those of the second.
struct RowLines {
  Complex* line;
  Complex* mirror;
  const Complex* second_line;
  const Complex* second_mirror;
};

// Combines line (kx, ky), held at `lines.line` in a block of `stride`
// interleaved lines, with its mirror line at `lines.mirror`.
template <Combination combination>
void combine_pair(const CompactWork& work, std::int32_t kx, std::int32_t ky, const RowLines& lines,
                  std::size_t stride) {
  combine_line_pair<combination>(
      work.volume->lz, factors_of_line<combination>(work, kx, ky), table_factors(work.plan->z),
      LinePair{lines.line, lines.mirror, lines.second_line, lines.second_mirror, stride});
}

constexpr bool has_second(Combination combination) {
  return combination == Combination::pairs_and_squares;
}

// The planes of a unit's block and mirror block, of both volumes.
struct UnitPlanes {
  Complex* block;
  Complex* mirror;
  Complex* second_block;
  Complex* second_mirror;
};

// Where the unit's block and mirror block lie in the rows of a volume.
template <int W>
Unit columns_in(const Unit& unit, bool half) {
  if (!half) return unit;
  const bool alone = unit.mirror_first == unit.first;
  return {unit.offset, alone ? unit.offset : unit.offset + W, unit.offset};
}

template <Combination combination, int W>
UnitPlanes load_unit_planes(const CompactWork& work, const Unit& unit) {
  CompactScratch& scratch = *work.scratch;
  UnitPlanes planes = {scratch.block.data(), scratch.mirror.data(), nullptr, nullptr};
  const bool alone = unit.mirror_first == unit.first;
  const Unit at = columns_in<W>(unit, work.volume_half);
  load_plane<W>(work, *work.volume, at.first, planes.block);
  if (!alone) load_plane<W>(work, *work.volume, at.mirror_first, planes.mirror);
  if constexpr (has_second(combination)) {
    planes.second_block = scratch.second_block.data();
    planes.second_mirror = scratch.second_mirror.data();
    const Unit second_at = columns_in<W>(unit, work.second_half);
    load_plane<W>(work, *work.second, second_at.first, planes.second_block);
    if (!alone) load_plane<W>(work, *work.second, second_at.mirror_first, planes.second_mirror);
  }
  return planes;
}

// Line block `index` of the scratch with its row ky of `plane`, and of the
// second volume's plane when the combination reads one.
template <Combination combination, int W>
void forward_row(const CompactWork& work, Complex* plane, Complex* second_plane, std::int32_t ky,
                 int index) {
  forward_lines<W>(work, plane, ky, work.scratch->lines[index].data());
  if constexpr (has_second(combination)) {
    forward_lines<W>(work, second_plane, ky, work.scratch->second_lines[index].data());
  }
}

// The lines of the row pair (line block `line`, line block `mirror`) with
// their second-volume lines, offset by b and mb lines.
template <Combination combination>
RowLines row_lines(const CompactWork& work, int line, int mirror, std::int32_t b, std::int32_t mb) {
  CompactScratch& s = *work.scratch;
  RowLines lines = {s.lines[line].data() + b, s.lines[mirror].data() + mb, nullptr, nullptr};
  if constexpr (has_second(combination)) {
    lines.second_line = s.second_lines[line].data() + b;
    lines.second_mirror = s.second_lines[mirror].data() + mb;
  }
  return lines;
}

// The lines of a self-mirrored column kx: rows 0 and Ly/2 alone, row ky with
// row Ly - ky in between.
template <Combination combination, LagStore store>
void process_self_column(const CompactWork& work, const Unit& unit) {
  const std::int32_t kx = unit.first;
  const std::int32_t ly = work.volume->ly;
  const std::int32_t half_y = ly / 2;
  const UnitPlanes planes = load_unit_planes<combination, 1>(work, unit);
  for (const std::int32_t ky : {0, half_y}) {
    forward_row<combination, 1>(work, planes.block, planes.second_block, ky, 0);
    const RowLines lines = row_lines<combination>(work, 0, 0, 0, 0);
    combine_self_line<combination>(
        work.volume->lz, factors_of_line<combination>(work, kx, ky), table_factors(work.plan->z),
        LinePair{lines.line, lines.line, lines.second_line, lines.second_line, 1});
    inverse_and_store<store, 1>(work, kx, ky, lines.line);
  }
  for (std::int32_t ky = 1; ky < half_y; ++ky) {
    forward_row<combination, 1>(work, planes.block, planes.second_block, ky, 0);
    forward_row<combination, 1>(work, planes.block, planes.second_block, ly - ky, 1);
    const RowLines lines = row_lines<combination>(work, 0, 1, 0, 0);
    combine_pair<combination>(work, kx, ky, lines, 1);
    inverse_and_store<store, 1>(work, kx, ky, lines.line);
    inverse_and_store<store, 1>(work, kx, ly - ky, lines.mirror);
  }
  progress_advance(1);
}

// Columns first + b of line block `line` (row ky) with their mirror columns
// mirror_first + W - 1 - b of line block `mirror`.
template <Combination combination, int W>
void combine_block_rows(const CompactWork& work, std::int32_t first, std::int32_t ky, int line,
                        int mirror) {
  for (std::int32_t b = 0; b < W; ++b) {
    combine_pair<combination>(work, first + b, ky,
                              row_lines<combination>(work, line, mirror, b, W - 1 - b), W);
  }
}

// The lines of a block and its mirror block: in rows 0 and Ly/2 the block's
// lines with the mirror block's lines of the same row; in between row ky of
// each block with row Ly - ky of the other.
template <Combination combination, LagStore store, int W>
void process_block_pair(const CompactWork& work, const Unit& unit) {
  const std::int32_t ly = work.volume->ly;
  const std::int32_t half_y = ly / 2;
  const UnitPlanes p = load_unit_planes<combination, W>(work, unit);
  Complex* lines[4];
  for (int i = 0; i < 4; ++i) lines[i] = work.scratch->lines[i].data();
  for (const std::int32_t ky : {0, half_y}) {
    forward_row<combination, W>(work, p.block, p.second_block, ky, 0);
    forward_row<combination, W>(work, p.mirror, p.second_mirror, ky, 1);
    combine_block_rows<combination, W>(work, unit.first, ky, 0, 1);
    inverse_and_store<store, W>(work, unit.first, ky, lines[0]);
    inverse_and_store<store, W>(work, unit.mirror_first, ky, lines[1]);
  }
  for (std::int32_t ky = 1; ky < half_y; ++ky) {
    forward_row<combination, W>(work, p.block, p.second_block, ky, 0);
    forward_row<combination, W>(work, p.mirror, p.second_mirror, ly - ky, 1);
    forward_row<combination, W>(work, p.mirror, p.second_mirror, ky, 2);
    forward_row<combination, W>(work, p.block, p.second_block, ly - ky, 3);
    combine_block_rows<combination, W>(work, unit.first, ky, 0, 1);
    combine_block_rows<combination, W>(work, unit.mirror_first, ky, 2, 3);
    inverse_and_store<store, W>(work, unit.first, ky, lines[0]);
    inverse_and_store<store, W>(work, unit.mirror_first, ly - ky, lines[1]);
    inverse_and_store<store, W>(work, unit.mirror_first, ky, lines[2]);
    inverse_and_store<store, W>(work, unit.first, ly - ky, lines[3]);
  }
  progress_advance(2 * W);
}

template <Combination combination, LagStore store>
void process_block_pair(const CompactWork& work, const Unit& unit, std::int32_t width) {
  switch (width) {
    case 1: process_block_pair<combination, store, 1>(work, unit); break;
    case 2: process_block_pair<combination, store, 2>(work, unit); break;
    case 4: process_block_pair<combination, store, 4>(work, unit); break;
    default: std::abort();  // block_width forms no other width
  }
}

// The units of a pass in a fixed order: the two self-mirrored columns, then
// the block pairs from kx = 1 on, each block as wide as the scratch allows.
std::vector<Unit> pass_units(std::int32_t lx, std::int32_t scratch_width,
                             std::vector<std::int32_t>& widths) {
  const std::int32_t half_x = lx / 2;
  std::vector<Unit> units = {{0, 0}, {half_x, half_x}};
  widths = {0, 0};
  std::int32_t kx = 1;
  while (kx < half_x) {
    std::int32_t width = scratch_width;
    while (width > half_x - kx) width /= 2;
    units.push_back({kx, lx - kx - width + 1});
    widths.push_back(width);
    kx += width;
  }
  return units;
}

// The columns a unit touches: 1 for a self-mirrored column, else its block
// and its mirror block.
std::int32_t unit_columns(std::int32_t width) { return width == 0 ? 1 : 2 * width; }

// The units of each half, in pass order, with their offsets in a half
// volume's rows: the first half as few units from the start as hold half the
// columns, the second half the rest.
struct PassHalves {
  std::vector<Unit> units[2];
  std::vector<std::int32_t> widths[2];
  std::int32_t columns[2] = {0, 0};
};

PassHalves pass_halves(std::int32_t lx, std::int32_t scratch_width) {
  std::vector<std::int32_t> widths;
  const std::vector<Unit> units = pass_units(lx, scratch_width, widths);
  PassHalves halves;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const int h = halves.columns[0] < lx / 2 ? 0 : 1;
    Unit unit = units[i];
    unit.offset = halves.columns[h];
    halves.units[h].push_back(unit);
    halves.widths[h].push_back(widths[i]);
    halves.columns[h] += unit_columns(widths[i]);
  }
  return halves;
}

// Runs run(index, worker) for every index < count, in parallel when there is
// scratch for every thread, else in order in this thread.
template <typename Run>
void for_each_with_scratch(std::size_t count, std::size_t scratches, const Run& run) {
  if (scratches >= static_cast<std::size_t>(thread_count())) {
    parallel_for(count, run);
  } else {
    for (std::size_t index = 0; index < count; ++index) run(index, 0);
  }
}

// The units touch disjoint columns of the volumes and each its own scratch, so
// they run in any order on any thread with the same result.
template <Combination combination, LagStore store>
void run_pass(const CompactPass& pass, const VolumePlan& plan,
              std::span<CompactScratch> scratches) {
  std::vector<std::int32_t> widths;
  std::vector<Unit> units;
  if (pass.half < 0) {
    units = pass_units(plan.x.length, scratches[0].width, widths);
  } else {
    PassHalves halves = pass_halves(plan.x.length, scratches[0].width);
    units = std::move(halves.units[pass.half]);
    widths = std::move(halves.widths[pass.half]);
  }
  for_each_with_scratch(units.size(), scratches.size(), [&](std::size_t i, int worker) {
    const CompactWork work = {pass.volume,
                              pass.second,
                              pass.lags,
                              &plan,
                              &scratches[static_cast<std::size_t>(worker)],
                              pass.half >= 0 && pass.volume_half,
                              pass.half >= 0 && pass.second_half};
    if (widths[i] == 0) {
      process_self_column<combination, store>(work, units[i]);
    } else {
      process_block_pair<combination, store>(work, units[i], widths[i]);
    }
  });
}

}  // namespace

void refuse_oversized_volume(const AxisPlan& x, const AxisPlan& y, const AxisPlan& z) {
  for (const AxisPlan* axis : {&x, &y, &z}) {
    if (axis->needed > max_transform_length) fatal(memory_allocation_error);
  }
  if (!byte_size_fits({power_of_two_at_least(x.needed), power_of_two_at_least(y.needed),
                       power_of_two_at_least(z.needed)},
                      sizeof(Complex))) {
    fatal(memory_allocation_error);
  }
}

namespace {

CompactLayout plan_layout(const VolumePlan& plan, bool lags) {
  CompactLayout layout;
  layout.loaded_slices = std::max(plan.z.window.size1, plan.z.window.size2);
  layout.loaded_rows = std::max(plan.y.window.size1, plan.y.window.size2);
  layout.first_lag = plan.z.window.first_lag;
  layout.lag_count = lags ? static_cast<std::int32_t>(plan.z.window.count) : 0;
  return layout;
}

}  // namespace

ComplexVolume allocate_plan_volume(const VolumePlan& plan) {
  return allocate_compact_volume(plan.x.length, plan.y.length, plan.z.length,
                                 plan_layout(plan, true));
}

void load_compact_volume(ComplexVolume& volume, const VolumePlan& plan,
                         std::span<PackedWindows> windows, const SliceSource& source,
                         Combination combination) {
  const bool squares = combination == Combination::squares;
  const std::int32_t rows = volume.layout.loaded_rows;
  // Each plane is read, packed into its own rows and transformed along x by
  // one thread, with that thread's window slices.
  run_in_order(
      static_cast<std::size_t>(volume.layout.loaded_slices), 0,
      [&](std::size_t plane, int worker) {
        const auto z = static_cast<std::int32_t>(plane);
        Complex* first = loaded_row(volume, z, 0);
        load_packed_plane(windows[static_cast<std::size_t>(worker)], source, z,
                          {squares ? first : nullptr, squares ? nullptr : first,
                           static_cast<std::size_t>(volume.lx), rows, volume.lx});
        for (std::int32_t y = 0; y < rows; ++y) {
          fft_inplace(volume.lx, plan.x.table.data(), loaded_row(volume, z, y), -1);
        }
      },
      [](std::size_t) { progress_advance(1); }, static_cast<int>(windows.size()));
}

std::vector<CompactScratch> allocate_compact_scratches(const ComplexVolume& volume,
                                                       ScratchVolumes volumes) {
  std::vector<CompactScratch> scratches;
  scratches.push_back(allocate_compact_scratch(volume, volumes));
  // Scratch the other threads cannot have makes the pass run in one thread
  // (same result), never ends a run that one thread could finish.
  bool had = true;
  while (had && scratches.size() < static_cast<std::size_t>(thread_count())) {
    allocate_or_else(
        [&] {
          CompactScratch scratch;
          scratch.width = scratches[0].width;
          const CompactScratch& first = scratches[0];
          scratch.block.resize(first.block.size());
          scratch.mirror.resize(first.mirror.size());
          scratch.second_block.resize(first.second_block.size());
          scratch.second_mirror.resize(first.second_mirror.size());
          for (int i = 0; i < 4; ++i) {
            scratch.lines[i].resize(first.lines[i].size());
            scratch.second_lines[i].resize(first.second_lines[i].size());
          }
          scratches.push_back(std::move(scratch));
        },
        [&] { had = false; });
  }
  if (!had) scratches.resize(1);
  return scratches;
}

CompactScratch allocate_compact_scratch(const ComplexVolume& volume, ScratchVolumes volumes) {
  CompactScratch scratch;
  scratch.width = block_width(volume.lx);
  const std::size_t plane = checked_count({volume.layout.loaded_slices, volume.ly, scratch.width});
  const std::size_t lines = checked_count({volume.lz, scratch.width});
  scratch.block = allocate_volume_data(plane);
  scratch.mirror = allocate_volume_data(plane);
  for (VolumeData& block : scratch.lines) block = allocate_volume_data(lines);
  if (volumes == ScratchVolumes::two) {
    scratch.second_block = allocate_volume_data(plane);
    scratch.second_mirror = allocate_volume_data(plane);
    for (VolumeData& block : scratch.second_lines) block = allocate_volume_data(lines);
  }
  return scratch;
}

void transform_compact_pass(ComplexVolume& volume, const VolumePlan& plan, Combination combination,
                            std::span<CompactScratch> scratches) {
  run_compact_pass({combination, &volume, nullptr, &volume, LagStore::assign}, plan, scratches);
}

ComplexVolume allocate_half_volume(const VolumePlan& plan) {
  const PassHalves halves = pass_halves(plan.x.length, block_width(plan.x.length));
  return allocate_compact_volume(std::max(halves.columns[0], halves.columns[1]), plan.y.length,
                                 plan.z.length, plan_layout(plan, false));
}

std::vector<ColumnRun> half_column_runs(const VolumePlan& plan, int half) {
  const PassHalves halves = pass_halves(plan.x.length, block_width(plan.x.length));
  const std::vector<Unit>& units = halves.units[half];
  const std::vector<std::int32_t>& widths = halves.widths[half];
  std::vector<ColumnRun> runs;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const std::int32_t width = std::max(widths[i], 1);
    runs.push_back({units[i].first, width, units[i].offset});
    if (widths[i] != 0) runs.push_back({units[i].mirror_first, width, units[i].offset + width});
  }
  return runs;
}

void run_compact_pass(const CompactPass& pass, const VolumePlan& plan,
                      std::span<CompactScratch> scratches) {
  constexpr LagStore assign = LagStore::assign;
  constexpr LagStore subtract = LagStore::subtract_twice_i;
  const bool assigns = pass.store == assign;
  switch (pass.combination) {
    case Combination::squares:
      if (!assigns) std::abort();  // only the cross pass adds to lag slices
      run_pass<Combination::squares, assign>(pass, plan, scratches);
      break;
    case Combination::cross:
      if (assigns) {
        run_pass<Combination::cross, assign>(pass, plan, scratches);
      } else {
        run_pass<Combination::cross, subtract>(pass, plan, scratches);
      }
      break;
    case Combination::pairs_and_squares:
      if (!assigns) std::abort();
      run_pass<Combination::pairs_and_squares, assign>(pass, plan, scratches);
      break;
    case Combination::deviation: std::abort();  // the in-memory tools form it from two passes
  }
}

std::vector<std::vector<Complex>> allocate_column_scratches(std::int32_t ly) {
  std::vector<std::vector<Complex>> scratches;
  for (int t = 0; t < thread_count(); ++t) scratches.push_back(allocate_column_scratch(ly));
  return scratches;
}

void transform_lags_back(ComplexVolume& volume, const VolumePlan& plan,
                         std::span<std::vector<Complex>> column_scratches) {
  const std::int32_t lx = plan.x.length;
  const std::int32_t ly = plan.y.length;
  const std::int32_t first_dz = plan.z.window.first_lag;
  const std::size_t lags = static_cast<std::size_t>(plan.z.window.count);
  const std::size_t blocks = static_cast<std::size_t>((lx + line_block - 1) / line_block);
  for_each_with_scratch(lags * blocks, column_scratches.size(), [&](std::size_t i, int worker) {
    Complex* slice = lag_slice(volume, first_dz + static_cast<std::int32_t>(i / blocks));
    const std::int32_t x0 = static_cast<std::int32_t>(i % blocks) * line_block;
    transform_line_block({slice + x0, static_cast<std::size_t>(lx)}, std::min(line_block, lx - x0),
                         ly, plan.y.table.data(), +1,
                         column_scratches[static_cast<std::size_t>(worker)].data());
  });
  const std::size_t rows = static_cast<std::size_t>(plan.y.window.count);
  parallel_for(lags * rows, [&](std::size_t i, int) {
    const std::int32_t dz = first_dz + static_cast<std::int32_t>(i / rows);
    const std::int32_t dy = plan.y.window.first_lag + static_cast<std::int32_t>(i % rows);
    fft_inplace(lx, plan.x.table.data(), lag_row(volume, dz, dy), +1);
  });
}

}  // namespace gridshift
