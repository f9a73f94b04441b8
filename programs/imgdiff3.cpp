// imgdiff3: the difference of two image stacks, the second placed at one
// displacement, over their overlap, written as one image per overlapping
// slice with the mapping of each printed.
#include <cstdint>
#include <vector>

#include "common/allocate.h"
#include "common/fatal.h"
#include "common/messages.h"
#include "common/output.h"
#include "common/progress.h"
#include "common/row_table.h"
#include "imagelib/image_list.h"
#include "imagelib/window_slice.h"
#include "imagemath/code_plane.h"
#include "imagemath/derived_images.h"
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

// The working memory of one slice: the differences of the two stacks'
// windows (the first window's values, the second's subtracted from them) and
// the image derived from them.
struct SliceSlot {
  RowTable<double> differences;
  DerivedImage image;
};

SliceSlot allocate_slice_slot(const AxisOverlap& ox, const AxisOverlap& oy) {
  SliceSlot slot;
  slot.differences = allocate_row_table<double>(oy.length, ox.length, memory_allocation_error);
  return slot;
}

// The input images slice t reads: entry start1 + t of the first stack and
// start2 + t of the second.
InputReads slice_reads(const ImageList& first, const ImageList& second, const AxisOverlap& oz) {
  InputReads reads;
  for (std::int32_t t = 0; t < oz.length; ++t) {
    note_input_read(reads, first.entries[oz.start1 + t].path, t);
    note_input_read(reads, second.entries[oz.start2 + t].path, t);
  }
  return reads;
}

}  // namespace

int main(int argc, char** argv) {
  const Arguments arguments = parse_arguments(argc, argv);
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
  const DerivedImages output{.mapping = mapping,
                             .path = arguments.output_directory,
                             .stack = true,
                             .pages = stack_in_one_file(arguments.output_directory),
                             .digits = slice_name_digits(oz.length - 1),
                             .reported = true,
                             .counts_progress = true};
  // A slot per slice in flight: a table of doubles, the encoded image and the
  // images read.
  const std::uint64_t read_bytes = std::uint64_t(first.width) * std::uint64_t(first.height) *
                                       std::uint64_t(bytes_per_held_sample(first.holding)) +
                                   std::uint64_t(second.width) * std::uint64_t(second.height) *
                                       std::uint64_t(bytes_per_held_sample(second.holding));
  std::vector<SliceSlot> slots = allocate_derived_slots<SliceSlot>(
      static_cast<std::size_t>(oz.length),
      derived_slot_bytes(std::uint64_t(ox.length) * std::uint64_t(oy.length), sizeof(double),
                         read_bytes));
  slots.front() = allocate_slice_slot(ox, oy);

  refuse_overwriting_unread_inputs(slice_reads(first, second, oz), output);
  progress_phase("differences", static_cast<std::uint64_t>(oz.length));
  // Slices are read, differenced and encoded a few per thread at once, then
  // stored and reported in slice order.
  write_derived_stack(
      output, static_cast<std::size_t>(oz.length), slots, [&](std::size_t t, SliceSlot& slot) {
        if (slot.differences.rows.empty()) slot = allocate_slice_slot(ox, oy);
        const std::int32_t z = static_cast<std::int32_t>(t);
        load_window_slice(first.entries[oz.start1 + z], ox.start1, oy.start1, ox.length, oy.length,
                          slot.differences.rows);
        subtract_window_slice(second.entries[oz.start2 + z], ox.start2, oy.start2, ox.length,
                              oy.length, slot.differences.rows);
        const auto difference = [&](std::int32_t x, std::int32_t y) {
          return slot.differences.rows[y][x];
        };
        derive_image(output, z, ox.length, oy.length, difference, false, slot.image);
      });
  return finish_output();
}
