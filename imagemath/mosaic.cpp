#include "imagemath/mosaic.h"

#include <algorithm>
#include <limits>
#include <span>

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
#include "imagemath/grid_cell.h"
#include "imagemath/overwrite_check.h"

namespace gridshift {

namespace {

constexpr int group_size = 5;

// ---- Reading placements from a stream ----

bool is_token_separator(int c) { return c == ' ' || c == '\t' || c == '\n'; }

// The NBS token of a stack placement; false at the end of input or when the
// token grows beyond max_nbs_token characters, and then nothing of it is
// taken.
bool read_nbs_token(TextInput& in, std::string& token) {
  std::size_t at = 0;
  while (is_token_separator(peek_byte(in, at))) ++at;
  take_bytes(in, at);
  if (peek_byte(in) == EOF) return false;
  token.clear();
  int quote = 0;  // the character that closes the open quoted part, or 0
  at = 0;
  for (int c = peek_byte(in); c != EOF; c = peek_byte(in, ++at)) {
    if (quote != 0) {
      if (c == quote) {
        quote = 0;
      } else {
        token.push_back(static_cast<char>(c));
      }
    } else if (is_token_separator(c)) {
      break;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else {
      token.push_back(static_cast<char>(c));
    }
    if (token.size() > max_nbs_token) return false;
  }
  take_bytes(in, at);
  return true;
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
    while (read_stack_placement(in, text)) {
      placements.push_back(
          stack_placement(text.directory.c_str(), text.nbs.c_str(), text.dx, text.dy, text.dz));
    }
  } else {
    ImagePlacementText text;
    while (read_image_placement(in, text)) {
      placements.push_back(image_placement(text.path, text.base, text.step, text.dx, text.dy));
    }
  }
  warn_if_unread(in, "standard input");
  if (placements.empty()) fatal("no image.");
  return placements;
}

// ---- The cell plane ----

// One plane of cells, the sums and counts of one output image.
struct CellPlane {
  std::int32_t width = 0;
  std::int32_t height = 0;
  RowTable<GridCell> cells;
};

CellPlane allocate_cell_plane(const GridArea& area) {
  const std::int64_t width = area.high[0] - area.low[0] + 1;
  const std::int64_t height = area.high[1] - area.low[1] + 1;
  constexpr std::int64_t largest_size = std::numeric_limits<std::int32_t>::max();
  if (width > largest_size || height > largest_size) fatal(memory_allocation_error);
  CellPlane plane;
  plane.width = static_cast<std::int32_t>(width);
  plane.height = static_cast<std::int32_t>(height);
  plane.cells = allocate_row_table<GridCell>(plane.height, plane.width, memory_allocation_error);
  return plane;
}

// The image rows r_begin .. r_end - 1 and columns c_begin .. c_end - 1 that
// fall inside the plane; (ox, oy) is the image's origin in plane coordinates.
struct ImageInPlane {
  std::int64_t ox, oy;
  std::int64_t r_begin, r_end;
  std::int64_t c_begin, c_end;
};

ImageInPlane image_in_plane(const CellPlane& plane, const SampleImage& image, std::int64_t ox,
                            std::int64_t oy) {
  return {ox,
          oy,
          std::max<std::int64_t>(-oy, 0),
          std::min<std::int64_t>(image.height, plane.height - oy),
          std::max<std::int64_t>(-ox, 0),
          std::min<std::int64_t>(image.width, plane.width - ox)};
}

// Adds the part of the image inside the plane to its cells, the image held
// as `holding`.
template <SampleHolding holding>
void add_held_image(CellPlane& plane, const SampleImage& image, const ImageEntry& entry,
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

void add_image(CellPlane& plane, const SampleImage& image, const ImageEntry& entry,
               const ImageInPlane& part, bool skip_zero_samples) {
  switch (image.holding) {
    case SampleHolding::u16:
      add_held_image<SampleHolding::u16>(plane, image, entry, part, skip_zero_samples);
      break;
    case SampleHolding::f32:
      add_held_image<SampleHolding::f32>(plane, image, entry, part, skip_zero_samples);
      break;
    case SampleHolding::f64:
      add_held_image<SampleHolding::f64>(plane, image, entry, part, skip_zero_samples);
      break;
  }
}

// The image of placement p that lies in grid slice z, or null.
const ImageEntry* entry_in_slice(const Placement& placement, std::int64_t z) {
  const std::int64_t k = z - placement.dz;
  if (k < 0 || k >= static_cast<std::int64_t>(placement.images.size())) return nullptr;
  return &placement.images[static_cast<std::size_t>(k)];
}

// Clears the plane and adds every placement's image of grid slice z, reading
// each image whole and releasing it before the next.
void compose_slice(CellPlane& plane, const std::vector<Placement>& placements, const GridArea& area,
                   std::int64_t z, bool skip_zero_samples) {
  std::fill(plane.cells.values.begin(), plane.cells.values.end(), GridCell{});
  for (const Placement& placement : placements) {
    progress_advance(1);
    const ImageEntry* entry = entry_in_slice(placement, z);
    if (entry == nullptr) continue;
    const SampleImage image = read_tiff(*entry, KindsTaken::any);
    const ImageInPlane part =
        image_in_plane(plane, image, placement.dx - area.low[0], placement.dy - area.low[1]);
    add_image(plane, image, *entry, part, skip_zero_samples);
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
void compose_slice_on_all_threads(CellPlane& plane, const std::vector<Placement>& placements,
                                  const GridArea& area, std::int64_t z, bool skip_zero_samples) {
  struct ImageSlot {
    SampleImage image;
  };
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
        const ImageEntry* entry = entry_in_slice(placements[p], z);
        if (entry == nullptr) return;
        const SampleImage image = std::move(slot.image);
        const ImageInPlane part = image_in_plane(plane, image, placements[p].dx - area.low[0],
                                                 placements[p].dy - area.low[1]);
        add_image(plane, image, *entry, part, skip_zero_samples);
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
void compose_stack(const Composite& composite, const DerivedImages& output) {
  struct SliceSlot {
    CellPlane plane;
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
      derived_slot_bytes(cells, sizeof(GridCell), largest_image_bytes(composite.placements)));
  slots.front().plane = allocate_cell_plane(area);
  refuse_overwriting_unread_inputs(placement_reads(composite.placements, area), output);
  progress_phase("compositing", static_cast<std::uint64_t>(depth) * composite.placements.size());
  write_derived_stack(
      output, static_cast<std::size_t>(depth), slots, [&](std::size_t a, SliceSlot& slot) {
        if (slot.plane.cells.rows.empty()) slot.plane = allocate_cell_plane(area);
        const CellPlane& plane = slot.plane;
        compose_slice(slot.plane, composite.placements, area,
                      area.low[2] + static_cast<std::int64_t>(a), composite.skip_zero_samples);
        const auto value_at = [&](std::int32_t x, std::int32_t y) {
          return cell_mean(plane.cells.rows[y][x], composite.none);
        };
        derive_image(output, static_cast<std::int64_t>(a), plane.width, plane.height, value_at,
                     false, slot.image);
      });
}

// The one output image of an area one slice deep: its images read on all
// threads, the range and the strips too.
void compose_single_image(const Composite& composite, const DerivedImages& output) {
  CellPlane plane = allocate_cell_plane(composite.area);
  refuse_overwriting_unread_inputs(placement_reads(composite.placements, composite.area), output);
  progress_phase("compositing", composite.placements.size());
  compose_slice_on_all_threads(plane, composite.placements, composite.area, composite.area.low[2],
                               composite.skip_zero_samples);
  const auto value_at = [&](std::int32_t x, std::int32_t y) {
    return cell_mean(plane.cells.rows[y][x], composite.none);
  };
  write_derived_image(output, 0, plane.width, plane.height, value_at);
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

bool read_stack_placement(TextInput& in, StackPlacementText& placement) {
  return scan_word(in, placement.directory) && read_nbs_token(in, placement.nbs) &&
         scan_int(in, placement.dx) && scan_int(in, placement.dy) && scan_int(in, placement.dz);
}

bool read_image_placement(TextInput& in, ImagePlacementText& placement) {
  return scan_word(in, placement.path) && scan_real(in, placement.base) &&
         scan_real(in, placement.step) && scan_int(in, placement.dx) && scan_int(in, placement.dy);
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

void write_composite(const Composite& composite, const DerivedImages& output) {
  if (area_depth(composite.area) == 1) {
    compose_single_image(composite, output);
  } else {
    compose_stack(composite, output);
  }
}

}  // namespace gridshift
