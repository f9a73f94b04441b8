// tilegains: the brightness of placed tiles equalised: from the tiles'
// overlaps at their placement, each tile's gain and offset relative to its
// neighbours by least squares over all overlaps at once, written as name
// files (each image's base and step) that the compositing tools read, and
// the placement with those name files as the tiles' NBS.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/fatal.h"
#include "common/file_replacement.h"
#include "common/output.h"
#include "common/progress.h"
#include "imagelib/image_list.h"
#include "imagemath/mosaic.h"
#include "imagemath/overlap_statistics.h"
#include "imagemath/slice_names.h"
#include "placement/placement_lines.h"
#include "placement/placement_text.h"
#include "placement/tile_gains.h"
#include "placement/tile_pairs.h"

namespace {

using namespace gridshift;

constexpr char usage[] = "usage : tilegains placements directory";

// The longest image name a name file line holds with any base and step: a
// line holds at most 1021 characters before its newline, and each real is
// written in at most 24.
constexpr std::size_t longest_name = 1021 - 2 * (1 + 24);

std::vector<Placement> tile_stacks(const std::vector<TilePlacement>& tiles) {
  std::vector<Placement> stacks;
  stacks.reserve(tiles.size());
  for (const TilePlacement& tile : tiles) {
    ImageList list = load_image_list(tile.directory, tile.nbs);
    stacks.push_back({std::move(list.entries), list.width, list.height, tile.nominal[0],
                      tile.nominal[1], tile.nominal[2]});
  }
  return stacks;
}

// The pairs of tiles whose boxes overlap where they are placed.
std::vector<PlacementPair> overlapping_tiles(const std::vector<Placement>& stacks) {
  std::vector<TileBox> boxes;
  for (const Placement& stack : stacks) {
    boxes.push_back({{stack.dx, stack.dy, stack.dz},
                     {stack.width, stack.height, static_cast<std::int32_t>(stack.images.size())}});
  }
  std::vector<PlacementPair> pairs;
  for_each_overlapping_pair(boxes, 0, [&pairs](const TilePair& pair) {
    pairs.push_back({pair.first, pair.second});
  });
  return pairs;
}

void report_pairs(const std::vector<PlacementPair>& pairs, const TileGains& gains) {
  const ProgressPause pause;
  for (std::size_t p = 0; p < pairs.size(); ++p) {
    const std::int32_t first = pairs[p].first;
    const std::int32_t second = pairs[p].second;
    switch (gains.uses[p]) {
      case PairUse::used: break;
      case PairUse::no_overlap:
        std::fprintf(stderr, "pair %d %d : no overlapping samples, left out (warning).\n", first,
                     second);
        break;
      case PairUse::first_constant:
      case PairUse::second_constant:
        std::fprintf(stderr,
                     "pair %d %d : tile %d constant over the overlap, left out (warning).\n", first,
                     second, gains.uses[p] == PairUse::first_constant ? first : second);
        break;
      case PairUse::not_correlated:
        std::fprintf(stderr,
                     "pair %d %d : values not correlated over the overlap, left out (warning).\n",
                     first, second);
        break;
    }
  }
}

void report_unconnected(const TileGains& gains) {
  const ProgressPause pause;
  for (std::size_t t = 0; t < gains.anchors.size(); ++t) {
    const std::int32_t anchor = gains.anchors[t];
    if (anchor == 0) continue;
    if (static_cast<std::size_t>(anchor) == t) {
      std::fprintf(stderr, "tile %zu : not connected to tile 0, values kept (warning).\n", t);
    } else {
      std::fprintf(stderr,
                   "tile %zu : not connected to tile 0, equalised relative to tile %d (warning).\n",
                   t, anchor);
    }
  }
}

// A real in the fewest digits that read back as exactly that real (strtod,
// as the name file reader reads it).
void append_real(std::string& text, double value) {
  char digits[32];
  const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
  text.append(digits, end.ptr);
}

// An image's name relative to its tile's directory, as a name file lists it.
std::string image_name(const TilePlacement& tile, const ImageEntry& entry) {
  return entry.path.substr(tile.directory.size() + 1);
}

// Ends the run before any image is read when a tile's image cannot be named
// in a name file: a path outside the tile's directory, a name with white
// space or too long for a line.
void check_image_names(const std::vector<TilePlacement>& tiles,
                       const std::vector<Placement>& stacks) {
  for (std::size_t t = 0; t < tiles.size(); ++t) {
    const std::string prefix = tiles[t].directory + "/";
    for (const ImageEntry& entry : stacks[t].images) {
      if (entry.path.size() <= prefix.size() || entry.path.compare(0, prefix.size(), prefix) != 0) {
        fatal_about(entry.path, "not an image of a directory, not writable in a name file");
      }
      const std::string name = image_name(tiles[t], entry);
      if (name.find_first_of(" \t\n\v\f\r") != std::string::npos) {
        fatal_about(entry.path, "name with white space, not writable in a name file");
      }
      if (name.size() > longest_name) fatal_about(entry.path, "name too long for a name file");
    }
  }
}

// The name file of one tile: every image's name with its base and step
// mapped by value' = gain × value + offset.
std::string name_file_text(const TilePlacement& tile, const Placement& stack, double gain,
                           double offset, std::size_t index) {
  std::string text;
  for (const ImageEntry& entry : stack.images) {
    const double base = gain * entry.base + offset;
    const double step = gain * entry.step;
    if (!std::isfinite(base) || !std::isfinite(step)) {
      fatal_about("tile " + std::to_string(index), "mapping out of range");
    }
    text += image_name(tile, entry);
    text += ' ';
    append_real(text, base);
    text += ' ';
    append_real(text, step);
    text += '\n';
  }
  return text;
}

void store_text(const std::string& path, const std::string& text) {
  const std::string not_stored = path + " : file not stored.";
  std::FILE* const file = open_replacement(path.c_str());
  if (file == nullptr) fatal(not_stored);
  if (std::fwrite(text.data(), 1, text.size(), file) != text.size()) {
    abandon_replacement(file);
    fatal(not_stored);
  }
  if (!commit_replacement(file)) fatal(not_stored);
}

// The path of tile t's name file, as an NBS argument: a path that begins
// with "-" would read as a list of names, so it is given as "./-...".
std::string name_file_path(const std::string& directory, std::size_t t, int digits) {
  std::string path = directory + "/" + slice_name(static_cast<std::int64_t>(t), digits) + ".txt";
  return path.front() == '-' ? "./" + path : path;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) fatal(usage);
  const std::vector<TilePlacement> tiles = read_tile_placements(argv[1]);
  const std::string directory = argv[2];
  const std::vector<Placement> stacks = tile_stacks(tiles);
  check_image_names(tiles, stacks);
  const std::vector<PlacementPair> pairs = overlapping_tiles(stacks);
  const std::vector<OverlapMoments> moments = measure_overlaps(stacks, pairs);
  const TileGains gains = solve_tile_gains(tiles.size(), pairs, moments);
  report_pairs(pairs, gains);
  report_unconnected(gains);

  // Every name file is made before any is stored, so that a tile that
  // cannot have one ends the run before anything is written.
  const int digits = slice_name_digits(static_cast<std::int64_t>(tiles.size()) - 1);
  std::vector<std::string> texts;
  for (std::size_t t = 0; t < tiles.size(); ++t) {
    texts.push_back(name_file_text(tiles[t], stacks[t], gains.gains[t], gains.offsets[t], t));
  }
  std::string lines;
  for (std::size_t t = 0; t < tiles.size(); ++t) {
    const std::string path = name_file_path(directory, t, digits);
    store_text(path, texts[t]);
    append_placement_line(lines, tiles[t].directory, path, tiles[t].nominal);
  }
  std::fwrite(lines.data(), 1, lines.size(), stdout);
  return finish_output();
}
