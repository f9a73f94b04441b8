// Compositing: several stacks (or single images) placed at integer offsets
// into one grid; every position of an output area gets the mean of the values
// the placed inputs have there, or the none value where none has one, and is
// written as BPS-bit codes (derived_images.h). What mosaic3, mosaic3-mask and
// mosaic2-all share: their command line, the placements, the area and the
// composing; the programs tell their stories with them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "imagelib/image_list.h"
#include "imagemath/derived_images.h"

namespace gridshift {

// How the arguments after the program name divide: groups of 5 placement
// arguments, then a tail of 3 or 5 arguments (none {base step} BPS output),
// or of 3 + 2 × axes or 5 + 2 × axes with the area bounds before the output.
struct ArgumentSplit {
  int groups;
  int tail;
};

// Counts groups while more than 3 arguments remain and the rest is not one of
// the longer tail sizes; ends with the usage text when fewer than 3 remain.
// axes: 3 for the stack tools, 2 for the image tool.
ArgumentSplit split_mosaic_arguments(int argument_count, int axes, std::string_view usage);

// The command line of a compositing tool by name: groups of five placement
// arguments (none: the placements come from standard input), then
// "none {base step} BPS {area bounds} output".
struct MosaicArguments {
  char* const* groups = nullptr;
  int group_count = 0;
  const char* none = nullptr;
  const char* base = nullptr;  // null unless base and step are given
  const char* step = nullptr;
  const char* bps = nullptr;
  char* const* area = nullptr;  // x1 y1 (z1) x2 y2 (z2), or null
  const char* output = nullptr;
};

// Ends with the usage text when the argument count fits no form.
MosaicArguments parse_mosaic_arguments(int argc, char** argv, int axes, std::string_view usage);

// One input placed in the grid: image k of images lies in grid slice dz + k,
// its sample at column c, row r at grid position (dx + c, dy + r). width and
// height are the largest over the images (a single image's own size).
struct Placement {
  std::vector<ImageEntry> images;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t dx = 0;
  std::int32_t dy = 0;
  std::int32_t dz = 0;
  SampleHolding holding = SampleHolding::u16;  // the widest over the images
};

// The placements of the command line's groups (a stack's list loaded, an
// image's header read, group by group), or, without groups, of standard
// input (each stack's list loaded as soon as its line is read) up to the
// first that cannot be read completely: text left there is named in a
// warning (the first word of a placement that the end of input cut short),
// and no placement at all ends the program with "no image.".
// axes: 3, stacks (dir NBS Dx Dy Dz); 2, images (TIFF base step Dx Dy).
std::vector<Placement> take_placements(const MosaicArguments& arguments, int axes);

// The image of a placement that lies in grid slice z, or null.
const ImageEntry* entry_in_slice(const Placement& placement, std::int64_t z);

// Inclusive grid bounds per axis x, y, z (z is 0 .. 0 for the 2D tool).
// 64-bit so that offsets near the 32-bit limits cannot overflow.
struct GridArea {
  std::int64_t low[3];
  std::int64_t high[3];
};

GridArea bounding_box(const std::vector<Placement>& placements);

// Reads the area bounds (x1 y1 [z1] x2 y2 [z2]) axis by axis and ends with
// "bad area." when an axis is empty or misses the box on that axis.
GridArea read_area(const GridArea& box, char* const* bounds, int axes);

// The number of slices of the area.
std::int64_t area_depth(const GridArea& area);

// What a compositing run composes: at every position the mean of the values
// the placements have there or, feathered, their mean weighted by each
// sample's distance to the border of its stack (feathering.h).
struct Composite {
  const std::vector<Placement>& placements;
  GridArea area;
  bool skip_zero_samples;  // a sample of no data (a stored 0, or a NaN) contributes nothing
  double none;             // the value of a position no input covers
  bool feathered = false;
};

// Every slice of the area composed and written as image a of output (its
// slice a counted from the area's first), each read input image released
// before the next; first the run is refused when an output image would
// replace an input a later slice reads. An area one slice deep is one image,
// its inputs read on all threads; a deeper one a few slices per thread.
// Progress: the phase "compositing", counting placements per slice.
void write_composite(const Composite& composite, const DerivedImages& output);

}  // namespace gridshift
