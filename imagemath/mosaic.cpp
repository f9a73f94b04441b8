#include "imagemath/mosaic.h"

#include <algorithm>
#include <limits>
#include <span>

#include "common/allocate.h"
#include "common/fatal.h"
#include "common/messages.h"
#include "common/numbers.h"
#include "common/ordered_pipeline.h"
#include "common/output.h"
#include "common/progress.h"
#include "common/row_table.h"
#include "common/text_input.h"
#include "common/threads.h"
#include "imagelib/tiff_reader.h"
#include "imagelib/tiff_writer.h"
#include "imagemath/code_plane.h"
#include "imagemath/grid_cell.h"
#include "imagemath/overwrite_check.h"
#include "imagemath/slice_names.h"

namespace gridshift {

namespace {

// The two stack tools print the same usage text.
constexpr char stack_usage[] =
    "usage : mosaic3 {(dir[1] NBS[1] Dx[1] Dy[1] Dz[1]) ...\n"
    "                (dir[N] NBS[N] Dx[N] Dy[N] Dz[N])}\n"
    "               none {base step} BPS {x1 y1 z1 x2 y2 z2} dir";
constexpr char image_usage[] =
    "usage : mosaic2 {(TIFF[1] base[1] step[1] Dx[1] Dy[1]) ...\n"
    "                (TIFF[N] base[N] step[N] Dx[N] Dy[N])}\n"
    "               none {base step} BPS {x1 y1 x2 y2} TIFF";

}  // namespace

const MosaicTool mosaic3_tool{3, false, stack_usage};
const MosaicTool mosaic3_mask_tool{3, true, stack_usage};
const MosaicTool mosaic2_all_tool{2, false, image_usage};

namespace {

constexpr int group_size = 5;

// ---- Taking the placements ----

Placement stack_placement(const char* directory, const char* nbs, std::int32_t dx, std::int32_t dy,
                          std::int32_t dz) {
  ImageList list = load_image_list(directory, nbs);
  return {std::move(list.entries), list.width, list.height, dx, dy, dz};
}

Placement image_placement(const std::string& path, double base, double step, std::int32_t dx,
                          std::int32_t dy) {
  const TiffHeader header = read_tiff_header(path);
  return {{ImageEntry{path, base, step}}, header.width, header.height, dx, dy, 0};
}

Placement placement_from_group(char* const* group, const MosaicTool& tool) {
  if (tool.axes == 3) {
    ImageList list = load_image_list(group[0], group[1]);
    return {std::move(list.entries), list.width,         list.height,
            read_int(group[2]),      read_int(group[3]), read_int(group[4])};
  }
  return image_placement(group[0], read_real(group[1]), read_real(group[2]), read_int(group[3]),
                         read_int(group[4]));
}

// Placements of standard input, each stack's list loaded as soon as its line
// is read, until one cannot be read completely; text left after that point
// is named in a warning.
std::vector<Placement> placements_from_input(const MosaicTool& tool) {
  std::vector<Placement> placements;
  TextInput in = text_input(stdin);
  if (tool.axes == 3) {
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

std::vector<Placement> take_placements(char* const* groups, int group_count,
                                       const MosaicTool& tool) {
  if (group_count == 0) return placements_from_input(tool);
  std::vector<Placement> placements;
  for (int g = 0; g < group_count; ++g) {
    placements.push_back(placement_from_group(groups + g * group_size, tool));
  }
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

// Adds the part of the image inside the plane to its cells.
void add_image(CellPlane& plane, const SampleImage& image, const ImageEntry& entry,
               const ImageInPlane& part, bool skip_zero_samples) {
  for (std::int64_t r = part.r_begin; r < part.r_end; ++r) {
    const std::uint16_t* samples = image.row(static_cast<std::int32_t>(r));
    GridCell* cells = plane.cells.rows[part.oy + r];
    for (std::int64_t c = part.c_begin; c < part.c_end; ++c) {
      const std::uint16_t s = samples[c];
      if (skip_zero_samples && s == 0) continue;
      GridCell& cell = cells[part.ox + c];
      cell.count += 1;
      cell.sum += static_cast<double>(s) * entry.step + entry.base;
    }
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
    const SampleImage image = read_tiff(entry->path);
    const ImageInPlane part =
        image_in_plane(plane, image, placement.dx - area.low[0], placement.dy - area.low[1]);
    add_image(plane, image, *entry, part, skip_zero_samples);
  }
}

// The samples of the largest image placed (the memory one image read takes).
std::uint64_t largest_image_bytes(const std::vector<Placement>& placements) {
  std::uint64_t largest = 0;
  for (const Placement& placement : placements) {
    largest = std::max<std::uint64_t>(
        largest,
        std::uint64_t(placement.width) * std::uint64_t(placement.height) * sizeof(std::uint16_t));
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
          slot.image = read_tiff(entry->path);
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

// The output image of area slice a.
std::string output_path(const std::string& output, const MosaicTool& tool, std::int64_t a,
                        int digits) {
  return tool.axes == 3 ? slice_path(output, slice_name(a, digits)) : output;
}

// Ends the run before anything is written when an output image would replace
// an input image that a later slice still reads (slice a reads image
// z1 + a - dz of each placement).
void refuse_overwriting_unread_inputs(const std::vector<Placement>& placements,
                                      const GridArea& area, std::int64_t depth,
                                      const std::string& output, const MosaicTool& tool,
                                      int digits) {
  InputReads reads;
  for (const Placement& placement : placements) {
    for (std::size_t k = 0; k < placement.images.size(); ++k) {
      const std::int64_t a = placement.dz + static_cast<std::int64_t>(k) - area.low[2];
      if (a >= 0 && a < depth) note_input_read(reads, placement.images[k].path, a);
    }
  }
  for (std::int64_t a = 0; a < reads.latest; ++a) {
    refuse_early_overwrite(reads, output_path(output, tool, a, digits), a);
  }
}

// ---- Composing and writing ----

// What a run composes: the placements, the area, the mapping and the names of
// the written images.
struct MosaicRun {
  const MosaicTool& tool;
  const std::vector<Placement>& placements;
  GridArea area;
  OutputMapping mapping;
  double none;
  std::string output;
  std::int64_t depth;
  int digits;
};

// A composed image ready to be stored: its range, encoding and bytes.
struct ComposedImage {
  ValueRange range;
  ValueEncoding encoding;
  EncodedTiff encoded;
};

double cell_value(const CellPlane& plane, double none, std::int32_t x, std::int32_t y) {
  const GridCell& cell = plane.cells.rows[y][x];
  return cell.count > 0 ? cell.sum / cell.count : none;
}

// The TIFF image of the plane's codes; code_of_row must outlive it.
template <typename CodeOfRow>
TiffImage plane_image(const CellPlane& plane, const MosaicRun& run, const CodeOfRow& code_of_row) {
  return {plane.width, plane.height, run.mapping.bits, row_source(code_of_row)};
}

// Stores the image of area slice a and prints its report line, which follows
// the image it describes, so every line printed names an image in place even
// when a later slice fails.
void store_and_report(const MosaicRun& run, std::int64_t a, const ComposedImage& image) {
  store_tiff(output_path(run.output, run.tool, a, run.digits).c_str(), image.encoded);
  const ProgressPause pause(PhaseStream::writes_output);
  if (run.tool.axes == 3) {
    print_stack_report(slice_name(a, run.digits).c_str(), image.range.smallest, image.range.largest,
                       image.encoding);
  } else {
    print_image_report(image.range.smallest, image.range.largest, image.encoding);
  }
  std::fflush(stdout);
}

// Every slice of the area: a few slices per thread composed, ranged and
// encoded at once, each in a plane of its own, then stored and reported in
// slice order.
void compose_stack(const MosaicRun& run) {
  struct SliceSlot {
    CellPlane plane;
    ComposedImage image;
  };
  // A slot holds a plane of cells, the encoded image (about 3 bytes per cell
  // at most) and, while a slice is composed, one image read.
  const std::uint64_t cells = std::uint64_t(run.area.high[0] - run.area.low[0] + 1) *
                              std::uint64_t(run.area.high[1] - run.area.low[1] + 1);
  const std::uint64_t slot_bytes =
      cells * (sizeof(GridCell) + 3) + largest_image_bytes(run.placements);
  std::vector<SliceSlot> slots =
      allocate_slots<SliceSlot>(slots_wanted(static_cast<std::size_t>(run.depth), slot_bytes));
  slots.front().plane = allocate_cell_plane(run.area);
  refuse_overwriting_unread_inputs(run.placements, run.area, run.depth, run.output, run.tool,
                                   run.digits);
  progress_phase("compositing", static_cast<std::uint64_t>(run.depth) * run.placements.size());
  run_in_order_in_slots(
      static_cast<std::size_t>(run.depth), slots,
      [&](std::size_t a, SliceSlot& slot) {
        if (slot.plane.cells.rows.empty()) slot.plane = allocate_cell_plane(run.area);
        const CellPlane& plane = slot.plane;
        compose_slice(slot.plane, run.placements, run.area,
                      run.area.low[2] + static_cast<std::int64_t>(a), run.tool.skip_zero_samples);
        const auto value_at = [&](std::int32_t x, std::int32_t y) {
          return cell_value(plane, run.none, x, y);
        };
        slot.image.range = plane_range(plane.width, plane.height, value_at);
        slot.image.encoding = encoding_for_plane(run.mapping, slot.image.range);
        const auto code_of_row = [&](std::int32_t y, std::uint16_t* codes) {
          return encode_row(slot.image.encoding, plane.width, y, value_at, codes);
        };
        encode_tiff(
            output_path(run.output, run.tool, static_cast<std::int64_t>(a), run.digits).c_str(),
            plane_image(plane, run, code_of_row), slot.image.encoded);
      },
      [&](std::size_t a, SliceSlot& slot) {
        store_and_report(run, static_cast<std::int64_t>(a), slot.image);
      });
}

// The one output image of an area one slice deep: its images read on all
// threads, the range and the strips too.
void compose_single_image(const MosaicRun& run) {
  CellPlane plane = allocate_cell_plane(run.area);
  refuse_overwriting_unread_inputs(run.placements, run.area, run.depth, run.output, run.tool,
                                   run.digits);
  progress_phase("compositing", run.placements.size());
  compose_slice_on_all_threads(plane, run.placements, run.area, run.area.low[2],
                               run.tool.skip_zero_samples);
  const auto value_at = [&](std::int32_t x, std::int32_t y) {
    return cell_value(plane, run.none, x, y);
  };
  ComposedImage image;
  image.range = plane_range_on_all_threads(plane.width, plane.height, value_at);
  image.encoding = encoding_for_plane(run.mapping, image.range);
  const auto code_of_row = [&](std::int32_t y, std::uint16_t* codes) {
    return encode_row(image.encoding, plane.width, y, value_at, codes);
  };
  encode_tiff_on_all_threads(output_path(run.output, run.tool, 0, run.digits).c_str(),
                             plane_image(plane, run, code_of_row), image.encoded);
  store_and_report(run, 0, image);
}

}  // namespace

ArgumentSplit split_arguments(int argument_count, const MosaicTool& tool) {
  const int area_arguments = 2 * tool.axes;
  const auto is_longer_tail = [&](int r) {
    return r == 5 || r == 3 + area_arguments || r == 5 + area_arguments;
  };
  ArgumentSplit split{0, argument_count};
  while (split.tail > 3 && !is_longer_tail(split.tail)) {
    ++split.groups;
    split.tail -= group_size;
  }
  if (split.tail < 3) fatal(tool.usage);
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

MosaicArguments parse_mosaic_arguments(int argc, char** argv, const MosaicTool& tool) {
  const ArgumentSplit split = split_arguments(argc - 1, tool);
  const int area_count = 2 * tool.axes;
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

int run_mosaic(int argc, char** argv, const MosaicTool& tool) {
  const MosaicArguments arguments = parse_mosaic_arguments(argc, argv, tool);

  progress_phase("reading the placements", 0,
                 arguments.group_count == 0 ? PhaseStream::reads_input : PhaseStream::none);
  const std::vector<Placement> placements =
      take_placements(arguments.groups, arguments.group_count, tool);
  GridArea area = bounding_box(placements);
  if (arguments.area != nullptr) area = read_area(area, arguments.area, tool.axes);
  const OutputMapping mapping =
      settle_output_mapping(arguments.bps, arguments.base, arguments.step);
  const double none = read_real(arguments.none);
  const std::int64_t depth = area.high[2] - area.low[2] + 1;
  const MosaicRun run{tool, placements,       area,  mapping,
                      none, arguments.output, depth, slice_name_digits(depth - 1)};
  if (depth == 1) {
    compose_single_image(run);
  } else {
    compose_stack(run);
  }
  return finish_output();
}

}  // namespace gridshift
