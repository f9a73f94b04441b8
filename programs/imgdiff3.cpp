// imgdiff3: the difference of two image stacks, the second placed at one
// displacement, over their overlap, written as one image per overlapping
// slice with the mapping of each printed.
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "common/allocate.h"
#include "common/fatal.h"
#include "common/messages.h"
#include "common/output.h"
#include "common/progress.h"
#include "common/row_table.h"
#include "imagelib/image_list.h"
#include "imagelib/tiff_writer.h"
#include "imagelib/window_slice.h"
#include "imagemath/code_plane.h"
#include "imagemath/difference.h"
#include "imagemath/overwrite_check.h"
#include "imagemath/slice_names.h"

using namespace gridshift;

namespace {

struct Arguments {
  const char* directory1;
  const char* nbs1;
  const char* directory2;
  const char* nbs2;
  const char* displacement[3];  // Dx Dy Dz
  const char* base;             // null unless base and step are given
  const char* step;
  const char* bps;
  const char* output_directory;
};

Arguments parse_arguments(int argc, char** argv) {
  if (argc != 10 && argc != 12) {
    fatal("usage : imgdiff3 dir1 NBS1 dir2 NBS2 Dx Dy Dz {base step} BPS directory");
  }
  const bool mapping_given = argc == 12;
  return {argv[1],
          argv[2],
          argv[3],
          argv[4],
          {argv[5], argv[6], argv[7]},
          mapping_given ? argv[8] : nullptr,
          mapping_given ? argv[9] : nullptr,
          argv[argc - 2],
          argv[argc - 1]};
}

// The codes of a slice go over the first table's rows: the code of column x
// takes bytes 2x and 2x + 1 of its row, inside the double of a column that is
// already consumed when the code is stored.
std::vector<std::uint16_t*> code_rows_over(const RowTable<double>& table) {
  std::vector<std::uint16_t*> rows =
      allocate_or_fatal<std::uint16_t*>(table.rows.size(), memory_allocation_error);
  for (std::size_t y = 0; y < rows.size(); ++y) {
    rows[y] = reinterpret_cast<std::uint16_t*>(table.rows[y]);
  }
  return rows;
}

// Ends the run before anything is written when an output slice would replace
// an input image that a later slice still reads (slice t reads entry
// start1 + t of the first stack and start2 + t of the second).
void refuse_overwriting_unread_inputs(const ImageList& first, const ImageList& second,
                                      const AxisOverlap& oz, const std::string& directory,
                                      int digits) {
  InputReads reads;
  for (std::int32_t t = 0; t < oz.length; ++t) {
    note_input_read(reads, first.entries[oz.start1 + t].path, t);
    note_input_read(reads, second.entries[oz.start2 + t].path, t);
  }
  for (std::int32_t t = 0; t < reads.latest; ++t) {
    refuse_early_overwrite(reads, slice_path(directory, slice_name(t, digits)), t);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Arguments arguments = parse_arguments(argc, argv);
  const std::string directory = arguments.output_directory;
  progress_phase("reading the image lists", 0);
  const ImageList first = load_image_list(arguments.directory1, arguments.nbs1);
  const ImageList second = load_image_list(arguments.directory2, arguments.nbs2);

  const AxisSizes x_sizes{first.width, second.width};
  const AxisSizes y_sizes{first.height, second.height};
  const AxisSizes z_sizes{first.count, second.count};
  const std::int32_t dx = read_displacement(arguments.displacement[0], x_sizes);
  const std::int32_t dy = read_displacement(arguments.displacement[1], y_sizes);
  const std::int32_t dz = read_displacement(arguments.displacement[2], z_sizes);
  const OutputMapping mapping =
      settle_output_mapping(arguments.bps, arguments.base, arguments.step);

  const AxisOverlap ox = axis_overlap(x_sizes, dx);
  const AxisOverlap oy = axis_overlap(y_sizes, dy);
  const AxisOverlap oz = axis_overlap(z_sizes, dz);
  // The values of each stack's window of the current slice, reused for every slice.
  const RowTable<double> first_values =
      allocate_row_table<double>(oy.length, ox.length, memory_allocation_error);
  const RowTable<double> second_values =
      allocate_row_table<double>(oy.length, ox.length, memory_allocation_error);
  const std::vector<std::uint16_t*> code_rows = code_rows_over(first_values);
  const int digits = slice_name_digits(oz.length - 1);

  const auto difference = [&](std::int32_t x, std::int32_t y) {
    return first_values.rows[y][x] - second_values.rows[y][x];
  };
  refuse_overwriting_unread_inputs(first, second, oz, directory, digits);
  progress_phase("differences", static_cast<std::uint64_t>(oz.length));
  for (std::int32_t t = 0; t < oz.length; ++t) {
    load_window_slice(first.entries[oz.start1 + t], ox.start1, oy.start1, ox.length, oy.length,
                      first_values.rows);
    load_window_slice(second.entries[oz.start2 + t], ox.start2, oy.start2, ox.length, oy.length,
                      second_values.rows);
    const ValueRange range = plane_range(ox.length, oy.length, difference);
    const ValueEncoding encoding = encoding_for_plane(mapping, range);
    const std::string name = slice_name(t, digits);
    encode_plane(encoding, ox.length, oy.length, difference, code_rows);
    write_tiff(slice_path(directory, name).c_str(), ox.length, oy.length, mapping.bits, code_rows);
    progress_advance(1);
    // Printed once the image is in place, so a run that stops part-way has
    // told the mapping of every image it finished.
    const ProgressPause pause(PhaseStream::writes_output);
    print_stack_report(name.c_str(), range.smallest, range.largest, encoding);
    std::fflush(stdout);
  }
  return finish_output();
}
