#include "fft/compact_store.h"

#include <algorithm>
#include <span>
#include <utility>
#include <vector>

#include "common/allocate.h"
#include "common/fatal.h"
#include "common/messages.h"
#include "common/ordered_pipeline.h"
#include "common/progress.h"
#include "common/threads.h"
#include "fft/fft_lines.h"
#include "fft/lines.h"

namespace gridshift {

namespace {

// Columns in the block of a unit: enough to fill a cache line, fewer on very
// narrow volumes where the planes would outweigh the volume.
std::int64_t block_width(std::int64_t lx) {
  if (lx >= 64) return 4;
  if (lx >= 16) return 2;
  return 1;
}

// The characters of "dddd.dddddd", the value of a result line as the writer's
// text is estimated.
constexpr std::int64_t typical_value_characters = 11;

// The characters of the widest displacement of first .. last with its tab.
std::int64_t field_characters(std::int64_t first, std::int64_t last) {
  const auto width = [](std::int64_t d) {
    std::int64_t characters = d < 0 ? 2 : 1;
    for (std::int64_t m = d < 0 ? -d : d; m >= 10; m /= 10) ++characters;
    return characters;
  };
  return std::max(width(first), width(last)) + 1;
}

// Scratch planes and blocks of z-lines per spectrum a step reads.
constexpr std::int64_t planes_per_spectrum = 2;
constexpr std::int64_t line_blocks_per_spectrum = 4;

// A block of W columns from `first` and the block of their mirror columns from
// mirror_first; in a half volume its columns start at `offset` of each row,
// the block's, then the mirror block's.
struct Unit {
  std::int32_t first;
  std::int32_t mirror_first;
  std::int32_t offset = 0;
};

// The units of a pass in a fixed order: the two self-mirrored columns, then
// the block pairs from kx = 1 on, each block as wide as the scratch allows
// (width 0: a self-mirrored column).
struct PassUnits {
  std::vector<Unit> units;
  std::vector<std::int32_t> widths;
};

PassUnits pass_units(std::int32_t lx, std::int32_t scratch_width) {
  const std::int32_t half_x = half_frequency(lx);
  PassUnits pass = {{{0, 0}}, {0}};
  if (half_x > 0) {
    pass.units.push_back({half_x, half_x});
    pass.widths.push_back(0);
  }
  const std::int32_t end = pairs_end(lx);
  std::int32_t kx = 1;
  while (kx < end) {
    std::int32_t width = scratch_width;
    while (width > end - kx) width /= 2;
    pass.units.push_back({kx, lx - kx - width + 1});
    pass.widths.push_back(width);
    kx += width;
  }
  return pass;
}

// The columns a unit touches: 1 for a self-mirrored column, else its block
// and its mirror block.
std::int32_t unit_columns(std::int32_t width) { return width == 0 ? 1 : 2 * width; }

// The units of each half, in pass order, with their offsets in a half
// volume's rows: the first half as few units from the start as hold half the
// columns, the second half the rest.
struct PassHalves {
  PassUnits halves[2];
  std::int32_t columns[2] = {0, 0};
};

PassHalves pass_halves(std::int32_t lx, std::int32_t scratch_width) {
  const PassUnits all = pass_units(lx, scratch_width);
  PassHalves split;
  for (std::size_t i = 0; i < all.units.size(); ++i) {
    const int h = split.columns[0] < lx / 2 ? 0 : 1;
    Unit unit = all.units[i];
    unit.offset = split.columns[h];
    split.halves[h].units.push_back(unit);
    split.halves[h].widths.push_back(all.widths[i]);
    split.columns[h] += unit_columns(all.widths[i]);
  }
  return split;
}

// Where the columns of half `half` (0 or 1) of the units lie: `count`
// columns from `from` of a full row at `to` of a half volume's row.
struct ColumnRun {
  std::int32_t from;
  std::int32_t count;
  std::int32_t to;
};

std::vector<ColumnRun> half_column_runs(std::int32_t lx, int half) {
  const PassUnits units = pass_halves(lx, static_cast<std::int32_t>(block_width(lx))).halves[half];
  std::vector<ColumnRun> runs;
  for (std::size_t i = 0; i < units.units.size(); ++i) {
    const Unit& unit = units.units[i];
    const std::int32_t width = std::max(units.widths[i], 1);
    runs.push_back({unit.first, width, unit.offset});
    if (units.widths[i] != 0) runs.push_back({unit.mirror_first, width, unit.offset + width});
  }
  return runs;
}

// How the units write their lag values.
enum class LagWrite { assign, subtract_twice_i };

// What the units of a step work on: the loaded rows of `read` (and of
// `beside` for a combination that reads two spectra), the lag slices of
// `lags`.
struct UnitWork {
  ComplexVolume* read;
  ComplexVolume* beside;
  ComplexVolume* lags;
  const VolumePlan* plan;
  CompactScratch* scratch;
  Complex* columns;  // the worker's column scratch (line_block columns of Ly)
};

// The W columns of a unit's block transformed along y, slice after slice:
// element (z, ky, column b) at start[z·slice_stride + ky·row_stride + b],
// in a scratch plane ([z][y][column]) or in the volume itself.
struct PlaneView {
  Complex* start = nullptr;
  std::size_t row_stride = 0;
  std::size_t slice_stride = 0;
};

// Gathers columns first .. first + W - 1 of the loaded rows of `volume` into
// the plane, one slice z after the other as [z][y][column], and transforms
// them along y (rows beyond the loaded ones are zero).
template <int W>
PlaneView load_plane(const UnitWork& work, ComplexVolume& volume, std::int32_t first,
                     Complex* plane) {
  const FftPlan& y = work.plan->y.fft;
  for (std::int32_t z = 0; z < volume.layout.loaded_slices; ++z) {
    Complex* slice = plane + static_cast<std::size_t>(z) * y.length * W;
    const StridedLines columns = {loaded_row(volume, z, 0) + first,
                                  static_cast<std::size_t>(volume.row_length)};
    gather_lines<W, LineOrder::input>(columns, volume.layout.loaded_rows, y, slice);
    fft_lines_permuted(y, slice, W, -1);
  }
  return {plane, W, static_cast<std::size_t>(y.length) * W};
}

// The same in the volume's own rows, whose slices hold Ly rows
// (columns_in_place): each slice's columns gathered into the column scratch,
// transformed and written back over all Ly rows.
template <int W>
PlaneView transform_plane_in_place(const UnitWork& work, ComplexVolume& volume,
                                   std::int32_t first) {
  const FftPlan& y = work.plan->y.fft;
  const auto row_length = static_cast<std::size_t>(volume.row_length);
  for (std::int32_t z = 0; z < volume.layout.loaded_slices; ++z) {
    const StridedLines columns = {loaded_row(volume, z, 0) + first, row_length};
    // The next slice's columns asked for while these are transformed.
    if (z + 1 < volume.layout.loaded_slices) {
      prefetch_lines<W>({loaded_row(volume, z + 1, 0) + first, row_length},
                        volume.layout.loaded_rows);
    }
    gather_lines<W, LineOrder::input>(columns, volume.layout.loaded_rows, y, work.columns);
    fft_lines_permuted(y, work.columns, W, -1);
    scatter_lines<W>(work.columns, y, columns);
  }
  return {loaded_row(volume, 0, 0) + first, row_length,
          static_cast<std::size_t>(volume.layout.slice_rows) * row_length};
}

// The z-lines of row ky of the plane's columns (zero beyond the loaded
// slices), transformed forward.
template <int W>
void forward_lines(const UnitWork& work, const PlaneView& plane, std::int32_t ky, Complex* lines) {
  const FftPlan& z = work.plan->z.fft;
  const StridedLines z_lines = {plane.start + static_cast<std::size_t>(ky) * plane.row_stride,
                                plane.slice_stride};
  gather_lines<W, LineOrder::input>(z_lines, work.read->layout.loaded_slices, z, lines);
  fft_lines_permuted(z, lines, W, -1);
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

// Rows a and b of W interleaved lag values as one row of a paired slice:
// a + i·b, (a.re − b.im, a.im + b.re).
template <int W>
void pair_scratch_rows(Complex* target, const Complex* lines, std::int32_t a, std::int32_t b) {
  const Complex* first = lines + static_cast<std::size_t>(a) * W;
  const Complex* second = lines + static_cast<std::size_t>(b) * W;
  for (int i = 0; i < W; ++i) target[i] = {first[i].re - second[i].im, first[i].im + second[i].re};
}

// Transforms the combined z-lines back and stores their lag values in row ky
// of the lag slices, columns first .. first + W - 1 (two lags a slice where
// the volume pairs them).
template <LagWrite write, int W>
void inverse_and_store(const UnitWork& work, std::int32_t first, std::int32_t ky, Complex* lines) {
  ComplexVolume& lags = *work.lags;
  const FftPlan& z = work.plan->z.fft;
  fft_lines(z, lines, W, +1);
  const std::size_t row = static_cast<std::size_t>(ky) * lags.row_length + first;
  if (write == LagWrite::assign && lags.layout.paired_lags) {
    for (std::int32_t j = 0; j < lags.layout.lag_count; j += 2) {
      const std::int32_t d = lags.layout.first_lag + j;
      if (j + 1 < lags.layout.lag_count) {
        pair_scratch_rows<W>(lag_slice(lags, d) + row, lines, lag_index(d, z.length),
                             lag_index(d + 1, z.length));
      } else {
        copy_scratch_row<W>(lag_slice(lags, d) + row, lines, lag_index(d, z.length));
      }
    }
    return;
  }
  for (std::int32_t j = 0; j < lags.layout.lag_count; ++j) {
    const std::int32_t d = lags.layout.first_lag + j;
    if constexpr (write == LagWrite::assign) {
      copy_scratch_row<W>(lag_slice(lags, d) + row, lines, lag_index(d, z.length));
    } else {
      subtract_twice_i_row<W>(lag_slice(lags, d) + row, lines, lag_index(d, z.length));
    }
  }
}

template <Combination combination>
FactorPair factors_of_line(const UnitWork& work, std::int32_t kx, std::int32_t ky) {
  if constexpr (!uses_box_factors(combination)) return {};
  return line_factors(*work.plan, kx, ky);
}

// The z-lines of one row of a unit: those of the first spectrum, which the
// combination overwrites, and for a combination of two spectra those of the
// second.
struct RowLines {
  Complex* line;
  Complex* mirror;
  const Complex* beside_line;
  const Complex* beside_mirror;
};

// Combines line (kx, ky), held at `lines.line` in a block of `stride`
// interleaved lines, with its mirror line at `lines.mirror`.
template <Combination combination>
void combine_pair(const UnitWork& work, std::int32_t kx, std::int32_t ky, const RowLines& lines,
                  std::size_t stride) {
  combine_line_pair<combination>(
      work.plan->z.fft.length, factors_of_line<combination>(work, kx, ky),
      table_factors(work.plan->z),
      LinePair{lines.line, lines.mirror, lines.beside_line, lines.beside_mirror, stride});
}

// The planes of a unit's block and mirror block, of both spectra.
struct UnitPlanes {
  PlaneView block;
  PlaneView mirror;
  PlaneView beside_block;
  PlaneView beside_mirror;
};

// Where the unit's block and mirror block lie in the rows of a volume.
template <int W>
Unit columns_in(const Unit& unit, const ComplexVolume& volume) {
  if (volume.columns == VolumeColumns::all) return unit;
  const bool alone = unit.mirror_first == unit.first;
  return {unit.offset, alone ? unit.offset : unit.offset + W, unit.offset};
}

template <Combination combination, int W>
UnitPlanes load_unit_planes(const UnitWork& work, const Unit& unit) {
  CompactScratch& scratch = *work.scratch;
  UnitPlanes planes{};
  const bool alone = unit.mirror_first == unit.first;
  const Unit at = columns_in<W>(unit, *work.read);
  if (work.read->layout.columns_in_place) {
    planes.block = transform_plane_in_place<W>(work, *work.read, at.first);
    if (!alone) planes.mirror = transform_plane_in_place<W>(work, *work.read, at.mirror_first);
  } else {
    planes.block = load_plane<W>(work, *work.read, at.first, scratch.block.data());
    if (!alone) {
      planes.mirror = load_plane<W>(work, *work.read, at.mirror_first, scratch.mirror.data());
    }
  }
  if constexpr (reads_two_spectra(combination)) {
    const Unit beside_at = columns_in<W>(unit, *work.beside);
    planes.beside_block =
        load_plane<W>(work, *work.beside, beside_at.first, scratch.second_block.data());
    if (!alone) {
      planes.beside_mirror =
          load_plane<W>(work, *work.beside, beside_at.mirror_first, scratch.second_mirror.data());
    }
  }
  return planes;
}

// Line block `index` of the scratch with its row ky of `plane`, and of the
// second spectrum's plane when the combination reads one.
template <Combination combination, int W>
void forward_row(const UnitWork& work, const PlaneView& plane, const PlaneView& beside_plane,
                 std::int32_t ky, int index) {
  forward_lines<W>(work, plane, ky, work.scratch->lines[index].data());
  if constexpr (reads_two_spectra(combination)) {
    forward_lines<W>(work, beside_plane, ky, work.scratch->second_lines[index].data());
  }
}

// The lines of the row pair (line block `line`, line block `mirror`) with
// their second-spectrum lines, offset by b and mb lines.
template <Combination combination>
RowLines row_lines(const UnitWork& work, int line, int mirror, std::int32_t b, std::int32_t mb) {
  CompactScratch& s = *work.scratch;
  RowLines lines = {s.lines[line].data() + b, s.lines[mirror].data() + mb, nullptr, nullptr};
  if constexpr (reads_two_spectra(combination)) {
    lines.beside_line = s.second_lines[line].data() + b;
    lines.beside_mirror = s.second_lines[mirror].data() + mb;
  }
  return lines;
}

// The rows that stand alone: 0 and, for an even Ly, Ly/2.
struct RowsAlone {
  std::int32_t rows[2];
  std::int32_t count;
  const std::int32_t* begin() const { return rows; }
  const std::int32_t* end() const { return rows + count; }
};

RowsAlone rows_alone(std::int32_t ly) {
  const std::int32_t half_y = half_frequency(ly);
  return {{0, half_y}, half_y > 0 ? 2 : 1};
}

// The lines of a self-mirrored column kx: rows 0 and Ly/2 alone, row ky with
// row Ly - ky in between.
template <Combination combination, LagWrite write>
void process_self_column(const UnitWork& work, const Unit& unit) {
  const std::int32_t kx = unit.first;
  const std::int32_t ly = work.plan->y.fft.length;
  const std::int32_t end_y = pairs_end(ly);
  const UnitPlanes planes = load_unit_planes<combination, 1>(work, unit);
  for (const std::int32_t ky : rows_alone(ly)) {
    forward_row<combination, 1>(work, planes.block, planes.beside_block, ky, 0);
    const RowLines lines = row_lines<combination>(work, 0, 0, 0, 0);
    combine_self_line<combination>(
        work.plan->z.fft.length, factors_of_line<combination>(work, kx, ky),
        table_factors(work.plan->z),
        LinePair{lines.line, lines.line, lines.beside_line, lines.beside_line, 1});
    inverse_and_store<write, 1>(work, kx, ky, lines.line);
  }
  for (std::int32_t ky = 1; ky < end_y; ++ky) {
    forward_row<combination, 1>(work, planes.block, planes.beside_block, ky, 0);
    forward_row<combination, 1>(work, planes.block, planes.beside_block, ly - ky, 1);
    const RowLines lines = row_lines<combination>(work, 0, 1, 0, 0);
    combine_pair<combination>(work, kx, ky, lines, 1);
    inverse_and_store<write, 1>(work, kx, ky, lines.line);
    inverse_and_store<write, 1>(work, kx, ly - ky, lines.mirror);
  }
  progress_advance(1);
}

// Columns first + b of line block `line` (row ky) with their mirror columns
// mirror_first + W - 1 - b of line block `mirror`.
template <Combination combination, int W>
void combine_block_rows(const UnitWork& work, std::int32_t first, std::int32_t ky, int line,
                        int mirror) {
  for (std::int32_t b = 0; b < W; ++b) {
    combine_pair<combination>(work, first + b, ky,
                              row_lines<combination>(work, line, mirror, b, W - 1 - b), W);
  }
}

// The lines of a block and its mirror block: in rows 0 and Ly/2 the block's
// lines with the mirror block's lines of the same row; in between row ky of
// each block with row Ly - ky of the other.
template <Combination combination, LagWrite write, int W>
void process_block_pair(const UnitWork& work, const Unit& unit) {
  const std::int32_t ly = work.plan->y.fft.length;
  const std::int32_t end_y = pairs_end(ly);
  const UnitPlanes p = load_unit_planes<combination, W>(work, unit);
  Complex* lines[4];
  for (int i = 0; i < 4; ++i) lines[i] = work.scratch->lines[i].data();
  for (const std::int32_t ky : rows_alone(ly)) {
    forward_row<combination, W>(work, p.block, p.beside_block, ky, 0);
    forward_row<combination, W>(work, p.mirror, p.beside_mirror, ky, 1);
    combine_block_rows<combination, W>(work, unit.first, ky, 0, 1);
    inverse_and_store<write, W>(work, unit.first, ky, lines[0]);
    inverse_and_store<write, W>(work, unit.mirror_first, ky, lines[1]);
  }
  for (std::int32_t ky = 1; ky < end_y; ++ky) {
    // The next rows' z-lines asked for while these are transformed.
    if (ky + 1 < end_y) {
      for (const PlaneView* view : {&p.block, &p.mirror}) {
        for (const std::int32_t row : {ky + 1, ly - ky - 1}) {
          prefetch_lines<W>(
              {view->start + static_cast<std::size_t>(row) * view->row_stride, view->slice_stride},
              work.read->layout.loaded_slices);
        }
      }
    }
    forward_row<combination, W>(work, p.block, p.beside_block, ky, 0);
    forward_row<combination, W>(work, p.mirror, p.beside_mirror, ly - ky, 1);
    forward_row<combination, W>(work, p.mirror, p.beside_mirror, ky, 2);
    forward_row<combination, W>(work, p.block, p.beside_block, ly - ky, 3);
    combine_block_rows<combination, W>(work, unit.first, ky, 0, 1);
    combine_block_rows<combination, W>(work, unit.mirror_first, ky, 2, 3);
    inverse_and_store<write, W>(work, unit.first, ky, lines[0]);
    inverse_and_store<write, W>(work, unit.mirror_first, ly - ky, lines[1]);
    inverse_and_store<write, W>(work, unit.mirror_first, ky, lines[2]);
    inverse_and_store<write, W>(work, unit.first, ly - ky, lines[3]);
  }
  progress_advance(2 * W);
}

// A unit of any width the pass forms (block_width: 4, 2 or 1).
template <Combination combination, LagWrite write>
void process_unit(const UnitWork& work, const Unit& unit, std::int32_t width) {
  if (width == 0) {
    process_self_column<combination, write>(work, unit);
  } else if (width >= 4) {
    process_block_pair<combination, write, 4>(work, unit);
  } else if (width == 2) {
    process_block_pair<combination, write, 2>(work, unit);
  } else {
    process_block_pair<combination, write, 1>(work, unit);
  }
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
template <Combination combination, LagWrite write>
void run_units(CompactWork& work, const VolumePlan& plan, const PassUnits& pass, bool half) {
  ComplexVolume* read = half && !reads_two_spectra(combination) ? &work.half : &work.volume;
  ComplexVolume* beside = reads_two_spectra(combination) ? &work.half : nullptr;
  for_each_with_scratch(pass.units.size(), work.scratches.size(), [&](std::size_t i, int worker) {
    const UnitWork unit_work = {read,
                                beside,
                                &work.volume,
                                &plan,
                                &work.scratches[static_cast<std::size_t>(worker)],
                                work.column_scratches[static_cast<std::size_t>(worker)].data()};
    process_unit<combination, write>(unit_work, pass.units[i], pass.widths[i]);
  });
}

// The step's combination and lag write, as the units' template arguments.
void run_units_of(CompactWork& work, const VolumePlan& plan, const PassStep& step,
                  const PassUnits& pass, bool half) {
  switch (step.combination) {
    case Combination::squares:
      run_units<Combination::squares, LagWrite::assign>(work, plan, pass, half);
      break;
    case Combination::cross:
      if (step.lags == LagStore::subtract_twice_i) {
        run_units<Combination::cross, LagWrite::subtract_twice_i>(work, plan, pass, half);
      } else {
        run_units<Combination::cross, LagWrite::assign>(work, plan, pass, half);
      }
      break;
    case Combination::deviation:
      run_units<Combination::deviation, LagWrite::assign>(work, plan, pass, half);
      break;
    case Combination::pairs_and_squares:
      run_units<Combination::pairs_and_squares, LagWrite::assign>(work, plan, pass, half);
      break;
    case Combination::support_sums:
      run_units<Combination::support_sums, LagWrite::assign>(work, plan, pass, half);
      break;
    case Combination::masked_sums:
      run_units<Combination::masked_sums, LagWrite::assign>(work, plan, pass, half);
      break;
  }
}

CompactLayout layout_of(const CompactAllocation& allocation, bool lags) {
  CompactLayout layout;
  layout.loaded_slices = static_cast<std::int32_t>(allocation.loaded_slices);
  layout.loaded_rows = static_cast<std::int32_t>(allocation.loaded_rows);
  layout.first_lag = allocation.z.first_lag;
  layout.lag_count = lags ? static_cast<std::int32_t>(allocation.z.count) : 0;
  layout.paired_lags = lags && allocation.paired_lags;
  layout.columns_in_place = lags && allocation.columns_in_place;
  layout.slice_rows =
      layout.columns_in_place ? static_cast<std::int32_t>(allocation.ly) : layout.loaded_rows;
  return layout;
}

CompactScratch allocate_compact_scratch(const CompactAllocation& allocation) {
  CompactScratch scratch;
  scratch.width = static_cast<std::int32_t>(allocation.block_width);
  const std::size_t plane =
      checked_count({allocation.loaded_slices, allocation.ly, allocation.block_width});
  const std::size_t lines = checked_count({allocation.lz, allocation.block_width});
  if (allocation.scratch_planes > 0) {
    scratch.block = allocate_volume_data(plane);
    scratch.mirror = allocate_volume_data(plane);
  }
  for (VolumeData& block : scratch.lines) block = allocate_volume_data(lines);
  if (allocation.scratch_planes > planes_per_spectrum) {
    scratch.second_block = allocate_volume_data(plane);
    scratch.second_mirror = allocate_volume_data(plane);
  }
  if (allocation.scratch_line_blocks > line_blocks_per_spectrum) {
    for (VolumeData& block : scratch.second_lines) block = allocate_volume_data(lines);
  }
  return scratch;
}

// One scratch per thread, so that the units of a step run in parallel; only
// the first when the others cannot be had (the units then run in one thread
// with the same result), which never ends a run that one thread could finish.
std::vector<CompactScratch> allocate_compact_scratches(const CompactAllocation& allocation) {
  std::vector<CompactScratch> scratches;
  scratches.push_back(allocate_compact_scratch(allocation));
  bool had = true;
  while (had && scratches.size() < static_cast<std::size_t>(thread_count())) {
    allocate_or_else(
        [&] {
          CompactScratch scratch;
          const CompactScratch& first = scratches[0];
          scratch.width = first.width;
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

// Scratch of `values` Complex for every thread from scratches.size() on (one
// thread's when empty). A run whose workers are ended for memory on the way
// keeps the scratch of one thread.
void add_per_thread(std::vector<std::vector<Complex>>& scratches, std::int64_t values) {
  const int threads = scratches.empty() ? 1 : thread_count();
  for (int t = static_cast<int>(scratches.size()); t < threads; ++t) {
    scratches.push_back(
        allocate_or_fatal<Complex>(static_cast<std::size_t>(values), memory_allocation_error));
  }
  scratches.resize(std::min(scratches.size(), static_cast<std::size_t>(thread_count())));
}

// The real parts of every lag of the range, transformed back, in line order,
// as kept part `part`, and with `both` the imaginary parts as part + 1: the
// lag rows on all threads.
void keep_lags(CompactWork& work, const VolumePlan& plan, std::size_t part, bool both) {
  const LagGrid grid = volume_lag_grid(plan, 3);
  const auto rx = static_cast<std::size_t>(grid.x.count);
  const std::size_t lines = lag_row_count(grid) * rx;
  double* real_parts = work.kept.data() + part * lines;
  double* imaginary_parts = both ? real_parts + lines : nullptr;
  parallel_for(lag_row_count(grid), [&](std::size_t i, int) {
    const LagRow lag = lag_row_of(grid, i);
    const Complex* row = lag_row(work.volume, lag.dz, lag.dy);
    for (std::size_t j = 0; j < rx; ++j) {
      const std::int32_t dx = grid.x.first_lag + static_cast<std::int32_t>(j);
      const Complex value = row[lag_index(dx, grid.x_length)];
      real_parts[i * rx + j] = value.re;
      if (imaginary_parts != nullptr) imaginary_parts[i * rx + j] = value.im;
    }
    progress_advance(1);
  });
}

// One step: its loads, its units and, when it keeps its lags, their
// transforms back and the real parts (or both parts) kept from part
// `kept_part` on; with makes_boxes its loads also fill the summed tables.
void run_step(CompactWork& work, const VolumePlan& plan, PlaneSource& source, const PassStep& step,
              std::size_t kept_part, bool makes_boxes) {
  const std::size_t lag_rows =
      static_cast<std::size_t>(plan.y.window.count) * static_cast<std::size_t>(plan.z.window.count);
  if (!runs_in_halves(step)) {
    begin_step_phase(step.phases.loading,
                     static_cast<std::uint64_t>(work.volume.layout.loaded_slices) *
                         static_cast<std::uint64_t>(work.volume.layout.loaded_rows));
    load_volume(work.volume, plan, source, step.first, -1, work.row_scratches,
                makes_boxes ? &work.boxes : nullptr, work.column_scratches);
    if (makes_boxes) {
      finish_box_sums(work.boxes);
      if (!box_sums_fit_transforms(work.boxes, total_length(plan))) fatal(values_unfit_message);
    }
    begin_step_phase(step.phases.transforms, static_cast<std::uint64_t>(plan.x.fft.length));
    transform_units(work, plan, step, -1);
  } else {
    if (reads_two_spectra(step.combination)) {
      load_volume(work.volume, plan, source, step.first, -1, work.row_scratches);
    }
    const Packing half_packing = reads_two_spectra(step.combination) ? step.second : step.first;
    for (const int h : {0, 1}) {
      load_volume(work.half, plan, source, half_packing, h, work.row_scratches);
      transform_units(work, plan, step, h);
    }
  }
  if (kept_parts(step.lags) != 0) {
    begin_step_phase(step.phases.lags, lag_rows);
    transform_lags_back(work, plan);
    keep_lags(work, plan, kept_part, step.lags == LagStore::keep_both);
  }
}

}  // namespace

void refuse_oversized_volume(const AxisPlan& x, const AxisPlan& y, const AxisPlan& z) {
  for (const AxisPlan* axis : {&x, &y, &z}) {
    if (axis->needed > max_transform_length) fatal(memory_allocation_error);
  }
  if (!byte_size_fits({transform_length(x), transform_length(y), transform_length(z)},
                      sizeof(Complex))) {
    fatal(memory_allocation_error);
  }
}

VolumePlan plan_in_memory_volume(std::span<const AxisSizes> sizes,
                                 std::span<const DisplacementRange> ranges) {
  const AxisPlan x = plan_axis(sizes[0], ranges[0]);
  const AxisPlan y = plan_axis(sizes[1], ranges[1]);
  const AxisPlan z = plan_axis(sizes[2], ranges[2]);
  refuse_oversized_volume(x, y, z);
  return make_volume_plan(x, y, z);
}

CompactAllocation plan_compact_allocation(const AxisPlan& x, const AxisPlan& y, const AxisPlan& z,
                                          const ToolPasses<Store::compact_volume>& passes,
                                          SourceKind source) {
  bool two_spectra = false;
  bool half = false;
  for (const PassStep& step : passes.steps) {
    two_spectra = two_spectra || reads_two_spectra(step.combination);
    half = half || runs_in_halves(step);
  }
  CompactAllocation a{};
  a.x = x;
  a.y = y;
  a.z = z;
  a.lx = transform_length(x);
  a.ly = transform_length(y);
  a.lz = transform_length(z);
  a.keeps = passes.keeps();
  a.kept_parts = static_cast<std::int64_t>(passes.kept_parts());
  if (reads_box_sums(passes.lines)) {
    for (int set = 0; set < 2; ++set) a.box_sums[set] = box_sum_entries(x, y, z, set);
  }
  a.loaded_slices = std::max(z.size1, z.size2);
  a.loaded_rows = std::max(y.size1, y.size2);
  a.paired_lags = passes.real_lags();
  a.lag_slices = a.paired_lags ? (z.count + 1) / 2 : z.count;
  a.columns_in_place = !half;
  a.volume_rows =
      std::max(a.loaded_slices * (a.columns_in_place ? a.ly : a.loaded_rows), a.lag_slices * a.ly);
  a.block_width = block_width(a.lx);
  if (half) {
    const PassHalves split =
        pass_halves(static_cast<std::int32_t>(a.lx), static_cast<std::int32_t>(a.block_width));
    a.half_row_length = std::max(split.columns[0], split.columns[1]);
    a.row_scratch = a.lx;
  }
  const std::int64_t spectra = two_spectra ? 2 : 1;
  a.scratch_planes = a.columns_in_place ? 0 : planes_per_spectrum * spectra;
  a.scratch_line_blocks = line_blocks_per_spectrum * spectra;
  a.column_lines = line_block;
  a.reader_values = reader_values(x, y, source);
  const std::int64_t lines = x.count * y.count * z.count;
  a.chunk_lines = chunk_lines(x.count, lines);
  a.text_chunks = 1;
  a.line_characters = typical_value_characters + 1;
  for (const AxisPlan* axis : {&x, &y, &z}) {
    a.line_characters +=
        field_characters(axis->first_lag + axis->shift, axis->last_lag + axis->shift);
  }
  a.table_entries = axis_table_entries;
  a.box_factors = axis_box_factors;
  a.plan_indices[0] = plan_index_entries(a.lx);
  a.plan_indices[1] = plan_index_entries(a.ly);
  a.plan_indices[2] = plan_index_entries(a.lz);
  return a;
}

WorkBytes work_bytes(const CompactAllocation& a) {
  const auto n = [](std::int64_t count) { return static_cast<double>(count); };
  const double complex_bytes = sizeof(Complex);
  const double kept =
      a.keeps ? n(a.x.count) * n(a.y.count) * n(a.z.count) * n(a.kept_parts) * sizeof(double) : 0.0;
  const double tables = (n(a.box_sums[0]) + n(a.box_sums[1])) * sizeof(long double);
  const double volume = n(a.volume_rows) * n(a.lx) * complex_bytes;
  const double half = n(a.loaded_slices) * n(a.loaded_rows) * n(a.half_row_length) * complex_bytes;
  const double planes = n(a.scratch_planes) * n(a.loaded_slices) * n(a.ly) * n(a.block_width);
  const double line_blocks = n(a.scratch_line_blocks) * n(a.lz) * n(a.block_width);
  const double rows = n(a.column_lines) * n(a.ly) + n(a.row_scratch);
  return {kept + tables + volume + half,
          (planes + line_blocks + rows) * complex_bytes + n(a.reader_values) * sizeof(double)};
}

CompactWork allocate_compact_work(const CompactAllocation& allocation) {
  CompactWork work;
  const std::int64_t column_values = allocation.column_lines * allocation.ly;
  add_per_thread(work.column_scratches, column_values);
  if (allocation.row_scratch > 0) add_per_thread(work.row_scratches, allocation.row_scratch);
  if (allocation.keeps) {
    const std::size_t lines = checked_count(
        {allocation.x.count, allocation.y.count, allocation.z.count, allocation.kept_parts});
    allocate_or_fatal(memory_allocation_error, [&] { work.kept.resize(lines); });
  }
  if (allocation.box_sums[0] > 0) {
    work.boxes = make_box_sums(allocation.x, allocation.y, allocation.z);
  }
  const auto ly = static_cast<std::int32_t>(allocation.ly);
  work.volume = allocate_compact_volume(static_cast<std::int32_t>(allocation.lx), ly,
                                        layout_of(allocation, true));
  if (allocation.half_row_length > 0) {
    work.half = allocate_compact_volume(static_cast<std::int32_t>(allocation.half_row_length), ly,
                                        layout_of(allocation, false), VolumeColumns::half);
  }
  work.scratches = allocate_compact_scratches(allocation);
  // The other threads' column and row scratch after one thread's working
  // memory: a run that runs out of memory before them holds what one thread
  // holds.
  add_per_thread(work.column_scratches, column_values);
  if (allocation.row_scratch > 0) add_per_thread(work.row_scratches, allocation.row_scratch);
  return work;
}

void load_volume(ComplexVolume& volume, const VolumePlan& plan, PlaneSource& source,
                 Packing packing, int half, std::span<std::vector<Complex>> row_scratches,
                 BoxSums* boxes, std::span<std::vector<Complex>> block_scratches) {
  const FftPlan& x = plan.x.fft;
  const std::int32_t rows = volume.layout.loaded_rows;
  const std::vector<ColumnRun> runs =
      half < 0 ? std::vector<ColumnRun>{} : half_column_runs(x.length, half);
  const auto load_row = [&](std::int32_t z, std::int32_t y, int worker) {
    Complex* row = half < 0 ? loaded_row(volume, z, y)
                            : row_scratches[static_cast<std::size_t>(worker)].data();
    pack_plane_row(source, worker, z, y, packing, row, x.length);
    fft_inplace(x, row, -1);
    if (half < 0) return;
    Complex* out = loaded_row(volume, z, y);
    for (const ColumnRun& run : runs) {
      std::copy(row + run.from, row + run.from + run.count, out + run.to);
    }
  };
  // Blocks of rows of all columns packed, then transformed together
  // through the worker's block scratch.
  const auto load_rows = [&](std::int32_t z, int worker) {
    const auto scratch = static_cast<std::size_t>(worker);
    if (half >= 0 || scratch >= block_scratches.size()) {
      for (std::int32_t y = 0; y < rows; ++y) load_row(z, y, worker);
      return;
    }
    std::vector<Complex>& block = block_scratches[scratch];
    const std::int32_t step = row_block(x, block.size());
    for (std::int32_t y = 0; y < rows; y += step) {
      const std::int32_t count = std::min(step, rows - y);
      for (std::int32_t r = y; r < y + count; ++r) {
        pack_plane_row(source, worker, z, r, packing, loaded_row(volume, z, r), x.length);
      }
      transform_rows(x, loaded_row(volume, z, y), static_cast<std::size_t>(volume.row_length),
                     count, -1, block.data(), block.size());
    }
  };
  const auto planes = static_cast<std::size_t>(volume.layout.loaded_slices);
  if (reads_planes(source)) {
    // Each plane is read, packed into its own rows and transformed along x by
    // one thread, with that thread's reader.
    run_in_order(
        planes, 0,
        [&](std::size_t plane, int worker) {
          const auto z = static_cast<std::int32_t>(plane);
          read_plane(source, worker, z);
          if (boxes != nullptr) add_plane_box_sums(*boxes, source, worker, z);
          load_rows(z, worker);
        },
        [&](std::size_t) { progress_advance(static_cast<std::uint64_t>(rows)); },
        plane_readers(source));
  } else {
    // Every row on its own, on all threads; the summed tables plane by plane.
    parallel_for(planes * static_cast<std::size_t>(rows), [&](std::size_t r, int worker) {
      load_row(static_cast<std::int32_t>(r / rows), static_cast<std::int32_t>(r % rows), worker);
      progress_advance(1);
    });
    if (boxes != nullptr) {
      parallel_for(planes, [&](std::size_t z, int) {
        add_stored_box_sums(*boxes, source, static_cast<std::int32_t>(z));
      });
    }
  }
}

void transform_units(CompactWork& work, const VolumePlan& plan, const PassStep& step, int half) {
  const auto width = static_cast<std::int32_t>(block_width(plan.x.fft.length));
  if (half < 0) {
    run_units_of(work, plan, step, pass_units(plan.x.fft.length, width), false);
  } else {
    run_units_of(work, plan, step, pass_halves(plan.x.fft.length, width).halves[half], true);
  }
}

void transform_lags_back(CompactWork& work, const VolumePlan& plan) {
  ComplexVolume& volume = work.volume;
  const FftPlan& x = plan.x.fft;
  const std::int32_t first_dz = plan.z.window.first_lag;
  // The first lag of each slice (every other lag where they are paired).
  const std::int32_t step = volume.layout.paired_lags ? 2 : 1;
  const auto lags = static_cast<std::size_t>(lag_slice_count(volume.layout));
  const auto blocks = static_cast<std::size_t>((x.length + line_block - 1) / line_block);
  for_each_with_scratch(
      lags * blocks, work.column_scratches.size(), [&](std::size_t i, int worker) {
        Complex* slice = lag_slice(volume, first_dz + step * static_cast<std::int32_t>(i / blocks));
        const std::int32_t x0 = static_cast<std::int32_t>(i % blocks) * line_block;
        transform_line_block({slice + x0, static_cast<std::size_t>(x.length)},
                             std::min(line_block, x.length - x0), plan.y.fft, +1,
                             work.column_scratches[static_cast<std::size_t>(worker)].data());
      });
  const auto rows = static_cast<std::size_t>(plan.y.window.count);
  parallel_for(lags * rows, [&](std::size_t i, int) {
    const std::int32_t dz = first_dz + step * static_cast<std::int32_t>(i / rows);
    const std::int32_t dy = plan.y.window.first_lag + static_cast<std::int32_t>(i % rows);
    fft_inplace(x, lag_row(volume, dz, dy), +1);
  });
}

void run_in_memory(const VolumePlan& plan, PlaneSource& source,
                   const ToolPasses<Store::compact_volume>& passes, LineValues values, int fields,
                   const LagSink& sink) {
  CompactWork work = allocate_compact_work(
      plan_compact_allocation(plan.x.window, plan.y.window, plan.z.window, passes, source.kind));
  add_plane_readers(source);
  const bool boxes = reads_box_sums(passes.lines);
  std::size_t kept_part = 0;
  for (std::size_t i = 0; i < passes.steps.size(); ++i) {
    run_step(work, plan, source, passes.steps[i], kept_part, boxes && i == 0);
    kept_part += kept_parts(passes.steps[i].lags);
  }
  if (boxes) {
    values.boxes = &work.boxes;
    values.floor = rounding_floor(plan, largest_square(work.boxes));
  }
  const LagGrid grid = volume_lag_grid(plan, fields);
  const std::size_t rows = lag_row_count(grid);
  begin_step_phase(passes.steps.back().phases.lags, rows, PhaseStream::writes_output);
  transform_lags_back(work, plan);
  values.kept = passes.keeps() ? work.kept.data() : nullptr;
  values.kept_stride = rows * static_cast<std::size_t>(grid.x.count);
  emit_lag_rows(sink, grid, values, 0, rows, [&](std::size_t row) -> LagRowValues {
    const LagRow lag = lag_row_of(grid, row);
    return {lag_row(work.volume, lag.dz, lag.dy), lag_part(work.volume, lag.dz)};
  });
}

}  // namespace gridshift
