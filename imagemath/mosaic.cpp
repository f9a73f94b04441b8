#include "imagemath/mosaic.h"

#include <algorithm>
#include <limits>
#include <span>
#include <type_traits>

#include "common/allocate.h"
#include "common/fatal.h"
#include "common/messages.h"
#include "common/numbers.h"
#include "common/ordered_pipeline.h"
#include "common/progress.h"
#include "common/row_table.h"
#include "common/text_input.h"
#include "imagelib/tiff_reader.h"
#include "imagemath/derived_images.h"
#include "imagemath/feathering.h"
#include "imagemath/grid_cell.h"
#include "imagemath/overwrite_check.h"
#include "placement/placement_lines.h"

namespace gridshift {

namespace {

constexpr int group_size = 5;
constexpr std::string_view standard_input = "standard input";

// ---- Reading placements from a stream ----

// The first word at the input's position (after white space), not taken.
std::string peek_word(TextInput& in) {
  skip_white_space(in);
  std::string word;
  for (int c = peek_byte(in); c != EOF && !is_white_space(static_cast<char>(c));
       c = peek_byte(in, word.size())) {
    word.push_back(static_cast<char>(c));
  }
  return word;
}

// Reads placements with read(in, text) and hands each to take until one
// cannot be read completely; then names the text left in a warning. When
// the end of input cut the last placement short, nothing is left after it:
// the warning names that placement's first word, on its line.
template <typename Text, typename Read, typename Take>
void read_placements_until_incomplete(TextInput& in, Text& text, const Read& read,
                                      const Take& take) {
  for (;;) {
    const std::string first_word = peek_word(in);
    const std::int64_t line = in.line;
    if (!read(in, text)) {
      skip_white_space(in);
      if (peek_byte(in) == EOF && !first_word.empty()) {
        warn_unread_word(standard_input, first_word, line);
      } else {
        warn_if_unread(in, standard_input);
      }
      return;
    }
    take(text);
  }
}

// ---- Taking the placements ----

Placement stack_placement(const char* directory, const char* nbs, std::int32_t dx, std::int32_t dy,
                          std::int32_t dz) {
  ImageList list = load_image_list(directory, nbs);
  return {std::move(list.entries), list.width, list.height, dx, dy, dz, list.holding};
}

Placement image_placement(const std::string& path, double base, double step, std::int32_t dx,
                          std::int32_t dy) {
  const TiffHeader header = read_tiff_header(path);
  return {{ImageEntry{path, base, step}},          header.width, header.height, dx, dy, 0,
          holding_of({header.format, header.bits})};
}

Placement placement_from_group(char* const* group, int axes) {
  if (axes == 3) {
    return stack_placement(group[0], group[1], read_int(group[2]), read_int(group[3]),
                           read_int(group[4]));
  }
  return image_placement(group[0], read_real(group[1]), read_real(group[2]), read_int(group[3]),
                         read_int(group[4]));
}

// Placements of standard input, each stack's list loaded as soon as its line
// is read, until one cannot be read completely; text left after that point
// is named in a warning.
std::vector<Placement> placements_from_input(int axes) {
  std::vector<Placement> placements;
  TextInput in = text_input(stdin);
  if (axes == 3) {
    StackPlacementText text;
    read_placements_until_incomplete(
        in, text, read_stack_placement, [&](const StackPlacementText& t) {
          placements.push_back(
              stack_placement(t.directory.c_str(), t.nbs.c_str(), t.dx, t.dy, t.dz));
        });
  } else {
    ImagePlacementText text;
    read_placements_until_incomplete(
        in, text, read_image_placement, [&](const ImagePlacementText& t) {
          placements.push_back(image_placement(t.path, t.base, t.step, t.dx, t.dy));
        });
  }
  if (placements.empty()) fatal("no image.");
  return placements;
}

// ---- The cell plane ----

// One plane of cells, the sums and counts (GridCell) or weights
// (WeightedCell) of one output image.
template <typename Cell>
struct CellPlane {
  std::int32_t width = 0;
  std::int32_t height = 0;
  RowTable<Cell> cells;
};

template <typename Cell>
CellPlane<Cell> allocate_cell_plane(const GridArea& area) {
  const std::int64_t width = area.high[0] - area.low[0] + 1;
  const std::int64_t height = area.high[1] - area.low[1] + 1;
  constexpr std::int64_t largest_size = std::numeric_limits<std::int32_t>::max();
  if (width > largest_size || height > largest_size) fatal(memory_allocation_error);
  CellPlane<Cell> plane;
  plane.width = static_cast<std::int32_t>(width);
  plane.height = static_cast<std::int32_t>(height);
  plane.cells = allocate_row_table<Cell>(plane.height, plane.width, memory_allocation_error);
  return plane;
}

// The value of a cell of the plain mean.
inline double cell_value(const GridCell& cell, double none) { return cell_mean(cell, none); }

// The image rows r_begin .. r_end - 1 and columns c_begin .. c_end - 1 that
// fall inside the plane; (ox, oy) is the image's origin in plane coordinates.
struct ImageInPlane {
  std::int64_t ox, oy;
  std::int64_t r_begin, r_end;
  std::int64_t c_begin, c_end;
};

template <typename Cell>
ImageInPlane image_in_plane(const CellPlane<Cell>& plane, const SampleImage& image, std::int64_t ox,
                            std::int64_t oy) {
  return {ox,
          oy,
          std::max<std::int64_t>(-oy, 0),
          std::min<std::int64_t>(image.height, plane.height - oy),
          std::max<std::int64_t>(-ox, 0),
          std::min<std::int64_t>(image.width, plane.width - ox)};
}

// Adds the part of the image inside the plane to its cells, the image held
// as `holding`; with skip_zero_samples a sample of no data (holds_no_data)
// adds nothing.
template <SampleHolding holding>
void add_image(CellPlane<GridCell>& plane, const SampleImage& image, const ImageEntry& entry,
               const ImageInPlane& part, bool skip_zero_samples) {
  for (std::int64_t r = part.r_begin; r < part.r_end; ++r) {
    const HeldElement<holding>* samples = image.row_of<holding>(static_cast<std::int32_t>(r));
    GridCell* cells = plane.cells.rows[part.oy + r];
    for (std::int64_t c = part.c_begin; c < part.c_end; ++c) {
      const HeldElement<holding> s = samples[c];
      if (skip_zero_samples && holds_no_data(s)) continue;
      GridCell& cell = cells[part.ox + c];
      cell.count += 1;
      cell.sum += static_cast<double>(s) * entry.step + entry.base;
    }
  }
}

// The same with every sample weighted by its distance to the border of its
// stack (feathering.h); slice_weight is d(k, N) of the image's slice.
template <SampleHolding holding>
void add_image(CellPlane<WeightedCell>& plane, const SampleImage& image, const ImageEntry& entry,
               const ImageInPlane& part, bool skip_zero_samples, double slice_weight) {
  for (std::int64_t r = part.r_begin; r < part.r_end; ++r) {
    const HeldElement<holding>* samples = image.row_of<holding>(static_cast<std::int32_t>(r));
    WeightedCell* cells = plane.cells.rows[part.oy + r];
    const double row_weight = slice_weight * border_distance(r, image.height);
    for (std::int64_t c = part.c_begin; c < part.c_end; ++c) {
      const HeldElement<holding> s = samples[c];
      if (skip_zero_samples && holds_no_data(s)) continue;
      const double weight = row_weight * border_distance(c, image.width);
      WeightedCell& cell = cells[part.ox + c];
      cell.weight += weight;
      cell.sum += weight * (static_cast<double>(s) * entry.step + entry.base);
    }
  }
}

// The index of the image of a placement that lies in grid slice z, or -1.
std::int64_t image_in_slice(const Placement& placement, std::int64_t z) {
  const std::int64_t k = z - placement.dz;
  return k >= 0 && k < static_cast<std::int64_t>(placement.images.size()) ? k : -1;
}

// Adds the placement's image of grid slice z (read whole) to the plane, the
// image held as `holding`.
// REQUIRES: the placement has an image in slice z.
template <SampleHolding holding, typename Cell>
void add_held_slice_image(CellPlane<Cell>& plane, const Composite& composite,
                          const Placement& placement, std::int64_t z, const SampleImage& image) {
  const std::int64_t k = image_in_slice(placement, z);
  const ImageEntry& entry = placement.images[static_cast<std::size_t>(k)];
  const ImageInPlane part = image_in_plane(plane, image, placement.dx - composite.area.low[0],
                                           placement.dy - composite.area.low[1]);
  if constexpr (std::is_same_v<Cell, WeightedCell>) {
    const auto count = static_cast<std::int64_t>(placement.images.size());
    add_image<holding>(plane, image, entry, part, composite.skip_zero_samples,
                       border_distance(k, count));
  } else {
    add_image<holding>(plane, image, entry, part, composite.skip_zero_samples);
  }
}

template <typename Cell>
void add_slice_image(CellPlane<Cell>& plane, const Composite& composite, const Placement& placement,
                     std::int64_t z, const SampleImage& image) {
  switch (image.holding) {
    case SampleHolding::u16:
      add_held_slice_image<SampleHolding::u16>(plane, composite, placement, z, image);
      break;
    case SampleHolding::f32:
      add_held_slice_image<SampleHolding::f32>(plane, composite, placement, z, image);
      break;
    case SampleHolding::f64:
      add_held_slice_image<SampleHolding::f64>(plane, composite, placement, z, image);
      break;
  }
}

// Clears the plane and adds every placement's image of grid slice z, reading
// each image whole and releasing it before the next.
template <typename Cell>
void compose_slice(CellPlane<Cell>& plane, const Composite& composite, std::int64_t z) {
  std::fill(plane.cells.values.begin(), plane.cells.values.end(), Cell{});
  for (const Placement& placement : composite.placements) {
    progress_advance(1);
    const ImageEntry* entry = entry_in_slice(placement, z);
    if (entry == nullptr) continue;
    add_slice_image(plane, composite, placement, z, read_tiff(*entry, KindsTaken::any));
  }
}

// The samples of the largest image placed (the memory one image read takes).
std::uint64_t largest_image_bytes(const std::vector<Placement>& placements) {
  std::uint64_t largest = 0;
  for (const Placement& placement : placements) {
    largest = std::max<std::uint64_t>(largest, std::uint64_t(placement.width) *
                                                   std::uint64_t(placement.height) *
                                                   bytes_per_held_sample(placement.holding));
  }
  return largest;
}

// The same on all threads, for a single output image (the plane as
// allocated, every cell empty): the images are read a few per thread at
// once and added as each one's turn comes, in placement order, so every cell
// sums its values in the order compose_slice does.
template <typename Cell>
void compose_slice_on_all_threads(CellPlane<Cell>& plane, const Composite& composite,
                                  std::int64_t z) {
  struct ImageSlot {
    SampleImage image;
  };
  const std::vector<Placement>& placements = composite.placements;
  std::vector<ImageSlot> slots =
      allocate_slots<ImageSlot>(slots_wanted(placements.size(), largest_image_bytes(placements)));
  run_in_order_in_slots(
      placements.size(), slots,
      [&](std::size_t p, ImageSlot& slot) {
        progress_advance(1);
        slot.image = SampleImage{};
        if (const ImageEntry* entry = entry_in_slice(placements[p], z)) {
          slot.image = read_tiff(*entry, KindsTaken::any);
        }
      },
      [&](std::size_t p, ImageSlot& slot) {
        if (entry_in_slice(placements[p], z) == nullptr) return;
        const SampleImage image = std::move(slot.image);
        add_slice_image(plane, composite, placements[p], z, image);
      });
}

// The input images each area slice a reads: image dz + k of a placement is
// read for slice dz + k - z1 (z1 the area's first slice).
InputReads placement_reads(const std::vector<Placement>& placements, const GridArea& area) {
  const std::int64_t depth = area_depth(area);
  InputReads reads;
  for (const Placement& placement : placements) {
    for (std::size_t k = 0; k < placement.images.size(); ++k) {
      const std::int64_t a = placement.dz + static_cast<std::int64_t>(k) - area.low[2];
      if (a >= 0 && a < depth) note_input_read(reads, placement.images[k].path, a);
    }
  }
  return reads;
}

// ---- Composing and writing ----

// Every slice of the area: a few slices per thread composed, ranged and
// encoded at once, each in a plane of its own, then stored and reported in
// slice order.
template <typename Cell>
void compose_stack(const Composite& composite, const DerivedImages& output) {
  struct SliceSlot {
    CellPlane<Cell> plane;
    DerivedImage image;
  };
  const GridArea& area = composite.area;
  const std::int64_t depth = area_depth(area);
  // A slot holds a plane of cells, its encoded image and, while a slice is
  // composed, one image read.
  const std::uint64_t cells =
      std::uint64_t(area.high[0] - area.low[0] + 1) * std::uint64_t(area.high[1] - area.low[1] + 1);
  std::vector<SliceSlot> slots = allocate_derived_slots<SliceSlot>(
      static_cast<std::size_t>(depth),
      derived_slot_bytes(cells, sizeof(Cell), largest_image_bytes(composite.placements)));
  slots.front().plane = allocate_cell_plane<Cell>(area);
  refuse_overwriting_unread_inputs(placement_reads(composite.placements, area), output);
  progress_phase("compositing", static_cast<std::uint64_t>(depth) * composite.placements.size());
  write_derived_stack(
      output, static_cast<std::size_t>(depth), slots, [&](std::size_t a, SliceSlot& slot) {
        if (slot.plane.cells.rows.empty()) slot.plane = allocate_cell_plane<Cell>(area);
        const CellPlane<Cell>& plane = slot.plane;
        compose_slice(slot.plane, composite, area.low[2] + static_cast<std::int64_t>(a));
        const auto value_at = [&](std::int32_t x, std::int32_t y) {
          return cell_value(plane.cells.rows[y][x], composite.none);
        };
        derive_image(output, static_cast<std::int64_t>(a), plane.width, plane.height, value_at,
                     false, slot.image);
      });
}

// The one output image of an area one slice deep: its images read on all
// threads, the range and the strips too.
template <typename Cell>
void compose_single_image(const Composite& composite, const DerivedImages& output) {
  CellPlane<Cell> plane = allocate_cell_plane<Cell>(composite.area);
  refuse_overwriting_unread_inputs(placement_reads(composite.placements, composite.area), output);
  progress_phase("compositing", composite.placements.size());
  compose_slice_on_all_threads(plane, composite, composite.area.low[2]);
  const auto value_at = [&](std::int32_t x, std::int32_t y) {
    return cell_value(plane.cells.rows[y][x], composite.none);
  };
  write_derived_image(output, 0, plane.width, plane.height, value_at);
}

template <typename Cell>
void compose_and_write(const Composite& composite, const DerivedImages& output) {
  if (area_depth(composite.area) == 1) {
    compose_single_image<Cell>(composite, output);
  } else {
    compose_stack<Cell>(composite, output);
  }
}

}  // namespace

ArgumentSplit split_mosaic_arguments(int argument_count, int axes, std::string_view usage) {
  const int area_arguments = 2 * axes;
  const auto is_longer_tail = [&](int r) {
    return r == 5 || r == 3 + area_arguments || r == 5 + area_arguments;
  };
  ArgumentSplit split{0, argument_count};
  while (split.tail > 3 && !is_longer_tail(split.tail)) {
    ++split.groups;
    split.tail -= group_size;
  }
  if (split.tail < 3) fatal(usage);
  return split;
}

GridArea bounding_box(const std::vector<Placement>& placements) {
  GridArea box{};
  bool first = true;
  for (const Placement& p : placements) {
    const std::int64_t low[3] = {p.dx, p.dy, p.dz};
    const std::int64_t sizes[3] = {p.width, p.height, static_cast<std::int64_t>(p.images.size())};
    for (int axis = 0; axis < 3; ++axis) {
      const std::int64_t high = low[axis] + sizes[axis] - 1;
      box.low[axis] = first ? low[axis] : std::min(box.low[axis], low[axis]);
      box.high[axis] = first ? high : std::max(box.high[axis], high);
    }
    first = false;
  }
  return box;
}

GridArea read_area(const GridArea& box, char* const* bounds, int axes) {
  GridArea area = box;
  for (int axis = 0; axis < axes; ++axis) {
    const std::int64_t low = read_int(bounds[axis]);
    const std::int64_t high = read_int(bounds[axis + axes]);
    if (high < low || low > box.high[axis] || high < box.low[axis]) fatal("bad area.");
    area.low[axis] = low;
    area.high[axis] = high;
  }
  return area;
}

MosaicArguments parse_mosaic_arguments(int argc, char** argv, int axes, std::string_view usage) {
  const ArgumentSplit split = split_mosaic_arguments(argc - 1, axes, usage);
  const int area_count = 2 * axes;
  const bool area_given = split.tail >= 3 + area_count;
  const bool mapping_given = split.tail - (area_given ? area_count : 0) == 5;
  char* const* tail = argv + 1 + group_size * split.groups;
  MosaicArguments arguments;
  arguments.groups = argv + 1;
  arguments.group_count = split.groups;
  arguments.none = tail[0];
  arguments.base = mapping_given ? tail[1] : nullptr;
  arguments.step = mapping_given ? tail[2] : nullptr;
  arguments.bps = tail[mapping_given ? 3 : 1];
  arguments.area = area_given ? tail + (mapping_given ? 4 : 2) : nullptr;
  arguments.output = argv[argc - 1];
  return arguments;
}

std::vector<Placement> take_placements(const MosaicArguments& arguments, int axes) {
  if (arguments.group_count == 0) return placements_from_input(axes);
  std::vector<Placement> placements;
  for (int g = 0; g < arguments.group_count; ++g) {
    placements.push_back(placement_from_group(arguments.groups + g * group_size, axes));
  }
  return placements;
}

std::int64_t area_depth(const GridArea& area) { return area.high[2] - area.low[2] + 1; }

const ImageEntry* entry_in_slice(const Placement& placement, std::int64_t z) {
  const std::int64_t k = image_in_slice(placement, z);
  return k < 0 ? nullptr : &placement.images[static_cast<std::size_t>(k)];
}

void write_composite(const Composite& composite, const DerivedImages& output) {
  if (composite.feathered) {
    compose_and_write<WeightedCell>(composite, output);
  } else {
    compose_and_write<GridCell>(composite, output);
  }
}

}  // namespace gridshift
