// The in-memory store: every step leaves in its lag slices exactly (bit for
// bit) what the full-volume reference holds after the same loading, its y
// transforms and combine_third_axis; and a run allocates exactly its plan.
#include "fft/compact_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <span>
#include <vector>

#include "common/threads.h"
#include "fft/fft.h"
#include "fft/pass_steps.h"
#include "fft/plane_source.h"
#include "fft/volume.h"
#include "tests/reference/full_volume.h"

namespace gridshift {
namespace {

using reference::WindowSizes;

bool same_bits(const Complex& a, const Complex& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// One problem: transform lengths, window sizes and the lags along z.
struct Problem {
  std::int32_t lx, ly, lz;
  WindowSizes first, second;
  std::int32_t first_lag, last_lag;
};

// An axis of the given transform length and window sizes, its lags
// first_lag .. last_lag.
AxisPlan axis(std::int32_t length, std::int32_t size1, std::int32_t size2, std::int32_t first_lag,
              std::int32_t last_lag) {
  return {0, 0, size1, size2, 0, first_lag, last_lag, last_lag - first_lag + 1, length};
}

struct Axes {
  AxisPlan x, y, z;
};

Axes axes_of(const Problem& p) {
  return {axis(p.lx, p.first.x, p.second.x, 0, 0), axis(p.ly, p.first.y, p.second.y, 0, 0),
          axis(p.lz, p.first.z, p.second.z, p.first_lag, p.last_lag)};
}

// Random windows, [z][y][x]: values for a window-slice source, samples (some
// of them 0) with a mapping for a stored-sample source.
struct Window {
  WindowSizes size;
  std::vector<double> values;
  std::vector<std::uint16_t> samples;
};

Window random_window(WindowSizes size, std::mt19937& random) {
  std::uniform_real_distribution<double> value(-2.0, 3.0);
  std::uniform_int_distribution<int> sample(0, 900);
  Window window{size, {}, {}};
  const std::size_t count = static_cast<std::size_t>(size.x) * size.y * size.z;
  for (std::size_t i = 0; i < count; ++i) {
    window.values.push_back(value(random));
    window.samples.push_back(static_cast<std::uint16_t>(std::max(0, sample(random) - 100)));
  }
  return window;
}

struct Windows {
  Window first;
  Window second;
};

void read_slice(const void* windows, int set, std::int32_t z, std::span<double* const> rows) {
  const Windows& w = *static_cast<const Windows*>(windows);
  const Window& window = set == 0 ? w.first : w.second;
  for (std::int32_t y = 0; y < window.size.y; ++y) {
    for (std::int32_t x = 0; x < window.size.x; ++x) {
      rows[static_cast<std::size_t>(y)][x] =
          window.values[(static_cast<std::size_t>(z) * window.size.y + y) * window.size.x + x];
    }
  }
}

MaskedWindow masked_window(const Window& window, double base, double step) {
  MaskedWindow masked;
  masked.width = window.size.x;
  masked.height = window.size.y;
  masked.depth = window.size.z;
  for (std::int32_t z = 0; z < window.size.z; ++z) {
    masked.bases.push_back(base);
    masked.steps.push_back(step);
    for (std::int32_t y = 0; y < window.size.y; ++y) {
      masked.rows.push_back(
          &window.samples[(static_cast<std::size_t>(z) * window.size.y + y) * window.size.x]);
    }
  }
  return masked;
}

// The full volume of a packing as the tool's loading leaves it: every plane
// the windows reach packed from the source and transformed along x, every
// slice transformed along y.
reference::FullVolume full_packed(const VolumePlan& plan, PlaneSource& source, Packing packing) {
  const std::int32_t lx = plan.x.fft.length;
  const std::int32_t ly = plan.y.fft.length;
  const std::int32_t lz = plan.z.fft.length;
  reference::FullVolume full = reference::make_full_volume(lx, ly, lz);
  const std::int32_t depth = std::max(plan.z.window.size1, plan.z.window.size2);
  const std::int32_t height = std::max(plan.y.window.size1, plan.y.window.size2);
  std::vector<Complex> scratch = allocate_column_scratch(plan.y.fft);
  for (std::int32_t z = 0; z < depth; ++z) {
    if (reads_planes(source)) read_plane(source, 0, z);
    for (std::int32_t y = 0; y < height; ++y) {
      pack_plane_row(source, 0, z, y, packing, reference::full_row(full, z, y), lx);
      fft_inplace(plan.x.fft, reference::full_row(full, z, y), -1);
    }
    transform_slice_columns(reference::full_slice(full, z), lx, static_cast<std::size_t>(lx),
                            plan.y.fft, -1, scratch.data());
  }
  return full;
}

// The lag slices of the reference, lag after lag (two lags may share a
// slice of a short axis).
std::vector<Complex> lag_slices(reference::FullVolume& full, const Problem& p) {
  std::vector<Complex> slices;
  for (std::int32_t d = p.first_lag; d <= p.last_lag; ++d) {
    const Complex* slice = reference::full_slice(full, d >= 0 ? d : p.lz + d);
    slices.insert(slices.end(), slice, slice + p.lx * p.ly);
  }
  return slices;
}

// The lag slices of the work that differ from the expected ones, lag after
// lag; where the volume pairs its lags, each pair of expected slices a, b
// as the one slice a + i·b (a alone for an odd last lag).
int lag_differences(CompactWork& work, const std::vector<Complex>& expected, const Problem& p) {
  int differences = 0;
  const std::size_t plane = static_cast<std::size_t>(p.lx) * p.ly;
  const std::int32_t step = work.volume.layout.paired_lags ? 2 : 1;
  for (std::int32_t d = p.first_lag; d <= p.last_lag; d += step) {
    const Complex* got = lag_slice(work.volume, d);
    const Complex* a = expected.data() + static_cast<std::size_t>(d - p.first_lag) * plane;
    const bool pair = step == 2 && d < p.last_lag;
    for (std::size_t i = 0; i < plane; ++i) {
      Complex want = a[i];
      if (pair) want = {a[i].re - a[i + plane].im, a[i].im + a[i + plane].re};
      if (!same_bits(want, got[i])) ++differences;
    }
  }
  return differences;
}

// shiftdev3-fft's steps: squares, then cross, each over the whole volume
// loaded from window slices (in plane order).
void check_plain_steps(const Problem& p, std::uint32_t seed) {
  const Axes a = axes_of(p);
  const VolumePlan plan = make_volume_plan(a.x, a.y, a.z);
  std::mt19937 random(seed);
  const Windows windows = {random_window(p.first, random), random_window(p.second, random)};
  PlaneSource source = window_slice_source(plan, {read_slice, &windows});
  CompactWork work = allocate_compact_work(
      plan_compact_allocation(a.x, a.y, a.z, shiftdev3_fft_passes, SourceKind::window_slices));
  add_plane_readers(source);
  for (const PassStep& step : shiftdev3_fft_passes.steps) {
    reference::FullVolume full = full_packed(plan, source, step.first);
    reference::combine_third_axis(full, plan, step.combination);
    load_volume(work.volume, plan, source, step.first, -1, work.row_scratches);
    transform_units(work, plan, step, -1);
    EXPECT_EQ(lag_differences(work, lag_slices(full, p), p), 0)
        << "lengths " << p.lx << " " << p.ly << " " << p.lz << " step " << step.name;
  }
}

// The masked tools' steps over the volume and the half volume: pairs and
// squares from masks beside squares, then the cross sums of the values added
// as −2i times themselves to those lag slices (for the reference, its lag
// slices combined the same way).
void check_masked_steps(const Problem& p, std::uint32_t seed) {
  const Axes a = axes_of(p);
  const VolumePlan plan = make_volume_plan(a.x, a.y, a.z);
  std::mt19937 random(seed);
  const Window first = random_window(p.first, random);
  const Window second = random_window(p.second, random);
  const MaskedWindows windows = {masked_window(first, -5.0, 0.5), masked_window(second, 3.0, 0.25)};
  PlaneSource source = stored_sample_source(windows);
  set_packing_scales(source, Packing::squares, 4.0, 4.0);
  set_packing_scales(source, Packing::values, 4.0, 1.0);
  CompactWork work = allocate_compact_work(
      plan_compact_allocation(a.x, a.y, a.z, masked_passes, SourceKind::stored_samples));
  const PassStep& pairs = masked_passes.steps[0];
  const PassStep& cross = masked_passes.steps[1];

  reference::FullVolume masks = full_packed(plan, source, Packing::masks);
  reference::FullVolume squares = full_packed(plan, source, Packing::squares);
  reference::combine_third_axis(masks, plan, Combination::pairs_and_squares, &squares);
  load_volume(work.volume, plan, source, pairs.first, -1, work.row_scratches);
  for (const int h : {0, 1}) {
    load_volume(work.half, plan, source, pairs.second, h, work.row_scratches);
    transform_units(work, plan, pairs, h);
  }
  std::vector<Complex> expected = lag_slices(masks, p);
  EXPECT_EQ(lag_differences(work, expected, p), 0)
      << "lengths " << p.lx << " " << p.ly << " " << p.lz << " pairs and squares";

  reference::FullVolume values = full_packed(plan, source, Packing::values);
  reference::combine_third_axis(values, plan, Combination::cross);
  const std::vector<Complex> sums = lag_slices(values, p);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    expected[i] = {expected[i].re + 2.0 * sums[i].im, expected[i].im - 2.0 * sums[i].re};
  }
  for (const int h : {0, 1}) {
    load_volume(work.half, plan, source, cross.first, h, work.row_scratches);
    transform_units(work, plan, cross, h);
  }
  EXPECT_EQ(lag_differences(work, expected, p), 0)
      << "lengths " << p.lx << " " << p.ly << " " << p.lz << " cross added";
}

const std::vector<Problem>& problems() {
  static const std::vector<Problem> all = {
      {2, 2, 2, {1, 1, 1}, {1, 1, 1}, 0, 0},
      {2, 4, 2, {1, 2, 1}, {2, 1, 2}, -1, 1},
      {4, 2, 8, {3, 1, 5}, {2, 2, 4}, -3, 2},
      {8, 8, 4, {5, 3, 2}, {4, 6, 3}, 0, 1},
      {16, 8, 16, {9, 5, 7}, {11, 4, 9}, -8, 6},
      {64, 16, 8, {40, 9, 5}, {33, 12, 4}, -3, 3},
      {128, 32, 32, {70, 20, 16}, {64, 17, 13}, -12, 15},
      // Lengths with factors 3, 5 and 7, odd ones without a half frequency.
      {3, 5, 7, {2, 3, 4}, {3, 2, 5}, -2, 1},
      {6, 10, 9, {4, 6, 5}, {5, 7, 4}, -3, 2},
      {45, 14, 21, {30, 9, 12}, {25, 11, 10}, -5, 6},
      {60, 15, 12, {40, 10, 7}, {33, 12, 6}, -3, 4},
  };
  return all;
}

TEST(CompactStore, StepsOverOneVolumeEqualTheFullVolumeBitForBit) {
  std::uint32_t seed = 7;
  for (const Problem& problem : problems()) check_plain_steps(problem, seed++);
}

TEST(CompactStore, StepsInHalvesEqualTheFullVolumeBitForBit) {
  std::uint32_t seed = 70;
  for (const Problem& problem : problems()) check_masked_steps(problem, seed++);
}

// What a run allocates is what its plan says, part by part: the kept values,
// the summed tables, the volume, the half volume, and per thread the
// scratches, the column and row scratches and the readers; and the volume
// plan's tables, box factors and transform indices.
void check_allocation(const Axes& a, const ToolPasses<Store::compact_volume>& passes,
                      SourceKind kind) {
  const CompactAllocation plan = plan_compact_allocation(a.x, a.y, a.z, passes, kind);
  const VolumePlan volume_plan = make_volume_plan(a.x, a.y, a.z);
  CompactWork work = allocate_compact_work(plan);
  const auto tag = ::testing::Message()
                   << a.x.size1 << "x" << a.y.size1 << "x" << a.z.size1
                   << (kind == SourceKind::window_slices ? " slices" : " samples");

  EXPECT_EQ(work.kept.size(),
            plan.keeps ? static_cast<std::size_t>(a.x.count * a.y.count * a.z.count) : 0u)
      << tag;
  EXPECT_EQ(work.volume.data.size(), static_cast<std::size_t>(plan.volume_rows * plan.lx)) << tag;
  // Two lags a slice exactly where every lag value is one real result: the
  // single cross step of shiftdev3-fft and of the masked tools' full windows.
  const bool cross_alone =
      &passes == &shiftdev3_fft_passes || &passes == &masked_passes_full_windows;
  EXPECT_EQ(plan.paired_lags, cross_alone) << tag;
  EXPECT_EQ(work.volume.layout.paired_lags, plan.paired_lags) << tag;
  EXPECT_EQ(plan.lag_slices, plan.paired_lags ? (a.z.count + 1) / 2 : a.z.count) << tag;
  // The loaded slices take Ly rows each where no step runs in halves (the y
  // transforms in place, no scratch planes).
  EXPECT_EQ(plan.columns_in_place, cross_alone) << tag;
  EXPECT_EQ(plan.volume_rows,
            std::max(plan.loaded_slices * (plan.columns_in_place ? plan.ly : plan.loaded_rows),
                     plan.lag_slices * plan.ly))
      << tag;
  EXPECT_EQ(plan.scratch_planes, plan.columns_in_place ? 0 : 2 * (plan.half_row_length > 0 ? 2 : 1))
      << tag;
  EXPECT_EQ(static_cast<std::int64_t>(work.volume.row_length), plan.lx) << tag;
  EXPECT_EQ(work.half.data.size(),
            static_cast<std::size_t>(plan.loaded_slices * plan.loaded_rows * plan.half_row_length))
      << tag;
  const auto threads = static_cast<std::size_t>(thread_count());
  EXPECT_GE(work.scratches.size(), 1u) << tag;
  EXPECT_LE(work.scratches.size(), threads) << tag;
  const std::int64_t plane = plan.loaded_slices * plan.ly * plan.block_width;
  const std::int64_t lines = plan.lz * plan.block_width;
  for (const CompactScratch& scratch : work.scratches) {
    std::int64_t planes = 0;
    std::int64_t line_blocks = 0;
    for (const VolumeData* data :
         {&scratch.block, &scratch.mirror, &scratch.second_block, &scratch.second_mirror}) {
      if (data->empty()) continue;
      EXPECT_EQ(static_cast<std::int64_t>(data->size()), plane) << tag;
      ++planes;
    }
    for (int i = 0; i < 4; ++i) {
      for (const VolumeData* data : {&scratch.lines[i], &scratch.second_lines[i]}) {
        if (data->empty()) continue;
        EXPECT_EQ(static_cast<std::int64_t>(data->size()), lines) << tag;
        ++line_blocks;
      }
    }
    EXPECT_EQ(planes, plan.scratch_planes) << tag;
    EXPECT_EQ(line_blocks, plan.scratch_line_blocks) << tag;
  }
  EXPECT_EQ(work.column_scratches.size(), threads) << tag;
  for (const std::vector<Complex>& scratch : work.column_scratches) {
    EXPECT_EQ(static_cast<std::int64_t>(scratch.size()), plan.column_lines * plan.ly) << tag;
  }
  EXPECT_EQ(work.row_scratches.size(), plan.row_scratch > 0 ? threads : 0u) << tag;
  for (const std::vector<Complex>& scratch : work.row_scratches) {
    EXPECT_EQ(static_cast<std::int64_t>(scratch.size()), plan.row_scratch) << tag;
  }
  if (kind == SourceKind::window_slices) {
    PlaneSource source = window_slice_source(volume_plan, {read_slice, nullptr});
    add_plane_readers(source);
    EXPECT_LE(source.readers.size(), threads) << tag;
    for (const SliceReader& reader : source.readers) {
      EXPECT_EQ(static_cast<std::int64_t>(reader.first.values.values.size() +
                                          reader.second.values.values.size()),
                plan.reader_values)
          << tag;
    }
  } else {
    EXPECT_EQ(plan.reader_values, 0) << tag;
  }
  for (const SpectralAxis* axis : {&volume_plan.x, &volume_plan.y, &volume_plan.z}) {
    const auto length = static_cast<std::int64_t>(axis->fft.length);
    EXPECT_EQ(static_cast<std::int64_t>(axis->fft.table.size()), plan.table_entries * length)
        << tag;
    EXPECT_EQ(static_cast<std::int64_t>(axis->conj1.size() + axis->conj2.size()),
              plan.box_factors * length)
        << tag;
  }
  for (int set = 0; set < 2; ++set) {
    const BoxSumTable& table = work.boxes.sets[set];
    EXPECT_EQ(static_cast<std::int64_t>(table.entries.size()), plan.box_sums[set]) << tag;
  }
  const SpectralAxis* axes[3] = {&volume_plan.x, &volume_plan.y, &volume_plan.z};
  for (int i = 0; i < 3; ++i) {
    const FftPlan& fft = axes[i]->fft;
    EXPECT_EQ(static_cast<std::int64_t>(fft.input_rows.size() + fft.exchanges.capacity()),
              plan.plan_indices[i] * fft.length)
        << tag;
  }
  EXPECT_EQ(plan.lx, volume_plan.x.fft.length) << tag;
  EXPECT_EQ(plan.ly, volume_plan.y.fft.length) << tag;
  EXPECT_EQ(plan.lz, volume_plan.z.fft.length) << tag;
  // work_bytes: the parts allocated once, and those of one thread.
  const WorkBytes bytes = work_bytes(plan);
  const double shared =
      static_cast<double>(work.kept.size() * sizeof(double) +
                          (work.boxes.sets[0].entries.size() + work.boxes.sets[1].entries.size()) *
                              sizeof(long double) +
                          (work.volume.data.size() + work.half.data.size()) * sizeof(Complex));
  EXPECT_EQ(bytes.shared, shared) << tag;
  const CompactScratch& first = work.scratches[0];
  std::size_t one_thread = first.block.size() + first.mirror.size() + first.second_block.size() +
                           first.second_mirror.size() + work.column_scratches[0].size() +
                           (work.row_scratches.empty() ? 0 : work.row_scratches[0].size());
  for (int i = 0; i < 4; ++i) one_thread += first.lines[i].size() + first.second_lines[i].size();
  EXPECT_EQ(bytes.per_thread,
            static_cast<double>(one_thread * sizeof(Complex) +
                                static_cast<std::size_t>(plan.reader_values) * sizeof(double)))
      << tag;
}

TEST(CompactStore, AllocationPlanIsWhatARunAllocates) {
  const std::vector<std::pair<AxisSizes, DisplacementRange>> cases = {
      {{1, 1}, {0, 0}},    {{10, 4}, {2, 5}},     {{33, 20}, {-19, 32}},
      {{64, 64}, {-8, 8}}, {{100, 90}, {-3, 40}}, {{17, 17}, {-16, 16}}};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& [sx, rx] = cases[i];
    const auto& [sy, ry] = cases[(i + 1) % cases.size()];
    const auto& [sz, rz] = cases[(i + 2) % cases.size()];
    const Axes a = {plan_axis(sx, rx), plan_axis(sy, ry), plan_axis(sz, rz)};
    check_allocation(a, shiftdev3_fft_passes, SourceKind::window_slices);
    check_allocation(a, masked_passes, SourceKind::stored_samples);
    check_allocation(a, masked_passes_counts_apart, SourceKind::stored_samples);
    check_allocation(a, masked_passes_full_windows, SourceKind::stored_samples);
  }
}

// The masked tools' full windows take the cross step alone where its work
// (the volume's in-place rows, the summed tables) needs no more memory than
// the masked steps' (the volume, the half volume, the scratch planes): on
// the benchmark's stacks, and not where the range is wide along x and y and
// narrow along z.
TEST(CompactStore, FullWindowsWorkBytesAgainstTheMaskedSteps) {
  const auto bytes = [](const Axes& a, const ToolPasses<Store::compact_volume>& passes) {
    return work_bytes(plan_compact_allocation(a.x, a.y, a.z, passes, SourceKind::stored_samples));
  };
  const Axes bench = {plan_axis({512, 512}, {-16, 16}), plan_axis({512, 512}, {-16, 16}),
                      plan_axis({128, 128}, {-16, 16})};
  const Axes default_range = {plan_axis({128, 128}, {-127, 127}),
                              plan_axis({128, 128}, {-127, 127}), plan_axis({64, 64}, {-63, 63})};
  for (const Axes& a : {bench, default_range}) {
    EXPECT_LE(bytes(a, masked_passes_full_windows).shared, bytes(a, masked_passes).shared);
    EXPECT_LE(bytes(a, masked_passes_full_windows).per_thread, bytes(a, masked_passes).per_thread);
  }
  const Axes flat = {plan_axis({200, 200}, {-150, 150}), plan_axis({200, 200}, {-150, 150}),
                     plan_axis({8, 8}, {0, 0})};
  EXPECT_GT(bytes(flat, masked_passes_full_windows).shared, bytes(flat, masked_passes).shared);
}

}  // namespace
}  // namespace gridshift
