// shiftdev3-disk: RMS deviation of two image stacks at every 3D displacement
// of a range, from 3D Fourier transforms whose two packed volumes (squares
// and values) live in temporary plane files. Three passes: build and
// transform every plane along x and y and store it; combine both volumes
// along z into the spectrum of the summed squared deviation; read back the
// planes of the z range, transform them back along y and x and print.
#include <algorithm>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "common/allocate.h"
#include "common/fatal.h"
#include "common/output.h"
#include "common/result_lines.h"
#include "fft/fft.h"
#include "fft/spectral.h"
#include "fft/third_axis.h"
#include "imagelib/image_list.h"
#include "imagelib/window_slice.h"
#include "outofcore/disk_buffers.h"
#include "outofcore/plane_store.h"
#include "outofcore/spectral_pass.h"
#include "shift/displacement.h"

using namespace gridshift;

namespace {

constexpr const char* kNoMemory = "memory allocation error.";

struct VolumePlan {
  AxisPlan x;
  AxisPlan y;
  AxisPlan z;
};

struct AxisTables {
  TwiddleTable x, y, z;
};

// The slice buffer shared by both stacks: one loaded window slice as values.
struct SliceBuffer {
  std::vector<double> values;
  std::vector<double*> rows;
};

// One stack's window: its list, where the window starts and its sizes.
struct StackWindow {
  const ImageList& list;
  std::int32_t first_x, first_y, first_z;
  std::int32_t size_x, size_y, size_z;
};

// Where the command line holds the range (if any) and the directories.
struct Arguments {
  std::span<char* const> range;
  std::string tmp1;
  std::string tmp2;
};

Arguments split_arguments(int argc, char** argv) {
  const bool has_range = argc >= 12;
  const int tmp_at = has_range ? 11 : 5;
  const bool has_tmp2 = argc == tmp_at + 2;
  return {std::span<char* const>(argv + 5, has_range ? 6 : 0), argv[tmp_at],
          has_tmp2 ? argv[tmp_at + 1] : argv[tmp_at]};
}

SliceBuffer allocate_slice_buffer(const VolumePlan& plan) {
  const std::int32_t width = std::max(plan.x.size1, plan.x.size2);
  const std::int32_t height = std::max(plan.y.size1, plan.y.size2);
  SliceBuffer slice;
  slice.values = allocate_or_fatal<double>(checked_count({width, height}), kNoMemory);
  slice.rows = allocate_or_fatal<double*>(static_cast<std::size_t>(height), kNoMemory);
  for (std::int32_t y = 0; y < height; ++y) {
    slice.rows[y] = slice.values.data() + static_cast<std::size_t>(y) * width;
  }
  return slice;
}

// Writes one part (real or imaginary) of plane p of both packed volumes: the
// squared window values into the squares rows, the values into the values
// rows, 0.0 outside the window.
template <double Complex::*part>
void fill_part(std::int32_t p, const StackWindow& window, SliceBuffer& slice,
               TransformLengths lengths, RowSet& squares, RowSet& values) {
  const bool inside = p < window.size_z;
  if (inside) {
    load_window_slice(window.list.entries[window.first_z + p], window.first_x, window.first_y,
                      window.size_x, window.size_y, slice.rows);
  }
  for (std::int32_t y = 0; y < lengths.y; ++y) {
    Complex* square_row = squares.rows[y];
    Complex* value_row = values.rows[y];
    std::int32_t x = 0;
    if (inside && y < window.size_y) {
      const double* source = slice.rows[y];
      for (; x < window.size_x; ++x) {
        square_row[x].*part = source[x] * source[x];
        value_row[x].*part = source[x];
      }
    }
    for (; x < lengths.x; ++x) {
      square_row[x].*part = 0.0;
      value_row[x].*part = 0.0;
    }
  }
}

// Transforms along y every column of the first Ly rows of a row set, through
// a line buffer.
void transform_columns(RowSet& set, std::int32_t lx, std::int32_t ly, const Complex* table,
                       int sign, Complex* line) {
  for (std::int32_t x = 0; x < lx; ++x) {
    for (std::int32_t y = 0; y < ly; ++y) line[y] = set.rows[y][x];
    fft_inplace(ly, table, line, sign);
    for (std::int32_t y = 0; y < ly; ++y) set.rows[y][x] = line[y];
  }
}

// Builds every plane of both packed volumes, transforms it along x and y and
// stores it: squares in family 1, values in family 2.
void plane_pass(const StackWindow& first, const StackWindow& second, SliceBuffer& slice,
                TransformLengths lengths, const AxisTables& tables, DiskBuffers& buffers,
                const PlaneFamily& family1, const PlaneFamily& family2) {
  const std::int32_t rows = std::max(first.size_y, second.size_y);
  for (std::int32_t p = 0; p < lengths.z; ++p) {
    fill_part<&Complex::re>(p, first, slice, lengths, buffers.a, buffers.b);
    fill_part<&Complex::im>(p, second, slice, lengths, buffers.a, buffers.b);
    if (p < first.size_z || p < second.size_z) {
      for (std::int32_t y = 0; y < rows; ++y) {
        fft_inplace(lengths.x, tables.x.data(), buffers.a.rows[y], -1);
        fft_inplace(lengths.x, tables.x.data(), buffers.b.rows[y], -1);
      }
      transform_columns(buffers.a, lengths.x, lengths.y, tables.y.data(), -1,
                        buffers.line_a.data());
      transform_columns(buffers.b, lengths.x, lengths.y, tables.y.data(), -1,
                        buffers.line_b.data());
    }
    store_plane(family1, lengths.x, lengths.y, p, buffers.a.rows);
    store_plane(family2, lengths.x, lengths.y, p, buffers.b.rows);
  }
}

// Reads back the planes of the z range, transforms them back along y (all
// columns) and x (the rows of the y range) and prints one line per
// displacement, x fastest.
void output_pass(const VolumePlan& plan, TransformLengths lengths, const AxisTables& tables,
                 DiskBuffers& buffers, const PlaneFamily& family1) {
  const double total = static_cast<double>(lengths.x) * lengths.y * lengths.z;
  for (std::int32_t dz = plan.z.e1; dz <= plan.z.e2; ++dz) {
    load_plane(family1, lengths.x, lengths.y, lag_index(dz, lengths.z), buffers.a.rows);
    const double qz = window_overlap(plan.z, dz) * total;
    transform_columns(buffers.a, lengths.x, lengths.y, tables.y.data(), +1,
                      buffers.line_a.data());
    for (std::int32_t dy = plan.y.e1; dy <= plan.y.e2; ++dy) {
      Complex* row = buffers.a.rows[lag_index(dy, lengths.y)];
      const double qy = window_overlap(plan.y, dy) * qz;
      fft_inplace(lengths.x, tables.x.data(), row, +1);
      for (std::int32_t dx = plan.x.e1; dx <= plan.x.e2; ++dx) {
        print_result_line({dx + plan.x.shift, dy + plan.y.shift, dz + plan.z.shift},
                          rms_from_sum(row[lag_index(dx, lengths.x)].re,
                                       window_overlap(plan.x, dx), qy));
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6 && argc != 7 && argc != 12 && argc != 13) {
    fatal("usage : shiftdev3-disk dir1 NBS1 dir2 NBS2 {Dx1 Dy1 Dz1 Dx2 Dy2 Dz2} tmp1 {tmp2}");
  }
  const Arguments args = split_arguments(argc, argv);
  const ImageList list1 = load_image_list(argv[1], argv[2]);
  const ImageList list2 = load_image_list(argv[3], argv[4]);
  const AxisSizes sizes[] = {
      {list1.width, list2.width}, {list1.height, list2.height}, {list1.count, list2.count}};
  const std::vector<DisplacementRange> ranges = settle_ranges(sizes, args.range);
  const VolumePlan plan = {plan_axis(sizes[0], ranges[0]), plan_axis(sizes[1], ranges[1]),
                           plan_axis(sizes[2], ranges[2])};
  const StackWindow first = {list1,        plan.x.first1, plan.y.first1, plan.z.first1,
                             plan.x.size1, plan.y.size1,  plan.z.size1};
  const StackWindow second = {list2,        plan.x.first2, plan.y.first2, plan.z.first2,
                              plan.x.size2, plan.y.size2,  plan.z.size2};

  SliceBuffer slice = allocate_slice_buffer(plan);
  AxisTables tables;
  const TransformLengths lengths = {build_axis_table(plan.x, tables.x), build_axis_table(plan.y, tables.y),
                                    build_axis_table(plan.z, tables.z)};
  const VolumeTables volume_tables = {tables.x.data(), tables.y.data(), tables.z.data()};
  const WindowSizes sizes1 = {plan.x.size1, plan.y.size1, plan.z.size1};
  const WindowSizes sizes2 = {plan.x.size2, plan.y.size2, plan.z.size2};
  const BoxFactorTables factors = make_box_factor_tables(lengths, sizes1, sizes2, volume_tables);
  DiskBuffers buffers = allocate_disk_buffers(lengths.x, lengths.y, lengths.z);
  const PlaneFamily family1 = make_plane_family(args.tmp1, '1', lengths.z);
  const PlaneFamily family2 = make_plane_family(args.tmp2, '2', lengths.z);
  lock_plane_directories(family1, family2);

  plane_pass(first, second, slice, lengths, tables, buffers, family1, family2);
  spectral_pass(family1, family2, lengths, sizes1, sizes2, volume_tables, factors, buffers);
  output_pass(plan, lengths, tables, buffers, family1);
  return finish_output();
}
