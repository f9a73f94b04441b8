#include "fft/compact_pass.h"

#include <algorithm>
#include <bit>
#include <span>
#include <utility>
#include <vector>

#include "common/allocate.h"
#include "common/fatal.h"
#include "common/held_messages.h"
#include "common/messages.h"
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
// mirror_first.
struct Unit {
  std::int32_t first;
  std::int32_t mirror_first;
};

// What every step of a pass works on.
struct CompactWork {
  ComplexVolume* volume;
  const VolumePlan* plan;
  CompactScratch* scratch;
};

// Gathers columns first .. first + W - 1 of the loaded rows into the plane,
// one slice z after the other as [z][y][column], and transforms them along y
// (rows beyond the loaded ones are zero).
template <int W>
void load_plane(const CompactWork& work, std::int32_t first, Complex* plane) {
  ComplexVolume& volume = *work.volume;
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

// Transforms the combined z-lines back and stores their lag values in row ky
// of the lag slices, columns first .. first + W - 1.
template <int W>
void inverse_and_store(const CompactWork& work, std::int32_t first, std::int32_t ky,
                       Complex* lines) {
  ComplexVolume& volume = *work.volume;
  fft_lines(volume.lz, work.plan->z.table.data(), lines, W, +1);
  const std::size_t row = static_cast<std::size_t>(ky) * volume.lx + first;
  for (std::int32_t j = 0; j < volume.layout.lag_count; ++j) {
    const std::int32_t d = volume.layout.first_lag + j;
    copy_scratch_row<W>(lag_slice(volume, d) + row, lines, lag_index(d, volume.lz));
  }
}

template <Combination combination>
FactorPair factors_of_line(const CompactWork& work, std::int32_t kx, std::int32_t ky) {
  if constexpr (combination == Combination::cross) return {};
  return line_factors(*work.plan, kx, ky);
}

// Combines line (kx, ky), held at `line` in a block of `stride` interleaved
// lines, with its mirror line at `mirror`.
template <Combination combination>
void combine_pair(const CompactWork& work, std::int32_t kx, std::int32_t ky, Complex* line,
                  Complex* mirror, std::size_t stride) {
  combine_line_pair<combination>(work.volume->lz, factors_of_line<combination>(work, kx, ky),
                                 table_factors(work.plan->z),
                                 LinePair{line, mirror, nullptr, nullptr, stride});
}

// The lines of a self-mirrored column kx: rows 0 and Ly/2 alone, row ky with
// row Ly - ky in between.
template <Combination combination>
void process_self_column(const CompactWork& work, std::int32_t kx) {
  const std::int32_t ly = work.volume->ly;
  const std::int32_t half_y = ly / 2;
  Complex* plane = work.scratch->block.data();
  Complex* line = work.scratch->lines[0].data();
  Complex* mirror = work.scratch->lines[1].data();
  load_plane<1>(work, kx, plane);
  for (const std::int32_t ky : {0, half_y}) {
    forward_lines<1>(work, plane, ky, line);
    combine_self_line<combination>(work.volume->lz, factors_of_line<combination>(work, kx, ky),
                                   table_factors(work.plan->z),
                                   LinePair{line, line, nullptr, nullptr, 1});
    inverse_and_store<1>(work, kx, ky, line);
  }
  for (std::int32_t ky = 1; ky < half_y; ++ky) {
    forward_lines<1>(work, plane, ky, line);
    forward_lines<1>(work, plane, ly - ky, mirror);
    combine_pair<combination>(work, kx, ky, line, mirror, 1);
    inverse_and_store<1>(work, kx, ky, line);
    inverse_and_store<1>(work, kx, ly - ky, mirror);
  }
  progress_advance(1);
}

// Columns first + b of `lines` (row ky) with their mirror columns
// mirror_first + W - 1 - b of `mirrors`.
template <Combination combination, int W>
void combine_block_rows(const CompactWork& work, std::int32_t first, std::int32_t ky,
                        Complex* lines, Complex* mirrors) {
  for (std::int32_t b = 0; b < W; ++b) {
    combine_pair<combination>(work, first + b, ky, lines + b, mirrors + (W - 1 - b), W);
  }
}

// The lines of a block and its mirror block: in rows 0 and Ly/2 the block's
// lines with the mirror block's lines of the same row; in between row ky of
// each block with row Ly - ky of the other.
template <Combination combination, int W>
void process_block_pair(const CompactWork& work, const Unit& unit) {
  const std::int32_t ly = work.volume->ly;
  const std::int32_t half_y = ly / 2;
  Complex* plane = work.scratch->block.data();
  Complex* mirror_plane = work.scratch->mirror.data();
  Complex* lines[4];
  for (int i = 0; i < 4; ++i) lines[i] = work.scratch->lines[i].data();
  load_plane<W>(work, unit.first, plane);
  load_plane<W>(work, unit.mirror_first, mirror_plane);
  for (const std::int32_t ky : {0, half_y}) {
    forward_lines<W>(work, plane, ky, lines[0]);
    forward_lines<W>(work, mirror_plane, ky, lines[1]);
    combine_block_rows<combination, W>(work, unit.first, ky, lines[0], lines[1]);
    inverse_and_store<W>(work, unit.first, ky, lines[0]);
    inverse_and_store<W>(work, unit.mirror_first, ky, lines[1]);
  }
  for (std::int32_t ky = 1; ky < half_y; ++ky) {
    forward_lines<W>(work, plane, ky, lines[0]);
    forward_lines<W>(work, mirror_plane, ly - ky, lines[1]);
    forward_lines<W>(work, mirror_plane, ky, lines[2]);
    forward_lines<W>(work, plane, ly - ky, lines[3]);
    combine_block_rows<combination, W>(work, unit.first, ky, lines[0], lines[1]);
    combine_block_rows<combination, W>(work, unit.mirror_first, ky, lines[2], lines[3]);
    inverse_and_store<W>(work, unit.first, ky, lines[0]);
    inverse_and_store<W>(work, unit.mirror_first, ly - ky, lines[1]);
    inverse_and_store<W>(work, unit.mirror_first, ky, lines[2]);
    inverse_and_store<W>(work, unit.first, ly - ky, lines[3]);
  }
  progress_advance(2 * W);
}

template <Combination combination>
void process_block_pair(const CompactWork& work, const Unit& unit, std::int32_t width) {
  switch (width) {
    case 1: process_block_pair<combination, 1>(work, unit); break;
    case 2: process_block_pair<combination, 2>(work, unit); break;
    case 4: process_block_pair<combination, 4>(work, unit); break;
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

// The units touch disjoint columns of the volume and each its own scratch, so
// they run in any order on any thread with the same result.
template <Combination combination>
void run_pass(ComplexVolume& volume, const VolumePlan& plan, std::span<CompactScratch> scratches) {
  std::vector<std::int32_t> widths;
  const std::vector<Unit> units = pass_units(volume.lx, scratches[0].width, widths);
  for_each_with_scratch(units.size(), scratches.size(), [&](std::size_t i, int worker) {
    const CompactWork work = {&volume, &plan, &scratches[static_cast<std::size_t>(worker)]};
    if (widths[i] == 0) {
      process_self_column<combination>(work, units[i].first);
    } else {
      process_block_pair<combination>(work, units[i], widths[i]);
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

ComplexVolume allocate_plan_volume(const VolumePlan& plan) {
  CompactLayout layout;
  layout.loaded_slices = std::max(plan.z.window.size1, plan.z.window.size2);
  layout.loaded_rows = std::max(plan.y.window.size1, plan.y.window.size2);
  layout.first_lag = plan.z.window.first_lag;
  layout.lag_count = static_cast<std::int32_t>(plan.z.window.count);
  return allocate_compact_volume(plan.x.length, plan.y.length, plan.z.length, layout);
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

std::vector<CompactScratch> allocate_compact_scratches(const ComplexVolume& volume) {
  std::vector<CompactScratch> scratches;
  scratches.push_back(allocate_compact_scratch(volume));
  // Scratch the other threads cannot have makes the pass run in one thread
  // (same result), never ends a run that one thread could finish.
  bool had = true;
  while (had && scratches.size() < static_cast<std::size_t>(thread_count())) {
    allocate_or_else(
        [&] {
          CompactScratch scratch;
          scratch.width = scratches[0].width;
          scratch.block.resize(scratches[0].block.size());
          scratch.mirror.resize(scratches[0].mirror.size());
          for (int i = 0; i < 4; ++i) scratch.lines[i].resize(scratches[0].lines[i].size());
          scratches.push_back(std::move(scratch));
        },
        [&] { had = false; });
  }
  if (!had) scratches.resize(1);
  return scratches;
}

CompactScratch allocate_compact_scratch(const ComplexVolume& volume) {
  CompactScratch scratch;
  scratch.width = block_width(volume.lx);
  const std::size_t plane = checked_count({volume.layout.loaded_slices, volume.ly, scratch.width});
  scratch.block = allocate_volume_data(plane);
  scratch.mirror = allocate_volume_data(plane);
  for (VolumeData& lines : scratch.lines) {
    lines = allocate_volume_data(checked_count({volume.lz, scratch.width}));
  }
  return scratch;
}

void transform_compact_pass(ComplexVolume& volume, const VolumePlan& plan, Combination combination,
                            std::span<CompactScratch> scratches) {
  switch (combination) {
    case Combination::squares: run_pass<Combination::squares>(volume, plan, scratches); break;
    case Combination::cross: run_pass<Combination::cross>(volume, plan, scratches); break;
    case Combination::deviation: std::abort();  // the in-memory tool forms it from both passes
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
