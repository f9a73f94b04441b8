// tilepairs: the pairs of tiles whose boxes overlap at their nominal offsets,
// each with the displacement range to search around its nominal relative
// offset, as one line per pair search (the job list of a stitching run).
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "common/fatal.h"
#include "common/numbers.h"
#include "common/output.h"
#include "imagelib/image_list.h"
#include "placement/placement_text.h"
#include "placement/tile_pairs.h"

namespace {

using namespace gridshift;

constexpr char usage[] = "usage : tilepairs placements RADIUS";

std::int32_t read_radius(const char* text) {
  const std::int32_t radius = read_int(text);
  if (radius < 0) fatal("bad radius.");
  return radius;
}

// Every tile's stack is listed as the tools list it, which reads each image's
// header: a tile that cannot be read ends the program here, before any search.
std::vector<TileBox> tile_boxes(const std::vector<TilePlacement>& tiles) {
  std::vector<TileBox> boxes;
  boxes.reserve(tiles.size());
  for (const TilePlacement& tile : tiles) {
    const ImageList list = load_image_list(tile.directory, tile.nbs);
    boxes.push_back({tile.nominal, {list.width, list.height, list.count}});
  }
  return boxes;
}

// Each line written as its pair is found: the pairs of many tiles (every two
// of them when all overlap) are never held at once. A failed write ends the
// program at once.
void print_pairs(const std::vector<TilePlacement>& tiles, const std::vector<TileBox>& boxes,
                 std::int32_t radius) {
  std::string line;
  for_each_overlapping_pair(boxes, radius, [&](const TilePair& pair) {
    const TilePlacement& first = tiles[static_cast<std::size_t>(pair.first)];
    const TilePlacement& second = tiles[static_cast<std::size_t>(pair.second)];
    line.clear();
    append_pair_line(line, pair, first.directory, first.nbs, second.directory, second.nbs);
    if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size()) finish_output();
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) fatal(usage);
  const std::int32_t radius = read_radius(argv[2]);
  const std::vector<TilePlacement> tiles = read_tile_placements(argv[1]);
  try {
    const std::vector<TileBox> boxes = tile_boxes(tiles);
    print_pairs(tiles, boxes, radius);
  } catch (const std::bad_alloc&) {
    fatal("memory allocation error.");
  }
  return finish_output();
}
