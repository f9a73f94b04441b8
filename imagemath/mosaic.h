// Compositing: several stacks (or single images) placed at integer offsets
// into one grid; every position of an output area gets the mean of the values
// the placed inputs have there, or the none value where none has one, and is
// written as BPS-bit codes. One implementation serves the three tools; a
// MosaicTool record says which one runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/text_input.h"
#include "imagelib/image_list.h"

namespace gridshift {

struct MosaicTool {
  int axes;                // 3: stacks, one written image per area slice; 2: images, one image
  bool skip_zero_samples;  // a stored sample of 0 contributes nothing
  const char* usage;       // printed through fatal on a wrong argument count
};

extern const MosaicTool mosaic3_tool;
extern const MosaicTool mosaic3_mask_tool;
extern const MosaicTool mosaic2_all_tool;

// How the arguments after the program name divide: groups of 5 placement
// arguments, then a tail of 3 or 5 arguments (none {base step} BPS output),
// or of 3 + 2 × axes or 5 + 2 × axes with the area bounds before the output.
struct ArgumentSplit {
  int groups;
  int tail;
};

// Counts groups while more than 3 arguments remain and the rest is not one of
// the longer tail sizes; ends with the usage text when fewer than 3 remain.
ArgumentSplit split_arguments(int argument_count, const MosaicTool& tool);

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
MosaicArguments parse_mosaic_arguments(int argc, char** argv, const MosaicTool& tool);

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
};

// A stack placement as read from a stream: the directory (white space
// separated, never empty), the NBS token (blank, tab and newline separated),
// then three integers Dx Dy Dz. In both words an apostrophe or a double
// quote opens a part that the same character closes, in which white space
// stays; the quote characters are dropped (imagemath/placement_lines.cpp).
struct StackPlacementText {
  std::string directory;
  std::string nbs;
  std::int32_t dx = 0;
  std::int32_t dy = 0;
  std::int32_t dz = 0;
};

// Longest NBS token read; a longer one ends the reading like the end of input.
constexpr std::size_t max_nbs_token = 1022;

// False when the next placement cannot be read completely; the input then
// stands at the item that could not be read (see common/text_input.h).
bool read_stack_placement(TextInput& in, StackPlacementText& placement);

// An image placement as read from a stream: "%s %lf %lf %d %d".
struct ImagePlacementText {
  std::string path;
  double base = 0.0;
  double step = 1.0;
  std::int32_t dx = 0;
  std::int32_t dy = 0;
};

bool read_image_placement(TextInput& in, ImagePlacementText& placement);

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

// The whole program: arguments, placements, area, mapping, then every output
// image composed, reported and written. Returns the exit status.
int run_mosaic(int argc, char** argv, const MosaicTool& tool);

}  // namespace gridshift
