// shiftdev3-fft: RMS deviation of two image stacks at every 3D displacement of
// a range, all displacements at once from 3D Fourier transforms held in one
// complex volume. The first pass yields the sums of squares over every
// overlap, the second the cross sums; the result lines combine both.
#include <algorithm>
#include <cstdio>
#include <new>
#include <span>
#include <stdexcept>
#include <vector>

#include "common/allocate.h"
#include "common/fatal.h"
#include "common/output.h"
#include "common/result_lines.h"
#include "fft/compact_pass.h"
#include "fft/fft.h"
#include "fft/spectral.h"
#include "fft/third_axis.h"
#include "fft/volume.h"
#include "imagelib/image_list.h"
#include "imagelib/window_slice.h"
#include "displacement/displacement.h"

using namespace gridshift;

namespace {

constexpr const char* kNoMemory = "memory allocation error.";

struct Arguments {
  const char* directory1;
  const char* nbs1;
  const char* directory2;
  const char* nbs2;
  std::span<char* const> range_texts;  // empty, or Dx1 Dy1 Dz1 Dx2 Dy2 Dz2
};

Arguments parse_arguments(int argc, char** argv) {
  if (argc != 5 && argc != 11) {
    fatal("usage : shiftdev3 dir1 NBS1 dir2 NBS2 {Dx1 Dy1 Dz1 Dx2 Dy2 Dz2}");
  }
  return {argv[1], argv[2], argv[3], argv[4], std::span<char* const>(argv + 5, argc - 5)};
}

// The plans of the three axes.
struct VolumePlan {
  AxisPlan x;
  AxisPlan y;
  AxisPlan z;
};

// One stack's window: where it starts, its sizes, and the rows that receive
// one loaded window slice as values.
struct StackWindow {
  const ImageList* list;
  std::int32_t first_x, first_y, first_z;
  std::int32_t size_x, size_y, size_z;
  std::vector<double> values;  // size_y rows of size_x values
  std::vector<double*> rows;
};

struct AxisTables {
  TwiddleTable x, y, z;
};

// What a pass loads: the values themselves or their squares.
enum class Load { squares, values };

// A transform length beyond 2^30, or a volume whose byte size cannot be
// addressed, ends the program before anything is allocated.
void refuse_oversized_problem(const VolumePlan& plan) {
  for (const AxisPlan* axis : {&plan.x, &plan.y, &plan.z}) {
    if (axis->needed > max_transform_length) fatal(kNoMemory);
  }
  if (!byte_size_fits({power_of_two_at_least(plan.x.needed), power_of_two_at_least(plan.y.needed),
                       power_of_two_at_least(plan.z.needed)},
                      sizeof(Complex))) {
    fatal(kNoMemory);
  }
}

StackWindow allocate_window(const ImageList& list, std::int32_t first_x, std::int32_t first_y,
                            std::int32_t first_z, std::int32_t size_x, std::int32_t size_y,
                            std::int32_t size_z) {
  StackWindow window{&list, first_x, first_y, first_z, size_x, size_y, size_z, {}, {}};
  window.values = allocate_or_fatal<double>(checked_count({size_x, size_y}), kNoMemory);
  window.rows = allocate_or_fatal<double*>(static_cast<std::size_t>(size_y), kNoMemory);
  for (std::int32_t y = 0; y < size_y; ++y) {
    window.rows[y] = window.values.data() + static_cast<std::size_t>(y) * size_x;
  }
  return window;
}

// An empty vector with room for count values, filled by the first pass (room
// only: the memory is written once, by the values themselves).
std::vector<double> reserve_or_fatal(std::size_t count) {
  std::vector<double> values;
  if (count > values.max_size()) fatal(kNoMemory);
  try {
    values.reserve(count);
    advise_huge_pages(values.data(), count * sizeof(double));
  } catch (const std::bad_alloc&) {
    fatal(kNoMemory);
  } catch (const std::length_error&) {
    fatal(kNoMemory);
  }
  return values;
}

// Writes one part (real or imaginary) of the loaded rows of slice z: the
// window slice z of the stack (squared when loading squares) within the window
// sizes, 0.0 elsewhere.
template <double Complex::*part>
void fill_part(ComplexVolume& volume, std::int32_t z, StackWindow& window, Load load) {
  const bool inside = z < window.size_z;
  if (inside) {
    load_window_slice(window.list->entries[window.first_z + z], window.first_x, window.first_y,
                      window.size_x, window.size_y, window.rows);
  }
  for (std::int32_t y = 0; y < volume.layout.loaded_rows; ++y) {
    Complex* row = loaded_row(volume, z, y);
    std::int32_t x = 0;
    if (inside && y < window.size_y) {
      const double* source = window.rows[y];
      if (load == Load::squares) {
        for (; x < window.size_x; ++x) row[x].*part = source[x] * source[x];
      } else {
        for (; x < window.size_x; ++x) row[x].*part = source[x];
      }
    }
    for (; x < volume.lx; ++x) row[x].*part = 0.0;
  }
}

// Loads slice z of both stacks into the loaded rows and transforms them along
// x. Rows beyond both windows are zero and are neither stored nor transformed;
// neither are slices beyond both windows.
void load_slice(ComplexVolume& volume, std::int32_t z, StackWindow& first, StackWindow& second,
                Load load, const AxisTables& tables) {
  fill_part<&Complex::re>(volume, z, first, load);
  fill_part<&Complex::im>(volume, z, second, load);
  for (std::int32_t y = 0; y < volume.layout.loaded_rows; ++y) {
    fft_inplace(volume.lx, tables.x.data(), loaded_row(volume, z, y), -1);
  }
}

void load_pass(ComplexVolume& volume, StackWindow& first, StackWindow& second, Load load,
               const AxisTables& tables) {
  for (std::int32_t z = 0; z < volume.layout.loaded_slices; ++z) {
    load_slice(volume, z, first, second, load, tables);
  }
}

// Transforms back along y every column of the slice of lag dz.
Complex* inverse_slice(ComplexVolume& volume, std::int32_t dz, const AxisTables& tables,
                       LineBuffers& buffers) {
  const std::int32_t iz = lag_slice_number(volume, dz);
  transform_slice_columns(volume, iz, tables.y.data(), +1, buffers);
  return volume_slice(volume, iz);
}

// Transforms back along x the row of lag dy of a slice.
const Complex* inverse_row(ComplexVolume& volume, Complex* slice, std::int32_t dy,
                           const AxisTables& tables) {
  Complex* row = slice + static_cast<std::size_t>(lag_index(dy, volume.ly)) * volume.lx;
  fft_inplace(volume.lx, tables.x.data(), row, +1);
  return row;
}

// First pass: the unscaled sums of squares of every displacement, x fastest.
void extract_square_sums(ComplexVolume& volume, const VolumePlan& plan, const AxisTables& tables,
                         LineBuffers& buffers, std::vector<double>& sums) {
  for (std::int32_t dz = plan.z.first_lag; dz <= plan.z.last_lag; ++dz) {
    Complex* slice = inverse_slice(volume, dz, tables, buffers);
    for (std::int32_t dy = plan.y.first_lag; dy <= plan.y.last_lag; ++dy) {
      const Complex* row = inverse_row(volume, slice, dy, tables);
      for (std::int32_t dx = plan.x.first_lag; dx <= plan.x.last_lag; ++dx) {
        sums.push_back(row[lag_index(dx, volume.lx)].re);
      }
    }
  }
}

// Second pass: combines the cross sums with the sums of squares and prints
// one line per displacement.
void print_results(ComplexVolume& volume, const VolumePlan& plan, const AxisTables& tables,
                   LineBuffers& buffers, const std::vector<double>& sums) {
  const double total = static_cast<double>(volume.lx) * volume.ly * volume.lz;
  std::size_t next = 0;
  for (std::int32_t dz = plan.z.first_lag; dz <= plan.z.last_lag; ++dz) {
    Complex* slice = inverse_slice(volume, dz, tables, buffers);
    const double qz = window_overlap(plan.z, dz) * total;
    for (std::int32_t dy = plan.y.first_lag; dy <= plan.y.last_lag; ++dy) {
      const Complex* row = inverse_row(volume, slice, dy, tables);
      const double qy = window_overlap(plan.y, dy) * qz;
      for (std::int32_t dx = plan.x.first_lag; dx <= plan.x.last_lag; ++dx) {
        const double cross = row[lag_index(dx, volume.lx)].re;
        const double deviation = sums[next++] - 2.0 * cross;
        print_result_line({dx + plan.x.shift, dy + plan.y.shift, dz + plan.z.shift},
                          rms_from_sum(deviation, window_overlap(plan.x, dx), qy));
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Arguments arguments = parse_arguments(argc, argv);
  const ImageList list1 = load_image_list(arguments.directory1, arguments.nbs1);
  const ImageList list2 = load_image_list(arguments.directory2, arguments.nbs2);
  const AxisSizes sizes[] = {
      {list1.width, list2.width}, {list1.height, list2.height}, {list1.count, list2.count}};
  const std::vector<DisplacementRange> ranges = settle_ranges(sizes, arguments.range_texts);
  const VolumePlan plan = {plan_axis(sizes[0], ranges[0]), plan_axis(sizes[1], ranges[1]),
                           plan_axis(sizes[2], ranges[2])};
  refuse_oversized_problem(plan);

  StackWindow first = allocate_window(list1, plan.x.first1, plan.y.first1, plan.z.first1,
                                      plan.x.size1, plan.y.size1, plan.z.size1);
  StackWindow second = allocate_window(list2, plan.x.first2, plan.y.first2, plan.z.first2,
                                       plan.x.size2, plan.y.size2, plan.z.size2);
  AxisTables tables;
  const std::int32_t lx = build_axis_table(plan.x, tables.x);
  const std::int32_t ly = build_axis_table(plan.y, tables.y);
  const std::int32_t lz = build_axis_table(plan.z, tables.z);
  LineBuffers buffers = allocate_line_buffers(std::max(ly, lz));
  std::vector<double> square_sums =
      reserve_or_fatal(checked_count({plan.x.count, plan.y.count, plan.z.count}));
  CompactLayout layout;
  layout.loaded_slices = std::max(plan.z.size1, plan.z.size2);
  layout.loaded_rows = std::max(plan.y.size1, plan.y.size2);
  layout.first_lag = plan.z.first_lag;
  layout.lag_count = static_cast<std::int32_t>(plan.z.count);
  ComplexVolume volume = allocate_compact_volume(lx, ly, lz, layout);
  CompactScratch scratch = allocate_compact_scratch(volume);

  const VolumeTables volume_tables = {tables.x.data(), tables.y.data(), tables.z.data()};
  const WindowSizes sizes1 = {plan.x.size1, plan.y.size1, plan.z.size1};
  const WindowSizes sizes2 = {plan.x.size2, plan.y.size2, plan.z.size2};

  load_pass(volume, first, second, Load::squares, tables);
  transform_compact_pass(volume, volume_tables, sizes1, sizes2, CombinationPass::squares, scratch);
  extract_square_sums(volume, plan, tables, buffers, square_sums);

  load_pass(volume, first, second, Load::values, tables);
  transform_compact_pass(volume, volume_tables, sizes1, sizes2, CombinationPass::cross, scratch);
  print_results(volume, plan, tables, buffers, square_sums);
  return finish_output();
}
